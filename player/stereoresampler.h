#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

struct soxr;

// Converts interleaved 16-bit stereo from one sample rate to another, as a stream:
// feed it pieces in order, then finish it to get the filter's tail.
class StereoResampler
{
public:
    StereoResampler(double inputRate, double outputRate);
    ~StereoResampler();
    StereoResampler(const StereoResampler &) = delete;
    StereoResampler &operator=(const StereoResampler &) = delete;

    bool isValid() const { return m_soxr != nullptr; }

    // Forgets everything fed so far: the next piece starts a new stream.
    void reset();

    // Appends to out the frames that frames input frames at in give so far.
    void process(const qint16 *in, qint64 frames, QByteArray &out);
    // Appends the frames still held back by the filter; the stream is over.
    void finish(QByteArray &out);

private:
    struct Deleter {
        void operator()(soxr *resampler) const;
    };

    void create();
    void run(const qint16 *in, qint64 frames, QByteArray &out);

    std::unique_ptr<soxr, Deleter> m_soxr;
    const double m_inputRate;
    const double m_outputRate;
};
