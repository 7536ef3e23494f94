/*
 * Runs parec as a child process and gathers its output in one growing buffer, in frames of 4
 * bytes: two little-endian 16-bit samples. captured() and stop() first append what has arrived and
 * then return the whole buffer, not just the new part. The static functions work on any such
 * buffer.
 */
#include "nullsinkcapture.h"

#include <QElapsedTimer>
#include <QtEndian>

namespace {
bool silent(const char *frame)
{
    return qFromLittleEndian<qint16>(frame) == 0 && qFromLittleEndian<qint16>(frame + 2) == 0;
}
} // namespace

NullSinkCapture::~NullSinkCapture()
{
    stop();
}

bool NullSinkCapture::start()
{
    m_data.clear();
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("-d"), QStringLiteral("daradorirav_null.monitor"), QStringLiteral("--format=s16le"),
                     QStringLiteral("--rate=8000"), QStringLiteral("--channels=2"), QStringLiteral("--raw")});
    if (!m_process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    // 2000 bytes are 500 frames, or 62.5 ms. The short waits let the 5 s limit be checked even
    // when nothing arrives.
    while (captured().size() < 2000 && timer.elapsed() < 5000)
        m_process.waitForReadyRead(200);
    return m_data.size() >= 2000;
}

QByteArray NullSinkCapture::captured()
{
    m_data += m_process.readAllStandardOutput();
    return m_data;
}

QByteArray NullSinkCapture::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        captured();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    captured();
    // Drops a frame cut short at the end: 4003 bytes become 4000.
    m_data.truncate(m_data.size() / 4 * 4);
    return m_data;
}

QVector<QByteArray> NullSinkCapture::soundRuns(const QByteArray &pcm)
{
    QVector<QByteArray> runs;
    int start = -1;
    const int frames = pcm.size() / 4;
    // Goes one step past the last frame, which counts as quiet without being read, to close a run
    // that lasts to the end.
    for (int i = 0; i <= frames; ++i) {
        const bool quiet = i == frames || silent(pcm.constData() + i * 4);
        if (!quiet && start < 0)
            start = i;
        if (quiet && start >= 0) {
            runs << pcm.mid(start * 4, (i - start) * 4);
            start = -1;
        }
    }
    return runs;
}

QByteArray NullSinkCapture::sound(const QByteArray &pcm)
{
    const int frames = pcm.size() / 4;
    int first = 0;
    while (first < frames && silent(pcm.constData() + first * 4))
        ++first;
    int last = frames - 1;
    while (last >= first && silent(pcm.constData() + last * 4))
        --last;
    // In all-silent input first equals frames, so the length is 0 and the result empty.
    return pcm.mid(first * 4, (last - first + 1) * 4);
}
