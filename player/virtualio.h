#pragma once

#include <QtGlobal>

#include <cstdio>
#include <functional>

#include <sndfile.h>

// Where a seek of libsndfile's virtual I/O leaves the stream position of a file of
// `size` bytes; an unknown `whence` leaves it where it was.
inline sf_count_t seekedPosition(sf_count_t position, sf_count_t size, sf_count_t offset, int whence)
{
    switch (whence) {
    case SEEK_SET:
        return offset;
    case SEEK_CUR:
        return position + offset;
    case SEEK_END:
        return size + offset;
    default:
        return position;
    }
}

// libsndfile's virtual I/O over a read-only file of known size that is read by
// offset: the stream position is kept here, the bytes come from `read`, which
// returns how many it copied (fewer at the end) or -1 when it failed. A failed
// read looks like the end to libsndfile; failed() tells the two apart.
class VirtualFile
{
public:
    using Reader = std::function<qint64(qint64 offset, char *dest, qint64 len)>;

    VirtualFile(qint64 size, Reader read);
    VirtualFile(const VirtualFile &) = delete;
    VirtualFile &operator=(const VirtualFile &) = delete;

    // libsndfile on this file, from its first byte; null when it is not taken.
    SNDFILE *open(SF_INFO *info);

    const SF_VIRTUAL_IO &callbacks() const { return m_vio; }
    qint64 size() const { return m_size; }
    qint64 position() const { return m_position; }
    bool failed() const { return m_failed; }

private:
    static sf_count_t getFilelen(void *userData);
    static sf_count_t seek(sf_count_t offset, int whence, void *userData);
    static sf_count_t read(void *ptr, sf_count_t count, void *userData);
    static sf_count_t write(const void *ptr, sf_count_t count, void *userData);
    static sf_count_t tell(void *userData);

    const qint64 m_size;
    const Reader m_read;
    qint64 m_position = 0;
    bool m_failed = false;
    SF_VIRTUAL_IO m_vio;
};
