#pragma once

#include <QByteArray>
#include <QVector>

#include <memory>

namespace soundtouch {
class SoundTouch;
}

// Changes the pace of interleaved 16-bit stereo at the output's rate and keeps its
// pitch, as a stream: feed it pieces in order, then finish it to get its tail. At
// 100 % it passes the sound through untouched. What it gives for a stream is its
// input's length divided by the speed, to the frame, so that output bytes map back
// to recording frames.
class TimeStretcher
{
public:
    static constexpr int normalSpeed = 100;

    explicit TimeStretcher(int rate);
    ~TimeStretcher();
    TimeStretcher(const TimeStretcher &) = delete;
    TimeStretcher &operator=(const TimeStretcher &) = delete;

    // Percent of the recording's own pace; starts a new stream.
    void setSpeed(int percent);
    int speed() const { return m_speed; }
    // Forgets everything fed so far: the next piece starts a new stream.
    void reset();

    // Appends to out what the frames at in give so far.
    void process(const qint16 *in, qint64 frames, QByteArray &out);
    // Appends the frames still held back; the stream is over.
    void finish(QByteArray &out);

private:
    void receive(QByteArray &out, qint64 limit);

    const int m_rate;
    int m_speed = normalSpeed;
    // None at 100 %.
    std::unique_ptr<soundtouch::SoundTouch> m_stretch;
    // Frames in since the stream began, and frames out.
    qint64 m_fed = 0;
    qint64 m_given = 0;
    QVector<float> m_samples;
};
