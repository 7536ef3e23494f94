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

KnownHostsPtr readKnownHosts(LIBSSH2_SESSION *session, const QString &filePath)
{
    KnownHostsPtr hosts(libssh2_knownhost_init(session));
    if (hosts && QFileInfo::exists(filePath)) {
        const QByteArray path = QFile::encodeName(filePath);
        if (libssh2_knownhost_readfile(hosts.get(), path.constData(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
            traceMessage("Не удалось прочитать файл известных ключей %s", path.constData());
    }
    return hosts;
}

} // namespace

KnownHosts::KnownHosts(const QString &filePath)
    : m_filePath(filePath)
{}

QString KnownHosts::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/known_hosts");
}

QString KnownHosts::hostEntryName(const QString &host, int port)
{
    return port == 22 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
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

    QStringList ordered;
    if (KnownHostsPtr hosts = readKnownHosts(session, m_filePath)) {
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

KnownHosts::Verdict KnownHosts::verify(LIBSSH2_SESSION *session, const QString &host, int port,
                                       HostKeyPrompt &prompt) const
{
    size_t keyLength = 0;
    int hostKeyType = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char *key = libssh2_session_hostkey(session, &keyLength, &hostKeyType);
    const KeyType *type = keyTypeOfHostKey(hostKeyType);
    KnownHostsPtr hosts = readKnownHosts(session, m_filePath);
    if (!key || !type || !hosts)
        return Verdict::Failed;

    // Key type 0 compares with every stored key of the entry: with the offered type
    // libssh2 would skip the others, and a host known by its ECDSA key that now shows
    // an unknown Ed25519 one would merely be asked about. Port -1 looks up the exact
    // entry name; with a port, checkp also tries the bare host, i.e. port 22.
    const QByteArray name = hostEntryName(host, port).toUtf8();
    const int check = libssh2_knownhost_checkp(hosts.get(), name.constData(), -1, key, keyLength,
                                               LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, nullptr);
    const QString typeName = QString::fromLatin1(type->name);
    switch (check) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return Verdict::Known;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        prompt.warnChangedKey(host, typeName, fingerprint(session));
        return Verdict::Changed;
    case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
        break;
    default:
        return Verdict::Failed;
    }

    if (!prompt.acceptUnknownKey(host, typeName, fingerprint(session)))
        return Verdict::Refused;

    // Append only the new line: entries this library cannot parse stay untouched.
    const int typemask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | type->knownHostType;
    libssh2_knownhost *added = nullptr;
    if (libssh2_knownhost_addc(hosts.get(), name.constData(), nullptr, key, keyLength, nullptr, 0, typemask, &added)
        != 0)
        return Verdict::Failed;
    char line[16384];
    size_t lineLength = 0;
    if (libssh2_knownhost_writeline(hosts.get(), added, line, sizeof line, &lineLength, LIBSSH2_KNOWNHOST_FILE_OPENSSH)
        != 0)
        return Verdict::Failed;
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
        || file.write(line, qint64(lineLength)) != qint64(lineLength)) {
        traceMessage("Не удалось сохранить ключ в файле %s", QFile::encodeName(m_filePath).constData());
        return Verdict::Failed;
    }
    return Verdict::Accepted;
}
