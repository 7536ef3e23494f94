#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class QSettings;
namespace QKeychain {
class Job;
}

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
// The settings are read and written at once; the secret store answers later, so
// nothing here waits for it: the secrets follow with secretsRead(), and what was
// given to the store is there when secretsWritten() comes. A store that does not
// answer within a few seconds counts as unavailable.
class ConnectionSettings : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionSettings(QSettings &settings, QObject *parent = nullptr);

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
    // when none is saved); its password and passphrase follow with secretsRead().
    void load();
    // Takes the values of saved connection `index`; its secrets follow with
    // secretsRead().
    void choose(int index);
    // Saves the values as a connection (the one with the same account, or a new
    // one) and makes it the last used; secretsWritten() follows.
    void save();
    // Forgets saved connection `index` and its secrets; secretsWritten() follows.
    void remove(int index);

    QVector<SavedConnection> saved() const { return m_saved; }
    // The saved connection the values came from or went to; -1 for none.
    int current() const { return m_current; }

    // Between load() or choose() and their secretsRead().
    bool readingSecrets() const { return m_readingSecrets; }
    // Whether the last access to the secret store reached it.
    bool secretStoreAvailable() const { return m_secretStoreAvailable; }

    static QString secretService();
    // The entries of the single connection kept before.
    static QString secretKey();
    static QString passphraseSecretKey();
    // The entries of an account.
    static QString secretKey(const QString &account);
    static QString passphraseSecretKey(const QString &account);

signals:
    // password and keyPassphrase hold the secrets of the connection last loaded or
    // chosen (empty where the store has none or did not answer).
    void secretsRead();
    // The secret store has done (or failed) what the last save() or remove() gave it.
    void secretsWritten();

private:
    struct SecretAnswer;
    using AnswerHandler = std::function<void(const SecretAnswer &)>;

    void migrate();
    void readSaved();
    void writeSaved();
    void readSecrets(const SavedConnection &connection);
    void finishReading(quint64 reading);
    void writeSecrets(const SavedConnection &connection);
    void afterSecretsWritten(const SavedConnection &connection, bool written);
    int indexOfAccount(const QString &account) const;

    // The store's jobs; `done` comes once, with the answer or after the bound, and
    // not at all once this object is gone.
    void readSecret(const QString &key, AnswerHandler done);
    void readOwnOrLegacy(const QString &key, const QString &legacyKey, bool legacy, AnswerHandler done);
    void writeSecret(const QString &key, const QString &text, AnswerHandler done);
    void deleteSecrets(const QStringList &keys, std::function<void()> done);
    void run(QKeychain::Job *job, AnswerHandler done);

    QSettings &m_settings;
    QVector<SavedConnection> m_saved;
    int m_current = -1;
    bool m_secretStoreAvailable = false;
    bool m_readingSecrets = false;
    // Each load() or choose() starts a reading; answers of an earlier one are dropped.
    quint64 m_reading = 0;
};
