#pragma once

#include <QString>
#include <QVector>

class QSettings;

// One exchange the user has logged into: what the settings keep of it. Its
// password and key passphrase are in the secret store, under its account.
struct SavedConnection {
    QString name;
    QString host;
    QString port;
    QString user;
    QString keyFile;
    // Saved before connections had entries of their own: its secrets may still be
    // under the program's single old entry.
    bool legacySecrets = false;

    // The secret store's entry names user, host and port: one per account.
    QString account() const;
    QString defaultName() const;
    QString shownName() const { return name.isEmpty() ? defaultName() : name; }
};

// The saved connections and the values of the one being used: host, port and user
// in the settings store, the password in the desktop's secret store. The password
// is never written to the settings; a plain "password" value left there by hand is
// read only when the secret store has no password, and removed once the secret
// store holds one. Settings of the single connection kept before are taken over on
// first use, nothing lost.
class ConnectionSettings
{
public:
    explicit ConnectionSettings(QSettings &settings);

    // The values of the connection being used.
    QString name;
    QString host;
    QString port;
    QString user;
    QString password;
    // A private key file, in the settings, and its passphrase, in the secret store
    // like the password; empty for none.
    QString keyFile;
    QString keyPassphrase;

    // Reads the saved connections and the values of the last one used (defaults
    // when none is saved).
    void load();
    // Takes the values of saved connection `index`, its secrets included.
    void choose(int index);
    // Saves the values as a connection (the one with the same account, or a new
    // one) and makes it the last used.
    void save();
    // Forgets saved connection `index` and its secrets.
    void remove(int index);

    QVector<SavedConnection> saved() const { return m_saved; }
    // The saved connection the values came from or went to; -1 for none.
    int current() const { return m_current; }

    // Whether the last access to the secret store reached it.
    bool secretStoreAvailable() const { return m_secretStoreAvailable; }

    static QString secretService();
    // The entries of the single connection kept before.
    static QString secretKey();
    static QString passphraseSecretKey();
    // The entries of an account.
    static QString secretKey(const QString &account);
    static QString passphraseSecretKey(const QString &account);

private:
    void migrate();
    void readSaved();
    void writeSaved();
    void readSecrets(SavedConnection &connection);
    int indexOfAccount(const QString &account) const;

    QSettings &m_settings;
    QVector<SavedConnection> m_saved;
    int m_current = -1;
    bool m_secretStoreAvailable = false;
};
