#pragma once

#include <QByteArray>
#include <mutex>

// The decoded sound between the playback job, which writes it on the session's
// thread, and the reader that the output pulls on the user-interface thread; the
// reader's requests (a seek, the next recording) go the other way.
//
// Invariant, under the lock: `m_bytes` is the output of generation `m_generation`
// in order, from the byte the reader hands out next; `m_decoded` says that nothing
// of that generation follows it. A request starts a new generation and empties
// both; the writer's bytes of an older one are dropped.
class PlaybackBuffer
{
public:
    // The writer keeps the buffer filled to `full` bytes and is woken when it holds
    // fewer than `low`.
    static constexpr qint64 full = 96000; // 3 s of 8000 Hz 16-bit stereo
    static constexpr qint64 low = 64000;  // 2 s
    // The output starts once this much is in: the rest fills while it plays.
    static constexpr qint64 enoughToStart = 9600; // 0.3 s

    struct Request {
        quint64 generation = 0;
        qint64 seekFrame = -1; // -1: none
        bool next = false;
        int speed = 100; // percent of the recording's own pace
    };

    // The reader's side. Each returns the new generation, whose sound is at `speed`.
    quint64 requestSeek(qint64 frame, int speed = 100);
    quint64 requestNext(int speed = 100);
    // Copies up to maxlen bytes of `generation` out; -1 when it is not the current
    // one. `wake` is set when the writer should be woken.
    qint64 take(quint64 generation, char *dest, qint64 maxlen, bool *wake);
    // As take, but the bytes are let go of unread.
    qint64 drop(quint64 generation, qint64 maxlen, bool *wake);
    // True when the writer has given the last byte of `generation` and none is left.
    bool isDrained(quint64 generation) const;
    // True when the writer has given the last byte of `generation`.
    bool isDecodedToEnd(quint64 generation) const;
    qint64 bytesHeld(quint64 generation) const;

    // The writer's side.
    // The request not yet taken, if any, made the current one.
    Request takeRequest();
    quint64 generation() const;
    bool wantsMore(quint64 generation) const;
    // Enough of `generation` is in for the output to start, or all of it.
    bool isReadyToStart(quint64 generation) const;
    // False when the generation is no longer the current one.
    bool append(quint64 generation, const QByteArray &bytes);
    void finish(quint64 generation);
    // A request waits, or the current generation wants more.
    bool hasWork() const;

private:
    quint64 restart(int speed);
    qint64 takeLocked(quint64 generation, char *dest, qint64 maxlen, bool *wake);

    // std::mutex rather than QMutex: a ThreadSanitizer build sees it.
    mutable std::mutex m_lock;
    QByteArray m_bytes;
    quint64 m_generation = 0;
    bool m_decoded = false;
    Request m_request;
    bool m_requestPending = false;
};
