#pragma once

#include <QString>

class QSettings;

// The saved connection values: host, port and user in the settings store, the
// password in the desktop's secret store. The password is never written to the
// settings; a plain "password" value left there by hand is read only when the
// secret store has no password, and removed once the secret store holds one.
class ConnectionSettings
{
public:
    explicit ConnectionSettings(QSettings &settings);

    QString host;
    QString port;
    QString user;
    QString password;
    // A private key file, in the settings, and its passphrase, in the secret store
    // like the password; empty for none.
    QString keyFile;
    QString keyPassphrase;

    void load();
    void save();

    // Whether the last access to the secret store reached it.
    bool secretStoreAvailable() const { return m_secretStoreAvailable; }

    static QString secretService();
    static QString secretKey();
    static QString passphraseSecretKey();

private:
    QSettings &m_settings;
    bool m_secretStoreAvailable = false;
};
