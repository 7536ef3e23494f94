#pragma once

#include <QObject>

class QAudioOutput;

// Decides when the recording being played has ended: from what the reader has
// decoded and handed out, and from the state of the output it hands out to; never
// from the clock, so an underrun of any length is not taken for the end.
//
// The sequence of one recording (a seek starts it again at Decoding):
//   Decoding  the decoder still has frames to give. The output running dry is an
//             underrun.
//   Decoded   the decoder and the resampler have given their last frame: the rest
//             of the recording is in the reader's buffer.
//   Drained   the reader has handed out its last byte; the output holds the rest.
//             The sound server starts a stream only once it holds a threshold of
//             bytes, and again after every underrun: when the output may be held
//             below it, it is told to play what it holds.
//   Ended     the output holds nothing more: it ran idle, or its queue is empty.
//             ended() is emitted, once.
// A paused output holds its queue: nothing ends while it is suspended.
class RecordingEnd : public QObject
{
    Q_OBJECT

public:
    enum class Stage { None, Decoding, Decoded, Drained, Ended };

    explicit RecordingEnd(QObject *parent = nullptr);

    Stage stage() const { return m_stage; }

    // The reader's side. `announced` is what the reader told the output it would
    // hand out from here (0 when unknown), `handedOut` what it did.
    void reset();
    void begin(qint64 announced);
    void decoderFinished();
    // True the first time: the reader says so with its endPlayFile.
    bool readerDrained(qint64 handedOut);

    // The output's side, looked at outside the output's own pull: whenever it
    // reports a state, after the reader has drained, and while it plays out.
    void outputRanDry();
    void observe(QAudioOutput &output);

signals:
    void ended();

private:
    // Whether the sound server may be holding the stream back for its threshold.
    bool mayBeHeldBack(const QAudioOutput &output) const;

    Stage m_stage = Stage::None;
    qint64 m_announced = 0;
    qint64 m_handedOut = 0;
    bool m_ranDry = false;
    bool m_told = false;
};
