#pragma once

#include <cstdio>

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
