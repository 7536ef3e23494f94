#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

// A call queued to another thread goes through Qt's event queue, whose locks a
// ThreadSanitizer build does not see unless Qt itself was built with it. These say
// what the queue guarantees: all a thread did before posting happens before the
// call. They are nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#define DARADORIRAV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DARADORIRAV_THREAD_SANITIZER 1
#endif
#endif

#ifdef DARADORIRAV_THREAD_SANITIZER
#include <mutex>

#include <sanitizer/tsan_interface.h>
// Held while a signal's arguments are copied into its queued call, and taken by
// the receiver before it reads them: the copy is made inside the emit, after any
// release before it.
std::recursive_mutex &handOverLock();
inline void handOverRelease(const void *token)
{
    __tsan_release(const_cast<void *>(token));
}
inline void handOverAcquire(const void *token)
{
    __tsan_acquire(const_cast<void *>(token));
}
#else
inline void handOverRelease(const void *)
{}
inline void handOverAcquire(const void *)
{}
#endif

// A call carried by an event to the receiver's thread. The call is whole before the
// event is posted, so that what the hand-over says covers it.
class PostedCall : public QEvent
{
public:
    static QEvent::Type eventType();

    explicit PostedCall(std::function<void()> work)
        : QEvent(eventType())
        , m_work(std::move(work))
    {}
    void run() { m_work(); }

private:
    std::function<void()> m_work;
};

// An object whose thread runs the calls posted to it (postTo); a call posted to one
// that is gone is dropped with it.
class PostedCallReceiver : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    void customEvent(QEvent *event) override;
};

// What every posted call is ordered by.
const void *postedCallsToken();

// A signal queued to another thread whose arguments this thread has written
// (vectors filled here, not inside Qt): emitSignal() is called after the release,
// and the receiving slot calls receiveHandedOver() before it reads them.
template <typename Emit> void emitHandedOver(Emit emitSignal)
{
#ifdef DARADORIRAV_THREAD_SANITIZER
    const std::lock_guard<std::recursive_mutex> locker(handOverLock());
#endif
    handOverRelease(postedCallsToken());
    emitSignal();
}

inline void receiveHandedOver()
{
#ifdef DARADORIRAV_THREAD_SANITIZER
    {
        const std::lock_guard<std::recursive_mutex> locker(handOverLock());
    }
#endif
    handOverAcquire(postedCallsToken());
}

// Runs `work` on the thread of `target`, behind what was posted there before.
template <typename Work> void postTo(PostedCallReceiver *target, Work work)
{
    auto *call = new PostedCall(std::function<void()>(std::move(work)));
    handOverRelease(postedCallsToken());
    QCoreApplication::postEvent(target, call);
}
