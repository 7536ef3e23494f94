#include "player/arrivingdecoder.h"

#include <cstring>

#include "player/virtualio.h"

namespace {
// A header fits in this, but for a rare file with large chunks before its audio.
const qint64 headerBytes = 4096;
const qint64 passFrames = 1000;
// More than any format takes for one pass of frames, with a block of a block codec.
const qint64 passMargin = 64 * 1024;
const qint64 keptBehind = 1024 * 1024;
} // namespace

ArrivingDecoder::ArrivingDecoder(qint64 fileSize)
    : m_fileSize(fileSize)
    , m_file(fileSize, [this](qint64 offset, char *dest, qint64 len) { return readArrived(offset, dest, len); })
{
    std::memset(&m_info, 0, sizeof m_info);
}

void ArrivingDecoder::append(const char *data, qint64 len)
{
    m_bytes.append(data, int(len));
}

bool ArrivingDecoder::open()
{
    if (m_sndfile)
        return true;
    if (m_atEnd || arrived() < qMin(m_fileSize, headerBytes))
        return false;
    // A header cut short fails; try again once twice as much is there.
    if (m_triedAt >= 0 && arrived() < 2 * m_triedAt && !isComplete())
        return false;
    m_triedAt = arrived();
    std::memset(&m_info, 0, sizeof m_info);
    m_sndfile.reset(m_file.open(&m_info));
    if (!m_sndfile && isComplete())
        m_atEnd = true;
    return m_sndfile != nullptr;
}

qint64 ArrivingDecoder::decode(QVector<qint16> &samples, qint64 maxFrames)
{
    samples.clear();
    if (!m_sndfile || m_atEnd)
        return 0;
    const int width = qMax(m_info.channels, 1);
    qint64 frames = 0;
    while (frames < maxFrames && (isComplete() || arrived() - m_file.position() >= passMargin)) {
        samples.resize(int((frames + passFrames) * width));
        const sf_count_t got = sf_readf_short(m_sndfile.get(), samples.data() + frames * width, passFrames);
        frames += qMax<sf_count_t>(got, 0);
        if (got < passFrames) {
            m_atEnd = true;
            break;
        }
    }
    samples.resize(int(frames * width));
    dropRead();
    return frames;
}

void ArrivingDecoder::dropRead()
{
    const qint64 behind = m_file.position() - m_base;
    if (behind < keptBehind)
        return;
    m_bytes.remove(0, int(behind));
    m_base = m_file.position();
}

qint64 ArrivingDecoder::readArrived(qint64 offset, char *dest, qint64 len) const
{
    const qint64 at = offset - m_base;
    if (at < 0)
        return -1;
    const qint64 n = qBound<qint64>(0, m_bytes.size() - at, len);
    std::memcpy(dest, m_bytes.constData() + at, size_t(n));
    return n;
}
