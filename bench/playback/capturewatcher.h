#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

class NullSinkCapture;
class QTimer;

// Watches the null sink's monitor on a thread of its own, so that the moment
// sound arrives is taken even while the user-interface thread waits for the host.
// Times are nanoseconds of std::chrono::steady_clock.
class CaptureWatcher : public QObject
{
    Q_OBJECT

public:
    CaptureWatcher();
    ~CaptureWatcher() override;

    // Starts parec with a 10 ms fragment, so that sound shows within about that.
    bool start();
    // Forgets the sound heard so far: heardAt() waits for sound after this.
    void arm();
    // When the first frame that is not silent arrived after arm(), or -1.
    qint64 heardAt() const { return m_heardAt.load(); }
    // When the last frame that is not silent arrived, or -1.
    qint64 lastSoundAt() const { return m_lastSoundAt.load(); }
    // Everything captured since arm().
    QByteArray capturedSinceArm();

    static qint64 now();

private:
    void begin();
    void poll();

    QThread m_thread;
    std::unique_ptr<NullSinkCapture> m_capture;
    QTimer *m_timer = nullptr;
    int m_scanned = 0;   // frames looked at
    int m_armedFrom = 0; // first frame after arm()
    bool m_started = false;
    std::atomic<qint64> m_heardAt{-1};
    std::atomic<qint64> m_lastSoundAt{-1};
};
