#pragma once

#include "ssh/hostkeys.h"

// Asks about a server key with message boxes.
class MessageBoxHostKeyPrompt : public HostKeyPrompt
{
public:
    bool acceptUnknownKey(const QString &host, const QString &keyType, const QString &fingerprint) override;
    void warnChangedKey(const QString &host, const QString &keyType, const QString &fingerprint) override;
};
