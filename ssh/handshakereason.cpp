/*
 * Turns the bytes a host sent before a failed handshake into a sentence for the user. explain()
 * first looks for an SSH version prefix: without one it quotes the foreign first line or reports
 * an early close. With one, KexInit::parse() walks the first binary packet and its lists are
 * compared with the session's own, kind by kind. An empty string means the bytes gave no reason.
 */
#include "ssh/handshakereason.h"

#include <libssh2.h>

namespace {
const char kexInitMessage = 20;
// Nothing legitimate comes near this; a larger length is not a key-exchange packet.
const quint32 mostPacketBytes = 256 * 1024;

// A cursor over bytes it only refers to, so the array must outlive it. uint32() and skip() do not
// check bounds; call has() first.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_bytes(bytes)
    {}
    // Subtracting from the size, rather than adding count to m_at, cannot overflow for a huge
    // count.
    bool has(int count) const { return count >= 0 && m_bytes.size() - m_at >= count; }
    quint32 uint32()
    {
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.constData() + m_at);
        m_at += 4;
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
    }
    // Reads a four-byte big-endian length, then that many bytes of comma-separated names: 0 0 0 3
    // "a,b" gives a and b and advances by 7. Length 0 gives an empty list, which is not a failure.
    std::optional<QStringList> nameList()
    {
        if (!has(4))
            return std::nullopt;
        const quint32 length = uint32();
        // A length above INT_MAX would turn negative as an int, so it is clamped before the cast.
        if (!has(int(qMin<quint32>(length, quint32(INT_MAX)))) || length > mostPacketBytes)
            return std::nullopt;
        const QByteArray names = m_bytes.mid(m_at, int(length));
        m_at += int(length);
        return QString::fromLatin1(names).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    void skip(int count) { m_at += count; }

private:
    const QByteArray &m_bytes;
    int m_at = 0;
};

bool isVersionLine(const QByteArray &line)
{
    return line.startsWith("SSH-2.0-") || line.startsWith("SSH-1.99-");
}

bool intersects(const QStringList &theirs, const QStringList &ours)
{
    for (const QString &name : theirs)
        if (ours.contains(name))
            return true;
    return false;
}

// A negative count, libssh2's way to report an error, skips both the loop and the free, leaving an
// empty list. The names are copied before the array is released.
QStringList supported(LIBSSH2_SESSION *session, int method)
{
    const char **algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session, method, &algorithms);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::fromLatin1(algorithms[i]);
    if (count > 0)
        libssh2_free(session, algorithms);
    return names;
}
} // namespace

std::optional<KexInit> KexInit::parse(const QByteArray &received)
{
    // Lines before the version line are allowed; the packet starts after it.
    int at = 0;
    for (;;) {
        const int end = received.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        const bool version = isVersionLine(received.mid(at, end - at));
        at = end + 1;
        if (version)
            break;
    }
    const QByteArray packet = received.mid(at);
    Reader reader(packet);
    // Four bytes of packet length and one of padding length.
    if (!reader.has(5))
        return std::nullopt;
    const quint32 length = reader.uint32();
    // The limit is tested first, which keeps the cast to int in range.
    if (length > mostPacketBytes || !reader.has(int(length)))
        return std::nullopt;
    const int padding = uchar(packet.at(4));
    reader.skip(1);
    // The length counts the padding length byte, message number, cookie and padding: with 4 bytes
    // of padding it must be at least 22. Passing this test also guarantees that byte 5 exists.
    if (int(length) < padding + 1 + 1 + 16 || packet.at(5) != kexInitMessage)
        return std::nullopt;
    reader.skip(1 + 16); // the message number, the cookie
    KexInit offer;
    // The lists carry no labels in the message, so this order must stay that of the wire.
    for (QStringList *list : {&offer.kex, &offer.hostKeys, &offer.ciphersToHost, &offer.ciphersFromHost,
                              &offer.macsToHost, &offer.macsFromHost, &offer.compressionToHost,
                              &offer.compressionFromHost}) {
        const std::optional<QStringList> names = reader.nameList();
        if (!names)
            return std::nullopt;
        *list = *names;
    }
    return offer;
}

HandshakeReason::Offer HandshakeReason::Offer::of(LIBSSH2_SESSION *session)
{
    return Offer{supported(session, LIBSSH2_METHOD_KEX), supported(session, LIBSSH2_METHOD_HOSTKEY),
                 supported(session, LIBSSH2_METHOD_CRYPT_CS), supported(session, LIBSSH2_METHOD_MAC_CS),
                 supported(session, LIBSSH2_METHOD_COMP_CS)};
}

std::optional<QByteArray> HandshakeReason::foreignFirstLine(const QByteArray &received)
{
    const int end = received.indexOf('\n');
    const QByteArray line = (end < 0 ? received : received.left(end)).trimmed();
    if (line.isEmpty() || isVersionLine(line))
        return std::nullopt;
    return line;
}

QString HandshakeReason::explain(const QByteArray &received, bool closedByHost, const Offer &offer)
{
    // Searched in all the bytes, not just the first line, since a host may send other lines before
    // its version.
    const bool versionSeen = received.contains("SSH-2.0-") || received.contains("SSH-1.99-");
    if (!versionSeen) {
        if (const std::optional<QByteArray> line = foreignFirstLine(received)) {
            // Shown as text, and short: what a service of another kind greets with.
            QString shown = QString::fromLatin1(line->left(80));
            for (QChar &c : shown)
                if (!c.isPrint())
                    c = QLatin1Char('?');
            return tr("Это не сервер SSH: он начал с «%1»").arg(shown);
        }
        if (closedByHost)
            return tr("Сервер закрыл соединение до начала SSH (перегружен?); повторите попытку");
        return QString();
    }
    const std::optional<KexInit> theirs = KexInit::parse(received);
    if (!theirs)
        return QString();
    const struct {
        QString kind;
        const QStringList &theirs;
        const QStringList &ours;
    } kinds[] = {
        {tr("алгоритма обмена ключами"), theirs->kex, offer.kex},
        {tr("типа ключа сервера"), theirs->hostKeys, offer.hostKeys},
        {tr("шифра"), theirs->ciphersToHost, offer.ciphers},
        {tr("шифра"), theirs->ciphersFromHost, offer.ciphers},
        {tr("алгоритма MAC"), theirs->macsToHost, offer.macs},
        {tr("алгоритма MAC"), theirs->macsFromHost, offer.macs},
        {tr("способа сжатия"), theirs->compressionToHost, offer.compression},
        {tr("способа сжатия"), theirs->compressionFromHost, offer.compression},
    };
    // The first kind without a common name is reported, so the table's order decides which one the
    // user sees.
    for (const auto &kind : kinds) {
        if (!intersects(kind.theirs, kind.ours))
            return noCommon(kind.kind, kind.theirs, kind.ours);
    }
    return QString();
}

QString HandshakeReason::noCommon(const QString &kind, const QStringList &theirs, const QStringList &ours)
{
    // One arg() call with three values fills the places in a single pass, so a "%2" inside a
    // host's name is not replaced.
    return tr("Нет общего %1 с сервером: сервер предлагает %2; программа умеет %3")
        .arg(kind, theirs.join(QLatin1String(", ")), ours.join(QLatin1String(", ")));
}
