#pragma once

#include <QByteArray>
#include <QProcess>
#include <QVector>

// Records what reaches the PulseAudio null sink of scripts/run-tests-env, from its
// monitor, as 8000 Hz 16-bit stereo.
class NullSinkCapture
{
public:
    ~NullSinkCapture();
    // Starts parec and waits (bounded) until the monitor delivers frames.
    bool start();
    // Everything captured so far.
    QByteArray captured();
    // Stops parec and returns everything captured.
    QByteArray stop();

    // Runs of frames that are not silent (a frame is silent when both samples are 0).
    static QVector<QByteArray> soundRuns(const QByteArray &pcm);
    // The stretch from the first to the last frame that is not silent.
    static QByteArray sound(const QByteArray &pcm);

private:
    QProcess m_process;
    QByteArray m_data;
};
