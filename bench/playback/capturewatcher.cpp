/*
 * Runs a 1 ms polling timer on a private thread, where poll() scans the frames captured since its
 * last pass and stamps the ones with sound. Calls that touch the capture are queued to that thread
 * and block until done, so the plain fields need no lock, while the two times are atomics because
 * callers read them directly. start() must come before arm() and capturedSinceArm(), which poll
 * the capture begin() creates.
 */
#include "bench/playback/capturewatcher.h"

#include <QTimer>
#include <QtEndian>

#include <chrono>

#include "tests/player/nullsinkcapture.h"

namespace {
// A frame is two little-endian 16-bit samples, 4 bytes; one nonzero sample counts as sound.
bool silent(const char *frame)
{
    return qFromLittleEndian<qint16>(frame) == 0 && qFromLittleEndian<qint16>(frame + 2) == 0;
}
} // namespace

CaptureWatcher::CaptureWatcher()
{
    // Named, so that CPU time can be counted without the watcher's own.
    m_thread.setObjectName(QStringLiteral("capture"));
    m_thread.start();
    moveToThread(&m_thread);
}

CaptureWatcher::~CaptureWatcher()
{
    // The timer must be deleted on the thread it runs on, so this comes before quit() ends the
    // event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete m_timer;
            m_timer = nullptr;
            m_capture.reset();
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait(10000);
}

qint64 CaptureWatcher::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CaptureWatcher::start()
{
    QMetaObject::invokeMethod(this, &CaptureWatcher::begin, Qt::BlockingQueuedConnection);
    return m_started;
}

void CaptureWatcher::begin()
{
    m_capture.reset(new NullSinkCapture);
    // parec reads the fragment size from the environment; set it for parec only,
    // never for the sound output of the program under test.
    qputenv("PULSE_LATENCY_MSEC", "10");
    m_started = m_capture->start();
    qunsetenv("PULSE_LATENCY_MSEC");
    m_timer = new QTimer;
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &CaptureWatcher::poll);
    m_timer->start();
}

void CaptureWatcher::poll()
{
    const QByteArray data = m_capture->captured();
    const int frames = data.size() / 4;
    // One time serves the whole batch: it marks when the poll saw the frames.
    const qint64 at = now();
    for (int i = m_scanned; i < frames; ++i) {
        if (silent(data.constData() + i * 4))
            continue;
        m_lastSoundAt = at;
        if (i >= m_armedFrom && m_heardAt.load() < 0)
            m_heardAt = at;
    }
    m_scanned = frames;
}

void CaptureWatcher::arm()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Polling first keeps sound already captured out of the new wait; with 480 frames
            // scanned, frame 480 is the first that counts.
            poll();
            m_armedFrom = m_scanned;
            m_heardAt = -1;
        },
        Qt::BlockingQueuedConnection);
}

QByteArray CaptureWatcher::capturedSinceArm()
{
    QByteArray result;
    QMetaObject::invokeMethod(
        this,
        [this, &result] {
            poll();
            result = m_capture->captured().mid(m_armedFrom * 4, (m_scanned - m_armedFrom) * 4);
        },
        Qt::BlockingQueuedConnection);
    return result;
}
