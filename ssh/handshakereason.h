#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

// The host's first key-exchange message, which it sends in the clear right after
// its version line: the algorithms it offers, kind by kind.
struct KexInit {
    QStringList kex;
    QStringList hostKeys;
    QStringList ciphersToHost;
    QStringList ciphersFromHost;
    QStringList macsToHost;
    QStringList macsFromHost;
    QStringList compressionToHost;
    QStringList compressionFromHost;

    // From the start of what the host sent: lines before its version line, the
    // version line, then the first binary packet. Nothing when that packet is not
    // whole or not a key-exchange message.
    static std::optional<KexInit> parse(const QByteArray &received);
};

// Why a handshake failed, in the user's words, from what the host sent before it
// failed (at most what was kept of it) and whether it closed the connection.
class HandshakeReason
{
    Q_DECLARE_TR_FUNCTIONS(HandshakeReason)

public:
    // What the program can use, kind by kind (libssh2's own lists).
    struct Offer {
        QStringList kex;
        QStringList hostKeys;
        QStringList ciphers;
        QStringList macs;
        QStringList compression;
        static Offer of(LIBSSH2_SESSION *session);
    };

    // Empty when what the host sent says nothing more than that the handshake
    // failed.
    static QString explain(const QByteArray &received, bool closedByHost, const Offer &offer);

    // The host's first line, when it is not an SSH version line.
    static std::optional<QByteArray> foreignFirstLine(const QByteArray &received);

private:
    static QString noCommon(const QString &kind, const QStringList &theirs, const QStringList &ours);
};
