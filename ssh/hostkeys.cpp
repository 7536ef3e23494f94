#include "ssh/hostkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

#include <libssh2.h>

#include "ssh/trace.h"

namespace {

struct KnownHostsDeleter {
    void operator()(LIBSSH2_KNOWNHOSTS *hosts) const { libssh2_knownhost_free(hosts); }
};
using KnownHostsPtr = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

struct KeyType {
    int hostKeyType;        // LIBSSH2_HOSTKEY_TYPE_*
    int knownHostType;      // LIBSSH2_KNOWNHOST_KEY_*
    const char *name;       // as shown to the user
    const char *algorithms; // host-key algorithms that produce this key type
};

const KeyType keyTypes[] = {
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "RSA", "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "DSA", "ssh-dss"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ECDSA", "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ECDSA", "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ECDSA", "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ED25519", "ssh-ed25519"},
};

const KeyType *keyTypeOfHostKey(int hostKeyType)
{
    for (const KeyType &type : keyTypes)
        if (type.hostKeyType == hostKeyType)
            return &type;
    return nullptr;
}

const KeyType *keyTypeOfKnownHost(int typemask)
{
    for (const KeyType &type : keyTypes)
        if (type.knownHostType == (typemask & LIBSSH2_KNOWNHOST_KEY_MASK))
            return &type;
    return nullptr;
}

// Stronger key types first: Ed25519, then ECDSA, then RSA, then the rest.
int strengthRank(const QString &algorithm)
{
    if (algorithm.startsWith(QLatin1String("ssh-ed25519")))
        return 0;
    if (algorithm.startsWith(QLatin1String("ecdsa-")))
        return 1;
    if (algorithm.startsWith(QLatin1String("rsa-")) || algorithm.startsWith(QLatin1String("ssh-rsa")))
        return 2;
    return 3;
}

// After a line the library took: true when it added an entry, *last then the
// newest entry.
bool addedEntry(LIBSSH2_KNOWNHOSTS *hosts, libssh2_knownhost **last)
{
    libssh2_knownhost *entry = nullptr;
    if (libssh2_knownhost_get(hosts, &entry, *last) != 0)
        return false;
    do
        *last = entry;
    while (libssh2_knownhost_get(hosts, &entry, *last) == 0);
    return true;
}

struct Store {
    KnownHostsPtr hosts;
    KnownHosts::Damage damage;
    bool damaged = false;
    bool endsWithNewline = true;
};

// Reads the file a line at a time: libssh2's own reader stops at the first line it
// cannot parse and leaves the hosts after it unknown, which would turn a changed
// key into a question. Blank lines and comments are skipped as OpenSSH does; any
// other line the library refuses, or takes without adding an entry (a hashed name
// without its hash), or whose marker it would read as a host name, ends the read.
// The plain names a line starts with, in lower case as they are looked up; hashed
// ones (|1|salt|hash, made from the lower-case name) are left as they are.
void lowerPlainNames(QByteArray &line)
{
    int start = 0;
    while (start < line.size() && (line.at(start) == ' ' || line.at(start) == '\t'))
        ++start;
    if (start >= line.size() || line.at(start) == '|')
        return;
    int end = start;
    while (end < line.size() && line.at(end) != ' ' && line.at(end) != '\t')
        ++end;
    for (int i = start; i < end; ++i) {
        const char c = line.at(i);
        if (c >= 'A' && c <= 'Z')
            line[i] = char(c - 'A' + 'a');
    }
}

Store readKnownHosts(LIBSSH2_SESSION *session, const QString &filePath)
{
    Store store;
    store.hosts.reset(libssh2_knownhost_init(session));
    QFile file(filePath);
    if (!store.hosts || !file.exists())
        return store;
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        store.damaged = true;
        store.damage.error = file.errorString();
        return store;
    }
    store.endsWithNewline = text.isEmpty() || text.endsWith('\n');
    const QList<QByteArray> lines = text.split('\n');
    libssh2_knownhost *last = nullptr;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray content = line.trimmed();
        if (content.isEmpty() || content.startsWith('#'))
            continue;
        // libssh2 takes a marker for a host name: a revoked key would count for nothing.
        const bool marked = content.startsWith('@');
        lowerPlainNames(line);
        if (marked || line.contains('\0')
            || libssh2_knownhost_readline(store.hosts.get(), line.constData(), size_t(line.size()),
                                          LIBSSH2_KNOWNHOST_FILE_OPENSSH)
                   != 0
            || !addedEntry(store.hosts.get(), &last)) {
            store.damaged = true;
            store.damage.line = i + 1;
            if (marked)
                store.damage.marker = QString::fromUtf8(content.simplified().split(' ').first());
            break;
        }
    }
    return store;
}

} // namespace

KnownHosts::KnownHosts(const QString &filePath)
    : m_filePath(filePath)
{}

QString KnownHosts::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/known_hosts");
}

// Host names compare without case, as OpenSSH compares them: it looks names up
// and stores them in lower case.
QString KnownHosts::hostEntryName(const QString &host, int port)
{
    const QString name = host.toLower();
    return port == 22 ? name : QStringLiteral("[%1]:%2").arg(name).arg(port);
}

QString KnownHosts::preferredAlgorithms(LIBSSH2_SESSION *session, const QString &host, int port) const
{
    const char **supported = nullptr;
    const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    if (count <= 0)
        return QString();
    QStringList available;
    for (int i = 0; i < count; ++i)
        available << QString::fromLatin1(supported[i]);
    libssh2_free(session, supported);
    // The library's own order puts ECDSA first; the key a new host is asked about
    // should be the strongest one, which is also the one the user is told to compare.
    std::stable_sort(available.begin(), available.end(),
                     [](const QString &a, const QString &b) { return strengthRank(a) < strengthRank(b); });

    // A damaged file is refused by verify(); what was read before the damage still
    // says which key types are stored.
    QStringList ordered;
    if (const KnownHostsPtr hosts = readKnownHosts(session, m_filePath).hosts) {
        const QByteArray name = hostEntryName(host, port).toUtf8();
        libssh2_knownhost *entry = nullptr;
        while (libssh2_knownhost_get(hosts.get(), &entry, entry) == 0) {
            if (!entry->name || name != entry->name)
                continue;
            if (const KeyType *type = keyTypeOfKnownHost(entry->typemask))
                for (const QString &algorithm : QString::fromLatin1(type->algorithms).split(QLatin1Char(',')))
                    if (available.contains(algorithm) && !ordered.contains(algorithm))
                        ordered << algorithm;
        }
    }
    for (const QString &algorithm : qAsConst(available))
        if (!ordered.contains(algorithm))
            ordered << algorithm;
    return ordered.join(QLatin1Char(','));
}

QString KnownHosts::fingerprint(LIBSSH2_SESSION *session)
{
    const char *hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!hash)
        return QString();
    const QByteArray digest(hash, 32);
    return QStringLiteral("SHA256:")
           + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

KnownHosts::Verdict KnownHosts::verify(LIBSSH2_SESSION *session, const QString &host, int port, HostKeyPrompt &prompt)
{
    size_t keyLength = 0;
    int hostKeyType = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char *key = libssh2_session_hostkey(session, &keyLength, &hostKeyType);
    const KeyType *type = keyTypeOfHostKey(hostKeyType);
    Store store = readKnownHosts(session, m_filePath);
    m_damage = store.damage;
    LIBSSH2_KNOWNHOSTS *hosts = store.hosts.get();
    if (!key || !type || !hosts)
        return Verdict::Failed;
    if (store.damaged)
        return Verdict::Unreadable;

    // Key type 0 compares with every stored key of the entry: with the offered type
    // libssh2 would skip the others, and a host known by its ECDSA key that now shows
    // an unknown Ed25519 one would merely be asked about. Port -1 looks up the exact
    // entry name; with a port, checkp also tries the bare host, i.e. port 22.
    const QByteArray name = hostEntryName(host, port).toUtf8();
    const int check = libssh2_knownhost_checkp(hosts, name.constData(), -1, key, keyLength,
                                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, nullptr);
    const QString typeName = QString::fromLatin1(type->name);
    switch (check) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return Verdict::Known;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        prompt.warnChangedKey(host, port, typeName, fingerprint(session));
        return Verdict::Changed;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
        break;
    default:
        return Verdict::Failed;
    }

    if (!prompt.acceptUnknownKey(host, port, typeName, fingerprint(session)))
        return Verdict::Refused;

    // Append only the new line: written back whole, the store would lose the
    // comments and the lines' own spelling.
    const int typemask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | type->knownHostType;
    libssh2_knownhost *added = nullptr;
    if (libssh2_knownhost_addc(hosts, name.constData(), nullptr, key, keyLength, nullptr, 0, typemask, &added) != 0)
        return Verdict::Failed;
    char line[16384];
    size_t lineLength = 0;
    if (libssh2_knownhost_writeline(hosts, added, line, sizeof line, &lineLength, LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
        return Verdict::Failed;
    // A last line left without its line end would take the new entry into itself.
    QByteArray entry = store.endsWithNewline ? QByteArray() : QByteArray("\n");
    entry.append(line, int(lineLength));
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(entry) != entry.size()) {
        traceMessage("Не удалось сохранить ключ в файле %s", QFile::encodeName(m_filePath).constData());
        return Verdict::Failed;
    }
    return Verdict::Accepted;
}
