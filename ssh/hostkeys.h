#pragma once

#include <QString>
#include <QStringList>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

// Asks the user about a server key. The program shows message boxes
// (login/hostkeyquestion.h); tests substitute their own answers. Keys are stored
// per host and port, so the server is named by both.
class HostKeyPrompt
{
public:
    virtual ~HostKeyPrompt() = default;
    virtual bool acceptUnknownKey(const QString &host, int port, const QString &keyType,
                                  const QString &fingerprint) = 0;
    virtual void warnChangedKey(const QString &host, int port, const QString &keyType, const QString &fingerprint) = 0;
};

// The per-user known-hosts file in OpenSSH format. Entries for ports other than
// 22 are written as [host]:port, as OpenSSH does. The file is only ever appended to.
class KnownHosts
{
public:
    // Unreadable: the file could not be read whole (damage() says where), so a
    // host's key may lie beyond what was read; the connection is refused.
    enum class Verdict { Known, Accepted, Refused, Changed, Unreadable, Failed };

    struct Damage {
        // The first line that cannot be used, counted from 1; 0 when the file
        // itself could not be read, error then saying why.
        int line = 0;
        // The line's marker (@revoked, @cert-authority), which libssh2 does not know.
        QString marker;
        QString error;
    };

    explicit KnownHosts(const QString &filePath);

    QString filePath() const { return m_filePath; }
    static QString defaultFilePath();
    static QString hostEntryName(const QString &host, int port);

    // Host-key algorithms to offer in the handshake: those already stored for the
    // host first, so that a host with several keys is not asked about again, then
    // the stronger before the weaker (Ed25519, ECDSA, RSA).
    QString preferredAlgorithms(LIBSSH2_SESSION *session, const QString &host, int port) const;

    // Checks the key the session received. A host with no key stored for this port
    // is asked about and the key stored when the user accepts; a key matching none of
    // the stored ones, of whatever type, has changed.
    Verdict verify(LIBSSH2_SESSION *session, const QString &host, int port, HostKeyPrompt &prompt);
    // Why the last verify() found the file unreadable.
    const Damage &damage() const { return m_damage; }

    static QString fingerprint(LIBSSH2_SESSION *session);

private:
    QString m_filePath;
    Damage m_damage;
};
