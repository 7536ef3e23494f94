/*
 * Lets libsndfile read a file through a function that fetches bytes by offset. The callbacks are
 * static, so each gets the object back from the userData pointer that open() hands over; the
 * object must therefore outlive the SNDFILE.
 */
#include "player/virtualio.h"

VirtualFile::VirtualFile(qint64 size, Reader read)
    : m_size(size)
    , m_read(std::move(read))
{
    m_vio.get_filelen = &VirtualFile::getFilelen;
    m_vio.seek = &VirtualFile::seek;
    m_vio.read = &VirtualFile::read;
    m_vio.write = &VirtualFile::write;
    m_vio.tell = &VirtualFile::tell;
}

SNDFILE *VirtualFile::open(SF_INFO *info)
{
    m_position = 0;
    m_failed = false;
    return sf_open_virtual(&m_vio, SFM_READ, info, this);
}

sf_count_t VirtualFile::getFilelen(void *userData)
{
    return static_cast<VirtualFile *>(userData)->m_size;
}

sf_count_t VirtualFile::seek(sf_count_t offset, int whence, void *userData)
{
    auto *file = static_cast<VirtualFile *>(userData);
    file->m_position = seekedPosition(file->m_position, file->m_size, offset, whence);
    return file->m_position;
}

sf_count_t VirtualFile::read(void *ptr, sf_count_t count, void *userData)
{
    auto *file = static_cast<VirtualFile *>(userData);
    if (file->m_position < 0 || count < 0)
        return 0;
    // With 100 bytes in all, position 90 and count 64, 10 bytes are wanted; a position past the
    // end gives 0 and the reader is not called.
    const qint64 wanted = qBound<qint64>(0, file->m_size - file->m_position, count);
    const qint64 got = wanted > 0 ? file->m_read(file->m_position, static_cast<char *>(ptr), wanted) : 0;
    if (got < 0) {
        // Stays set until the next open(), so it can be asked after decoding has stopped.
        file->m_failed = true;
        return 0;
    }
    file->m_position += got;
    return got;
}

sf_count_t VirtualFile::write(const void *, sf_count_t, void *)
{
    return 0;
}

sf_count_t VirtualFile::tell(void *userData)
{
    return static_cast<VirtualFile *>(userData)->m_position;
}
