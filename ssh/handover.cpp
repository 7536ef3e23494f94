/*
 * Runs calls that arrive as events on the receiver's thread, and holds the shared token and lock
 * that order them for ThreadSanitizer.
 */
#include "ssh/handover.h"

QEvent::Type PostedCall::eventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostedCallReceiver::customEvent(QEvent *event)
{
    if (event->type() != PostedCall::eventType())
        return;
    // Pairs with the release in postTo() and must come before the call reads what the poster
    // wrote.
    handOverAcquire(postedCallsToken());
    static_cast<PostedCall *>(event)->run();
}

const void *postedCallsToken()
{
    // Only its address matters, as the one token both sides name.
    static const char token = 0;
    return &token;
}

#ifdef DARADORIRAV_THREAD_SANITIZER
std::recursive_mutex &handOverLock()
{
    static std::recursive_mutex lock;
    return lock;
}
#endif
