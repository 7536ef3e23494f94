#pragma once

#include "ssh/hostkeys.h"

// Asks about a server key with message boxes. The server is named as host:port,
// as the user types it; the changed-key warning also names the entry to remove as
// the file spells it.
class MessageBoxHostKeyPrompt : public HostKeyPrompt
{
public:
    bool acceptUnknownKey(const QString &host, int port, const QString &keyType, const QString &fingerprint) override;
    void warnChangedKey(const QString &host, int port, const QString &keyType, const QString &fingerprint) override;
};
