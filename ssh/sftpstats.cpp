#include "ssh/sftpstats.h"

#include <QByteArray>
#include <QtEndian>

#include "ssh/remotename.h"
#include "ssh/sshsession.h"

namespace {
const char fxpStat = 17;
const quint8 fxpAttrs = 105;

// Requests in flight at most. Their answers, some 40 bytes each, fill a small part
// of the channel's receive window: the host never waits for the program to read
// while the program waits to send.
const int mostInFlight = 8192;
// Requests are written a channel packet's worth at a time.
const int writeSize = 32768;
const int readSize = 65536;
// Larger is no answer to a stat.
const quint32 largestAnswer = 256 * 1024;

void appendU32(QByteArray &bytes, quint32 value)
{
    const quint32 bigEndian = qToBigEndian(value);
    bytes.append(reinterpret_cast<const char *>(&bigEndian), 4);
}

// Length, type, request id, path.
void appendStatRequest(QByteArray &bytes, quint32 id, const QByteArray &path)
{
    appendU32(bytes, quint32(1 + 4 + 4 + path.size()));
    bytes.append(fxpStat);
    appendU32(bytes, id);
    appendU32(bytes, quint32(path.size()));
    bytes.append(path);
}

bool writeAll(SshSession &session, LIBSSH2_CHANNEL *channel, const QByteArray &bytes)
{
    for (int offset = 0; offset < bytes.size();) {
        const ssize_t written = session.call([&] {
            return libssh2_channel_write_ex(channel, 0, bytes.constData() + offset, size_t(bytes.size() - offset));
        });
        if (written < 0)
            return false;
        offset += int(written);
    }
    return true;
}

// The big-endian fields of one answer, each read only where the answer holds it.
class Fields
{
public:
    explicit Fields(const QByteArray &bytes)
        : m_bytes(bytes)
    {}

    bool u8(quint8 *value) { return take(value, 1); }
    bool u32(quint32 *value) { return take(value, 4); }
    bool u64(quint64 *value) { return take(value, 8); }

private:
    template <typename T> bool take(T *value, int size)
    {
        if (m_bytes.size() - m_offset < size)
            return false;
        *value = qFromBigEndian<T>(m_bytes.constData() + m_offset);
        m_offset += size;
        return true;
    }

    const QByteArray &m_bytes;
    int m_offset = 0;
};

// The attributes of SFTP version 3, as libssh2 reads them; flags 0 when cut short.
LIBSSH2_SFTP_ATTRIBUTES readAttributes(Fields &fields)
{
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    quint32 flags = 0;
    quint64 size = 0;
    quint32 first = 0;
    quint32 second = 0;
    if (!fields.u32(&flags))
        return {};
    attrs.flags = flags;
    if (flags & LIBSSH2_SFTP_ATTR_SIZE) {
        if (!fields.u64(&size))
            return {};
        attrs.filesize = size;
    }
    if (flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        if (!fields.u32(&first) || !fields.u32(&second))
            return {};
        attrs.uid = first;
        attrs.gid = second;
    }
    if (flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
        if (!fields.u32(&first))
            return {};
        attrs.permissions = first;
    }
    if (flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
        if (!fields.u32(&first) || !fields.u32(&second))
            return {};
        attrs.atime = first;
        attrs.mtime = second;
    }
    return attrs;
}

} // namespace

// Whole SFTP packets as they come off the channel.
class SftpStats::PacketReader
{
public:
    PacketReader(SshSession &session, LIBSSH2_CHANNEL *channel)
        : m_session(session)
        , m_channel(channel)
    {}

    // The next packet without its length; nothing when the channel failed.
    std::optional<QByteArray> next()
    {
        if (!fill(4))
            return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        if (length == 0 || length > largestAnswer || !fill(4 + int(length)))
            return std::nullopt;
        const QByteArray packet = m_buffer.mid(m_offset + 4, int(length));
        m_offset += 4 + int(length);
        return packet;
    }

private:
    // Reads until the buffer holds `wanted` bytes from the offset on.
    bool fill(int wanted)
    {
        while (m_buffer.size() - m_offset < wanted) {
            m_buffer.remove(0, m_offset);
            m_offset = 0;
            const int had = m_buffer.size();
            m_buffer.resize(had + readSize);
            const ssize_t received =
                m_session.call([&] { return libssh2_channel_read_ex(m_channel, 0, m_buffer.data() + had, readSize); });
            m_buffer.resize(had + int(qMax<ssize_t>(received, 0)));
            if (received <= 0)
                return false;
        }
        return true;
    }

    SshSession &m_session;
    LIBSSH2_CHANNEL *m_channel;
    QByteArray m_buffer;
    int m_offset = 0;
};

SftpStats::SftpStats(SshSession &session, LIBSSH2_SFTP *sftp, const QStringList &paths)
    : m_session(session)
    , m_channel(libssh2_sftp_get_channel(sftp))
    , m_reader(new PacketReader(session, m_channel))
    , m_paths(paths)
    , m_attributes(paths.size())
    , m_answered(paths.size(), false)
{}

SftpStats::~SftpStats() = default;

bool SftpStats::send()
{
    m_failed = m_failed || !sendMore();
    return !m_failed;
}

std::optional<QVector<LIBSSH2_SFTP_ATTRIBUTES>> SftpStats::collect()
{
    while (!m_failed && m_done < m_paths.size()) {
        // More go out once half of those in flight are answered.
        if (m_sent < m_paths.size() && m_sent - m_done <= mostInFlight / 2)
            m_failed = !sendMore();
        else
            m_failed = !readAnswer();
    }
    if (m_failed)
        return std::nullopt;
    return m_attributes;
}

bool SftpStats::sendMore()
{
    QByteArray requests;
    while (m_sent < m_paths.size() && m_sent - m_done < mostInFlight) {
        appendStatRequest(requests, quint32(m_sent), remoteNameBytes(m_paths.at(m_sent)));
        ++m_sent;
        if (requests.size() >= writeSize) {
            if (!writeAll(m_session, m_channel, requests))
                return false;
            requests.clear();
        }
    }
    return writeAll(m_session, m_channel, requests);
}

bool SftpStats::readAnswer()
{
    const std::optional<QByteArray> packet = m_reader->next();
    if (!packet)
        return false;
    Fields fields(*packet);
    quint8 type = 0;
    quint32 id = 0;
    if (!fields.u8(&type) || !fields.u32(&id) || id >= quint32(m_sent) || m_answered.at(int(id)))
        return false;
    m_answered[int(id)] = true;
    ++m_done;
    // Any other answer (SSH_FXP_STATUS) leaves the flags 0.
    if (type == fxpAttrs)
        m_attributes[int(id)] = readAttributes(fields);
    return true;
}
