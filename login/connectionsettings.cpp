#include "login/connectionsettings.h"

#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <qt5keychain/keychain.h>

#include "login/addresstext.h"

namespace {
const char hostKey[] = "host";
const char portKey[] = "port";
const char userKey[] = "user";
const char plainPasswordKey[] = "password";
const char keyFileKey[] = "keyFile";
const char connectionsKey[] = "connections";
const char nameKey[] = "name";
const char legacySecretsKey[] = "legacySecrets";
const char lastConnectionKey[] = "lastConnection";

const char defaultHost[] = "127.0.0.1";
const char defaultPort[] = "22";
const char defaultUser[] = "atsuser";

// The secret store answers asynchronously; wait for it a few seconds at most: past
// that the login dialog comes up and asks.
const int secretStoreTimeoutMs = 3000;

bool runJob(QKeychain::Job &job)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    job.setAutoDelete(false);
    job.start();
    timeout.start(secretStoreTimeoutMs);
    // The window keeps painting meanwhile; what the user does waits for the answer,
    // so that nothing starts twice from inside this wait.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return timeout.isActive();
}

struct SecretRead {
    bool reached = false; // the store answered, whether it holds the entry or not
    bool found = false;
    QString text;
};

SecretRead readSecret(const QString &key)
{
    QKeychain::ReadPasswordJob job(ConnectionSettings::secretService());
    job.setKey(key);
    SecretRead read;
    if (!runJob(job))
        return read;
    read.reached = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    read.found = job.error() == QKeychain::NoError;
    if (read.found)
        read.text = job.textData();
    return read;
}

bool writeSecret(const QString &key, const QString &text)
{
    QKeychain::WritePasswordJob job(ConnectionSettings::secretService());
    job.setKey(key);
    job.setTextData(text);
    return runJob(job) && job.error() == QKeychain::NoError;
}

void deleteSecret(const QString &key)
{
    QKeychain::DeletePasswordJob job(ConnectionSettings::secretService());
    job.setKey(key);
    runJob(job);
}

// The secret under the account's own entry, or else under the old single entry.
SecretRead readOwnOrLegacy(const QString &key, const QString &legacyKey, bool legacy)
{
    const SecretRead read = readSecret(key);
    if (read.found || !read.reached || !legacy)
        return read;
    return readSecret(legacyKey);
}
} // namespace

QString SavedConnection::account() const
{
    return QStringLiteral("%1@%2").arg(user, joinAddress(host, port));
}

QString SavedConnection::defaultName() const
{
    // The port only where it is not SSH's own, as the address field writes it.
    return QStringLiteral("%1@%2").arg(user, port == QLatin1String("22") ? host : joinAddress(host, port));
}

ConnectionSettings::ConnectionSettings(QSettings &settings)
    : m_settings(settings)
{}

QString ConnectionSettings::secretService()
{
    return QStringLiteral("Quorix daradorirav");
}

QString ConnectionSettings::secretKey()
{
    return QStringLiteral("password");
}

QString ConnectionSettings::passphraseSecretKey()
{
    return QStringLiteral("keyPassphrase");
}

QString ConnectionSettings::secretKey(const QString &account)
{
    return secretKey() + QLatin1Char(':') + account;
}

QString ConnectionSettings::passphraseSecretKey(const QString &account)
{
    return passphraseSecretKey() + QLatin1Char(':') + account;
}

void ConnectionSettings::load()
{
    readSaved();
    if (m_saved.isEmpty())
        migrate();
    const int last = m_settings.value(QLatin1String(lastConnectionKey), 0).toInt();
    if (!m_saved.isEmpty()) {
        choose(qBound(0, last, m_saved.size() - 1));
        return;
    }
    m_current = -1;
    SavedConnection defaults;
    defaults.host = QLatin1String(defaultHost);
    defaults.port = QLatin1String(defaultPort);
    defaults.user = QLatin1String(defaultUser);
    name = QString();
    host = defaults.host;
    port = defaults.port;
    user = defaults.user;
    keyFile.clear();
    keyPassphrase.clear();
    // Asked even with nothing saved, so that the dialog knows whether a password
    // typed now can be kept.
    const SecretRead read = readSecret(secretKey(defaults.account()));
    m_secretStoreAvailable = read.reached;
    password = read.text;
}

void ConnectionSettings::choose(int index)
{
    if (index < 0 || index >= m_saved.size())
        return;
    m_current = index;
    SavedConnection &connection = m_saved[index];
    name = connection.name;
    host = connection.host;
    port = connection.port;
    user = connection.user;
    keyFile = connection.keyFile;
    readSecrets(connection);
}

void ConnectionSettings::readSecrets(SavedConnection &connection)
{
    const QString account = connection.account();
    const SecretRead passwordRead =
        readOwnOrLegacy(secretKey(account), secretKey(), connection.legacySecrets);
    m_secretStoreAvailable = passwordRead.reached;
    password = passwordRead.text;
    if (connection.legacySecrets) {
        if (passwordRead.found)
            m_settings.remove(QLatin1String(plainPasswordKey));
        else
            password = m_settings.value(QLatin1String(plainPasswordKey)).toString();
    }

    keyPassphrase.clear();
    if (!keyFile.isEmpty() && m_secretStoreAvailable)
        keyPassphrase = readOwnOrLegacy(passphraseSecretKey(account), passphraseSecretKey(),
                                        connection.legacySecrets)
                            .text;
}

void ConnectionSettings::save()
{
    SavedConnection connection;
    connection.host = host;
    connection.port = port;
    connection.user = user;
    connection.keyFile = keyFile;
    // A name that only repeats the default follows the account.
    connection.name = name == connection.defaultName() ? QString() : name;
    int index = indexOfAccount(connection.account());
    if (index < 0) {
        m_saved.append(connection);
        index = m_saved.size() - 1;
    } else {
        connection.legacySecrets = m_saved.at(index).legacySecrets;
        m_saved[index] = connection;
    }
    m_current = index;
    const QString account = connection.account();

    m_secretStoreAvailable = writeSecret(secretKey(account), password);
    // The passphrase goes only to the secret store, never to the settings.
    if (m_secretStoreAvailable) {
        if (!keyFile.isEmpty() || !keyPassphrase.isEmpty())
            writeSecret(passphraseSecretKey(account), keyPassphrase);
        else
            deleteSecret(passphraseSecretKey(account));
    }
    if (m_secretStoreAvailable && connection.legacySecrets) {
        m_settings.remove(QLatin1String(plainPasswordKey));
        deleteSecret(secretKey());
        deleteSecret(passphraseSecretKey());
        m_saved[index].legacySecrets = false;
    }
    m_settings.setValue(QLatin1String(lastConnectionKey), index);
    writeSaved();
}

void ConnectionSettings::remove(int index)
{
    if (index < 0 || index >= m_saved.size())
        return;
    const SavedConnection connection = m_saved.takeAt(index);
    deleteSecret(secretKey(connection.account()));
    deleteSecret(passphraseSecretKey(connection.account()));
    if (connection.legacySecrets) {
        m_settings.remove(QLatin1String(plainPasswordKey));
        deleteSecret(secretKey());
        deleteSecret(passphraseSecretKey());
    }
    const int last = m_settings.value(QLatin1String(lastConnectionKey), 0).toInt();
    if (last >= index && last > 0)
        m_settings.setValue(QLatin1String(lastConnectionKey), last - 1);
    if (m_current == index)
        m_current = -1;
    else if (m_current > index)
        --m_current;
    writeSaved();
}

int ConnectionSettings::indexOfAccount(const QString &account) const
{
    for (int i = 0; i < m_saved.size(); ++i)
        if (m_saved.at(i).account() == account)
            return i;
    return -1;
}

// The single connection kept before is the first saved one. Nothing is written
// here: the settings take the new form with the first save.
void ConnectionSettings::migrate()
{
    if (m_settings.contains(QLatin1String(connectionsKey) + QLatin1String("/size")))
        return;
    bool kept = false;
    for (const char *key : {hostKey, portKey, userKey, keyFileKey, plainPasswordKey})
        kept = kept || m_settings.contains(QLatin1String(key));
    if (!kept)
        return;
    SavedConnection connection;
    connection.host = m_settings.value(QLatin1String(hostKey), QLatin1String(defaultHost)).toString();
    connection.port = m_settings.value(QLatin1String(portKey), QLatin1String(defaultPort)).toString();
    connection.user = m_settings.value(QLatin1String(userKey), QLatin1String(defaultUser)).toString();
    connection.keyFile = m_settings.value(QLatin1String(keyFileKey)).toString();
    connection.legacySecrets = true;
    m_saved = {connection};
}

void ConnectionSettings::readSaved()
{
    m_saved.clear();
    const int count = m_settings.beginReadArray(QLatin1String(connectionsKey));
    for (int i = 0; i < count; ++i) {
        m_settings.setArrayIndex(i);
        SavedConnection connection;
        connection.name = m_settings.value(QLatin1String(nameKey)).toString();
        connection.host = m_settings.value(QLatin1String(hostKey)).toString();
        connection.port = m_settings.value(QLatin1String(portKey), QLatin1String(defaultPort)).toString();
        connection.user = m_settings.value(QLatin1String(userKey)).toString();
        connection.keyFile = m_settings.value(QLatin1String(keyFileKey)).toString();
        connection.legacySecrets = m_settings.value(QLatin1String(legacySecretsKey), false).toBool();
        if (!connection.host.isEmpty())
            m_saved.append(connection);
    }
    m_settings.endArray();
}

void ConnectionSettings::writeSaved()
{
    for (const char *key : {hostKey, portKey, userKey, keyFileKey})
        m_settings.remove(QLatin1String(key));
    m_settings.remove(QLatin1String(connectionsKey));
    m_settings.beginWriteArray(QLatin1String(connectionsKey), m_saved.size());
    for (int i = 0; i < m_saved.size(); ++i) {
        const SavedConnection &connection = m_saved.at(i);
        m_settings.setArrayIndex(i);
        m_settings.setValue(QLatin1String(nameKey), connection.name);
        m_settings.setValue(QLatin1String(hostKey), connection.host);
        m_settings.setValue(QLatin1String(portKey), connection.port);
        m_settings.setValue(QLatin1String(userKey), connection.user);
        if (!connection.keyFile.isEmpty())
            m_settings.setValue(QLatin1String(keyFileKey), connection.keyFile);
        if (connection.legacySecrets)
            m_settings.setValue(QLatin1String(legacySecretsKey), true);
    }
    m_settings.endArray();
    m_settings.sync();
}
