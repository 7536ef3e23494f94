#pragma once

#include <QString>
#include <QStringList>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

// Asks the user about a server key. The program shows message boxes; tests
// substitute their own answers.
class HostKeyPrompt
{
public:
    virtual ~HostKeyPrompt() = default;
    virtual bool acceptUnknownKey(const QString &host, const QString &keyType, const QString &fingerprint) = 0;
    virtual void warnChangedKey(const QString &host, const QString &keyType, const QString &fingerprint) = 0;
};

class MessageBoxHostKeyPrompt : public HostKeyPrompt
{
public:
    bool acceptUnknownKey(const QString &host, const QString &keyType, const QString &fingerprint) override;
    void warnChangedKey(const QString &host, const QString &keyType, const QString &fingerprint) override;
};

// The per-user known-hosts file in OpenSSH format. Entries for ports other than
// 22 are written as [host]:port, as OpenSSH does.
class KnownHosts
{
public:
    enum class Verdict { Known, Accepted, Refused, Changed, Failed };

    explicit KnownHosts(const QString &filePath);

    static QString defaultFilePath();
    static QString hostEntryName(const QString &host, int port);

    // Host-key algorithms to offer in the handshake: those already stored for the
    // host first, so that a host with several keys is not asked about again.
    QString preferredAlgorithms(LIBSSH2_SESSION *session, const QString &host, int port) const;

    // Checks the key the session received; asks about an unknown one and stores it
    // when the user accepts.
    Verdict verify(LIBSSH2_SESSION *session, const QString &host, int port, HostKeyPrompt &prompt) const;

    static QString fingerprint(LIBSSH2_SESSION *session);

private:
    QString m_filePath;
};
