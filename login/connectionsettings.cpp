/*
 * Keeps the list of saved connections in QSettings and their passwords and key passphrases in the
 * secret store, and holds the values of the one in use. load() and choose() fill the plain values
 * at once, then readSecrets() asks the store and ends in secretsRead(). save() and remove()
 * rewrite the list first, then hand the secrets work to the store and end in secretsWritten().
 * Every store job goes through run(), whose time limit keeps a silent store from holding up these
 * chains. The counter m_reading marks the newest reading, so late answers cannot overwrite newer
 * values.
 */
#include "login/connectionsettings.h"

#include <QSettings>
#include <QTimer>

#include <memory>

#include <qt5keychain/keychain.h>

#include "login/addresstext.h"

namespace {
// These names are the stored format, so renaming one loses what existing settings hold under it.
// The host, port, user and keyFile names serve twice: at the top level for the old single
// connection and inside an entry of the connections array.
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

// Past this the secret store counts as not answering: the login goes on without it.
const int secretStoreTimeoutMs = 3000;
} // namespace

QString SavedConnection::account() const
{
    // Both values go into one arg() call, so a percent sign in the user name is not taken for a
    // place marker. The result is part of the secret entries' keys: a change of its form would
    // leave stored secrets unfound.
    return QStringLiteral("%1@%2").arg(user, joinAddress(host, port));
}

QString SavedConnection::defaultName() const
{
    // The port only where it is not SSH's own, as the address field writes it.
    return QStringLiteral("%1@%2").arg(user, port == QLatin1String("22") ? host : joinAddress(host, port));
}

// A default-built answer, neither reached nor found, is what run() reports on a timeout.
struct ConnectionSettings::SecretAnswer {
    bool reached = false; // the store answered, whether it holds the entry or not
    bool found = false;
    QString text;
};

ConnectionSettings::ConnectionSettings(QSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{}

// Two events race for one handler: the job's finish and the timer. They share the settled flag, so
// whichever comes first calls done and the other returns.
void ConnectionSettings::run(QKeychain::Job *job, AnswerHandler done)
{
    // The job deletes itself once it has finished; it has no parent, so that what
    // was given to the store is done even when this object goes first.
    const auto settled = std::make_shared<bool>(false);
    connect(job, &QKeychain::Job::finished, this, [settled, done](QKeychain::Job *finished) {
        if (*settled)
            return;
        *settled = true;
        SecretAnswer answer;
        // A missing entry is a proper answer: an empty but working store counts as reached.
        answer.reached = finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
        answer.found = finished->error() == QKeychain::NoError;
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished); read && answer.found)
            answer.text = read->textData();
        done(answer);
    });
    // A timeout does not stop the job. A write reported as failed here may still land in the store
    // later.
    QTimer::singleShot(secretStoreTimeoutMs, this, [settled, done] {
        if (*settled)
            return;
        *settled = true;
        done(SecretAnswer());
    });
    // Started last, so that a quick finish already finds its handler connected.
    job->start();
}

void ConnectionSettings::readSecret(const QString &key, AnswerHandler done)
{
    auto *job = new QKeychain::ReadPasswordJob(secretService());
    job->setKey(key);
    run(job, std::move(done));
}

// The secret under the account's own entry, or else under the old single entry.
void ConnectionSettings::readOwnOrLegacy(const QString &key, const QString &legacyKey, bool legacy, AnswerHandler done)
{
    // The old entry is asked for only if the store answered and had no own entry. With a store
    // that is not answering, a second question would just cost another 3000 ms.
    readSecret(key, [this, legacyKey, legacy, done](const SecretAnswer &own) {
        if (own.found || !own.reached || !legacy)
            done(own);
        else
            readSecret(legacyKey, done);
    });
}

void ConnectionSettings::writeSecret(const QString &key, const QString &text, AnswerHandler done)
{
    auto *job = new QKeychain::WritePasswordJob(secretService());
    job->setKey(key);
    job->setTextData(text);
    run(job, std::move(done));
}

// One after the other: the store takes its jobs in order anyway.
void ConnectionSettings::deleteSecrets(const QStringList &keys, std::function<void()> done)
{
    if (keys.isEmpty()) {
        done();
        return;
    }
    auto *job = new QKeychain::DeletePasswordJob(secretService());
    job->setKey(keys.first());
    // The answer is ignored, so a failed deletion does not stop the rest. Each key has its own
    // time limit: four keys against a silent store take up to 4 × 3000 = 12000 ms before done is
    // called.
    run(job, [this, rest = keys.mid(1), done](const SecretAnswer &) { deleteSecrets(rest, done); });
}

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

// The plain values are in place on return, the secrets are not. The saved list is read first
// because migrate() may only fill an empty one.
void ConnectionSettings::load()
{
    readSaved();
    if (m_saved.isEmpty())
        migrate();
    const int last = m_settings.value(QLatin1String(lastConnectionKey), 0).toInt();
    if (!m_saved.isEmpty()) {
        // The stored index may be past the end: with two connections saved, 5 becomes 1. The
        // bounds need a non-empty list, hence the check above.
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
    // Asked even with nothing saved, so that the dialog knows whether a password
    // typed now can be kept.
    readSecrets(defaults);
}

// An index outside the list changes nothing, and no secretsRead() follows.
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

// The password and the passphrase are asked for together; secretsRead() comes
// once both have answered (or been given up).
void ConnectionSettings::readSecrets(const SavedConnection &connection)
{
    password.clear();
    keyPassphrase.clear();
    m_readingSecrets = true;
    // From here on the answers of an earlier reading no longer match m_reading and are dropped,
    // without a secretsRead() of their own.
    const quint64 reading = ++m_reading;
    // The count is fixed before the first question is put, so one early answer cannot end a
    // reading that needs two.
    const auto pending = std::make_shared<int>(connection.keyFile.isEmpty() ? 1 : 2);
    const auto settled = [this, reading, pending] {
        if (--*pending == 0)
            finishReading(reading);
    };
    readOwnOrLegacy(secretKey(connection.account()), secretKey(), connection.legacySecrets,
                    [this, connection, reading, settled](const SecretAnswer &answer) {
                        if (reading != m_reading)
                            return;
                        m_secretStoreAvailable = answer.reached;
                        password = answer.text;
                        // For the old connection the store goes first. A password found there
                        // makes the plain value in the settings needless; otherwise that value
                        // fills the password, also when the store did not answer.
                        if (connection.legacySecrets) {
                            if (answer.found)
                                m_settings.remove(QLatin1String(plainPasswordKey));
                            else
                                password = m_settings.value(QLatin1String(plainPasswordKey)).toString();
                        }
                        settled();
                    });
    if (connection.keyFile.isEmpty())
        return;
    readOwnOrLegacy(passphraseSecretKey(connection.account()), passphraseSecretKey(), connection.legacySecrets,
                    [this, reading, settled](const SecretAnswer &answer) {
                        if (reading != m_reading)
                            return;
                        keyPassphrase = answer.text;
                        settled();
                    });
}

void ConnectionSettings::finishReading(quint64 reading)
{
    if (reading != m_reading)
        return;
    m_readingSecrets = false;
    emit secretsRead();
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
    // The account identifies a connection: the same account replaces the saved one, name included,
    // and a new account is appended.
    int index = indexOfAccount(connection.account());
    if (index < 0) {
        m_saved.append(connection);
        index = m_saved.size() - 1;
    } else {
        // The mark is carried over, since afterSecretsWritten() needs it to know that old entries
        // are left to clear.
        connection.legacySecrets = m_saved.at(index).legacySecrets;
        m_saved[index] = connection;
    }
    m_current = index;
    m_settings.setValue(QLatin1String(lastConnectionKey), index);
    writeSaved();

    // A reading still under way would put older secrets over these.
    ++m_reading;
    // The dropped reading sends no secretsRead(), so the flag has to be cleared here.
    m_readingSecrets = false;
    writeSecrets(connection);
}

// Both secrets are given to the store at once, each on its own: a store that is
// slow to answer the first (a keyring unlocked at its first use) still gets the
// second.
void ConnectionSettings::writeSecrets(const SavedConnection &connection)
{
    const QString account = connection.account();
    const auto pending = std::make_shared<int>(2);
    const auto allWritten = std::make_shared<bool>(true);
    const auto settled = [this, connection, pending, allWritten](bool written) {
        *allWritten = *allWritten && written;
        if (--*pending == 0)
            afterSecretsWritten(connection, *allWritten);
    };
    // An empty password is written too. With neither key file nor passphrase, the passphrase entry
    // is deleted instead, which counts as done whatever the store says.
    writeSecret(secretKey(account), password, [settled](const SecretAnswer &answer) { settled(answer.reached); });
    // The passphrase goes only to the secret store, never to the settings.
    if (!connection.keyFile.isEmpty() || !keyPassphrase.isEmpty())
        writeSecret(passphraseSecretKey(account), keyPassphrase,
                    [settled](const SecretAnswer &answer) { settled(answer.reached); });
    else
        deleteSecrets({passphraseSecretKey(account)}, [settled] { settled(true); });
}

// The old single entries go only once the account's own hold the secrets.
void ConnectionSettings::afterSecretsWritten(const SavedConnection &connection, bool written)
{
    m_secretStoreAvailable = written;
    // After a failed write the mark and the old entries stay, so a later save can try again.
    if (!written || !connection.legacySecrets) {
        emit secretsWritten();
        return;
    }
    m_settings.remove(QLatin1String(plainPasswordKey));
    // Looked up again by account: the list may have changed while the store was writing.
    const int index = indexOfAccount(connection.account());
    if (index >= 0)
        m_saved[index].legacySecrets = false;
    // Saved before the old entries are deleted, so a stop in between leaves entries that are no
    // longer read rather than a mark pointing at nothing.
    writeSaved();
    deleteSecrets({secretKey(), passphraseSecretKey()}, [this] { emit secretsWritten(); });
}

void ConnectionSettings::remove(int index)
{
    if (index < 0 || index >= m_saved.size())
        return;
    const SavedConnection connection = m_saved.takeAt(index);
    QStringList secrets{secretKey(connection.account()), passphraseSecretKey(connection.account())};
    if (connection.legacySecrets) {
        m_settings.remove(QLatin1String(plainPasswordKey));
        secrets << secretKey() << passphraseSecretKey();
    }
    // The stored index follows the shift: with 2 stored, removing entry 0, 1 or 2 gives 1, and
    // removing 3 leaves 2. A stored 0 stays.
    const int last = m_settings.value(QLatin1String(lastConnectionKey), 0).toInt();
    if (last >= index && last > 0)
        m_settings.setValue(QLatin1String(lastConnectionKey), last - 1);
    if (m_current == index)
        m_current = -1;
    else if (m_current > index)
        --m_current;
    writeSaved();
    deleteSecrets(secrets, [this] { emit secretsWritten(); });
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
    // writeSaved() stores the size even for an empty list, so a user who removed the last
    // connection does not get the old one back.
    if (m_settings.contains(QLatin1String(connectionsKey) + QLatin1String("/size")))
        return;
    // One of the five keys is enough; with only a host set, port and user become 22 and atsuser.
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
        // An entry without a host is skipped, and the next writeSaved() drops it from the settings
        // too.
        if (!connection.host.isEmpty())
            m_saved.append(connection);
    }
    m_settings.endArray();
}

void ConnectionSettings::writeSaved()
{
    // The plain password is not in this list: it goes once the store is known to hold the secret
    // or its connection is removed.
    for (const char *key : {hostKey, portKey, userKey, keyFileKey})
        m_settings.remove(QLatin1String(key));
    // The array is cleared first, since a shorter list would otherwise leave entries behind, and
    // an entry could keep a keyFile or legacySecrets that is no longer written.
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
