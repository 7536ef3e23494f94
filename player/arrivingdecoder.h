#pragma once

#include <QByteArray>
#include <QVector>

#include "player/virtualio.h"
#include "ssh/sshhandles.h"

// Decodes a recording from its bytes as they arrive, from the first on: libsndfile
// reads them through virtual I/O from memory, and is asked only for frames whose
// bytes have all arrived, so that it never takes a missing byte for the end.
class ArrivingDecoder
{
public:
    explicit ArrivingDecoder(qint64 fileSize);
    ArrivingDecoder(const ArrivingDecoder &) = delete;
    ArrivingDecoder &operator=(const ArrivingDecoder &) = delete;

    // The next bytes of the file.
    void append(const char *data, qint64 len);
    qint64 arrived() const { return m_base + m_bytes.size(); }
    bool isComplete() const { return arrived() >= m_fileSize; }

    // Opens the decoder once the header has arrived; false until then, and for good
    // when the whole file is there and libsndfile does not take it.
    bool open();
    bool isOpen() const { return m_sndfile != nullptr; }
    const SF_INFO &info() const { return m_info; }

    // Decodes what has arrived, up to about maxFrames, into `samples` (interleaved,
    // info().channels a frame), replacing its content; returns the frames.
    qint64 decode(QVector<qint16> &samples, qint64 maxFrames);
    bool atEnd() const { return m_atEnd; }

private:
    qint64 readArrived(qint64 offset, char *dest, qint64 len) const;
    // Lets go of the bytes the decoder has read past.
    void dropRead();

    const qint64 m_fileSize;
    QByteArray m_bytes;
    qint64 m_base = 0; // file offset of m_bytes' first byte
    qint64 m_triedAt = -1;
    bool m_atEnd = false;
    VirtualFile m_file;
    SF_INFO m_info;
    SndfilePtr m_sndfile;
};
