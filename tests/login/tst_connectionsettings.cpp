/*
 * Checks how ConnectionSettings divides a login between the plain settings file and the secret
 * store, mostly by saving through one object and loading through a fresh one. Before each case
 * init() empties both places, so cases pass nothing on to one another. The helpers write and read
 * entries with QKeychain jobs and read the settings file as raw text, taking just the service and
 * key names from the class under test, so a wrong save cannot be hidden by an equally wrong load.
 * keyringExpected() picks the expected outcome: some cases skip without a store, the others expect
 * different values.
 */
#include <QtTest>

#include <QFile>
#include <QSettings>

#include <qt5keychain/keychain.h>

#include "login/connectionsettings.h"
#include "tests/common/secretstorewait.h"

using namespace SecretStoreWait;

// Runs against the real secret store (gnome-keyring on the session bus), or with
// DARADORIRAV_TEST_NO_KEYRING set, with no session bus at all.
class TestConnectionSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void emptyStoreGivesDefaults();
    void saveKeepsPasswordOutOfTheSettings();
    void keyFileSavedPassphraseKeptSecret();
    void secretStorePasswordWinsOverPlainValue();
    void plainValueUsedWhenSecretStoreHasNone();
    void singleConnectionKeptBeforeIsTakenOver();
    void eachConnectionKeepsItsOwnSecrets();

private:
    // A variable that is set but empty counts as unset, so such a run still expects a working
    // store.
    static bool keyringExpected() { return qEnvironmentVariableIsEmpty("DARADORIRAV_TEST_NO_KEYRING"); }
    static void deleteSecret();
    // Without a key this writes the single password entry that belongs to no account.
    static bool writeSecret(const QString &password, const QString &key = ConnectionSettings::secretKey());
    static QString readSecret(const QString &key);
    QString settingsText() const;

    // Lives as long as the test object, and its directory is removed with it.
    QTemporaryDir m_config;
};

// QtTest calls this once, before the first init(); everything here has to be in place before a
// default-constructed QSettings appears.
void TestConnectionSettings::initTestCase()
{
    QVERIFY(m_config.isValid());
    // In test mode QStandardPaths uses a directory of its own and ignores XDG_CONFIG_HOME.
    QStandardPaths::setTestModeEnabled(false);
    // Set before the first QSettings, because Qt works out the user's settings directory once and
    // reuses it; set later, the cases would clear and overwrite the real settings.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorix"));
    QCoreApplication::setApplicationName(QStringLiteral("daradorirav"));
}

// QtTest calls this before each case, so a case that stopped halfway leaves nothing for the next
// one.
void TestConnectionSettings::init()
{
    QSettings().clear();
    // Writes the cleared state to disk, where settingsText() looks.
    QSettings().sync();
    // The secret store outlives the process, so entries of an earlier run have to go too.
    deleteSecret();
}

namespace {
// Runs a job on an entry of the program's in the secret store; true when it succeeded.
bool finish(QKeychain::Job &job, const QString &key = ConnectionSettings::secretKey())
{
    // A QKeychain job deletes itself after finishing unless told otherwise; these jobs are on the
    // caller's stack and are still asked for error() and textData() afterwards.
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Ends the loop after 20 seconds, so a store that does not answer cannot hang the run.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return job.error() == QKeychain::NoError;
}

} // namespace

// Every entry the cases make: the old single ones and those of their accounts.
void TestConnectionSettings::deleteSecret()
{
    QStringList keys = {ConnectionSettings::secretKey(), ConnectionSettings::passphraseSecretKey()};
    // The names follow the account form: port 22 is left out, another port stays as typed (022
    // keeps its zero), and an IPv6 host is put in brackets. A case that saves a further account
    // has to add it here.
    for (const QString &account : {QStringLiteral("atsuser@127.0.0.1"), QStringLiteral("operator@10.0.0.5:022"),
                                   QStringLiteral("operator@pbx.office.local"), QStringLiteral("night@[fe80::1]:2222")})
        keys << ConnectionSettings::secretKey(account) << ConnectionSettings::passphraseSecretKey(account);
    for (const QString &key : keys) {
        QKeychain::DeletePasswordJob job(ConnectionSettings::secretService());
        // The result is ignored, since a missing entry is as good as a deleted one.
        finish(job, key);
    }
}

bool TestConnectionSettings::writeSecret(const QString &password, const QString &key)
{
    QKeychain::WritePasswordJob job(ConnectionSettings::secretService());
    job.setTextData(password);
    return finish(job, key);
}

QString TestConnectionSettings::readSecret(const QString &key)
{
    QKeychain::ReadPasswordJob job(ConnectionSettings::secretService());
    // A failed job and an empty entry both give an empty string, so the cases compare with
    // QString() to see that an entry is gone.
    return finish(job, key) ? job.textData() : QString();
}

QString TestConnectionSettings::settingsText() const
{
    // Reads the file itself, not the values QSettings holds in memory, so changes show up here
    // once they are synced or their QSettings is destroyed.
    QFile file(QSettings().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void TestConnectionSettings::emptyStoreGivesDefaults()
{
    // Both places are empty here, so host, port and user come from the class itself.
    QSettings settings;
    ConnectionSettings values(settings);
    QVERIFY(loaded(values));
    QCOMPARE(values.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(values.port, QStringLiteral("22"));
    QCOMPARE(values.user, QStringLiteral("atsuser"));
    QCOMPARE(values.password, QString());
    QCOMPARE(values.secretStoreAvailable(), keyringExpected());
}

void TestConnectionSettings::saveKeepsPasswordOutOfTheSettings()
{
    const QString password = QStringLiteral("Пароль-7f3a");
    {
        // The block destroys the QSettings at its end, which writes pending values out before the
        // file is read below.
        QSettings settings;
        ConnectionSettings values(settings);
        values.host = QStringLiteral("10.0.0.5");
        // The leading zero shows that the port is kept as text: turned into a number it would come
        // back as 22.
        values.port = QStringLiteral("022");
        values.user = QStringLiteral("operator");
        values.password = password;
        QVERIFY(saved(values));
        QCOMPARE(values.secretStoreAvailable(), keyringExpected());
    }
    const QString text = settingsText();
    // Looks for the key name as well, so even an empty or encoded password entry would be noticed.
    QVERIFY(!text.contains(QLatin1String("password")));
    QVERIFY(!text.contains(password));
    // Repeats the search on UTF-8 bytes: the first letter of the password becomes %D0%9F, while
    // -7f3a stays as it is.
    QVERIFY(!QFile::encodeName(text).toPercentEncoding().contains(password.toUtf8().toPercentEncoding()));

    QSettings settings;
    ConnectionSettings reread(settings);
    QVERIFY(loaded(reread));
    QCOMPARE(reread.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(reread.port, QStringLiteral("022"));
    QCOMPARE(reread.user, QStringLiteral("operator"));
    // Without a secret store the password is not kept anywhere.
    QCOMPARE(reread.password, keyringExpected() ? password : QString());
}

// The key file is a setting; its passphrase goes where the password goes.
void TestConnectionSettings::keyFileSavedPassphraseKeptSecret()
{
    const QString passphrase = QStringLiteral("фраза-9c1e");
    {
        QSettings settings;
        ConnectionSettings values(settings);
        QVERIFY(loaded(values));
        values.keyFile = QStringLiteral("/home/operator/.ssh/id_ed25519");
        values.keyPassphrase = passphrase;
        QVERIFY(saved(values));
    }
    const QString text = settingsText();
    QVERIFY(text.contains(QLatin1String("keyFile")));
    QVERIFY(!text.contains(passphrase));
    QVERIFY(!QFile::encodeName(text).toPercentEncoding().contains(passphrase.toUtf8().toPercentEncoding()));

    QSettings settings;
    ConnectionSettings reread(settings);
    QVERIFY(loaded(reread));
    QCOMPARE(reread.keyFile, QStringLiteral("/home/operator/.ssh/id_ed25519"));
    QCOMPARE(reread.keyPassphrase, keyringExpected() ? passphrase : QString());
}

void TestConnectionSettings::secretStorePasswordWinsOverPlainValue()
{
    if (!keyringExpected())
        QSKIP("needs the secret store");
    QVERIFY(writeSecret(QStringLiteral("from-keyring")));
    // Both places now hold a password, with different texts that tell which one was taken.
    QSettings().setValue(QStringLiteral("password"), QStringLiteral("from-settings"));
    QSettings().sync();

    QSettings settings;
    ConnectionSettings values(settings);
    QVERIFY(loaded(values));
    QCOMPARE(values.password, QStringLiteral("from-keyring"));
    // Loading alone, without a save, drops the plain copy; the sync brings that removal into the
    // file.
    settings.sync();
    // Once the secret store holds the password the plain copy goes.
    QVERIFY(!settingsText().contains(QLatin1String("from-settings")));
}

void TestConnectionSettings::plainValueUsedWhenSecretStoreHasNone()
{
    QSettings().setValue(QStringLiteral("password"), QStringLiteral("from-settings"));
    QSettings().sync();
    QSettings settings;
    ConnectionSettings values(settings);
    QVERIFY(loaded(values));
    QCOMPARE(values.password, QStringLiteral("from-settings"));

    // Saving writes nothing in the clear; the plain value stays only while the
    // secret store cannot take the password.
    values.password = QStringLiteral("typed-by-user");
    QVERIFY(saved(values));
    QVERIFY(!settingsText().contains(QLatin1String("typed-by-user")));
    // With a store this expects false, as the save has put the password there; without one it
    // expects true, as the plain value is the sole copy left.
    QCOMPARE(settingsText().contains(QLatin1String("from-settings")), !keyringExpected());
}

// What the program kept before it knew several connections: one host, port, user
// and key file in the settings, one password and passphrase entry. Reading it
// writes nothing; the first save moves it into the connection's own entries.
void TestConnectionSettings::singleConnectionKeptBeforeIsTakenOver()
{
    if (!keyringExpected())
        QSKIP("needs the secret store");
    {
        QSettings old;
        old.setValue(QStringLiteral("host"), QStringLiteral("10.0.0.5"));
        old.setValue(QStringLiteral("port"), QStringLiteral("022"));
        old.setValue(QStringLiteral("user"), QStringLiteral("operator"));
        old.setValue(QStringLiteral("keyFile"), QStringLiteral("/home/operator/.ssh/id_ed25519"));
    }
    QVERIFY(writeSecret(QStringLiteral("old-password")));
    QVERIFY(writeSecret(QStringLiteral("old-phrase"), ConnectionSettings::passphraseSecretKey()));
    // Taken after the block above has written its values out, to be compared with the whole file
    // after loading.
    const QString before = settingsText();

    QSettings settings;
    ConnectionSettings values(settings);
    QVERIFY(loaded(values));
    // The single connection already shows up as a list of one, selected, before anything is saved;
    // having no name, it is shown by its account.
    QCOMPARE(values.saved().size(), 1);
    QCOMPARE(values.current(), 0);
    QCOMPARE(values.saved().first().shownName(), QStringLiteral("operator@10.0.0.5:022"));
    QCOMPARE(values.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(values.port, QStringLiteral("022"));
    QCOMPARE(values.user, QStringLiteral("operator"));
    QCOMPARE(values.password, QStringLiteral("old-password"));
    QCOMPARE(values.keyPassphrase, QStringLiteral("old-phrase"));
    settings.sync();
    QCOMPARE(settingsText(), before);

    QVERIFY(saved(values));
    const QString account = QStringLiteral("operator@10.0.0.5:022");
    // Read straight from the store: the secrets have to be under the account's keys and gone from
    // the two single ones.
    QCOMPARE(readSecret(ConnectionSettings::secretKey(account)), QStringLiteral("old-password"));
    QCOMPARE(readSecret(ConnectionSettings::passphraseSecretKey(account)), QStringLiteral("old-phrase"));
    QCOMPARE(readSecret(ConnectionSettings::secretKey()), QString());
    QCOMPARE(readSecret(ConnectionSettings::passphraseSecretKey()), QString());

    QSettings again;
    ConnectionSettings reread(again);
    QVERIFY(loaded(reread));
    QCOMPARE(reread.saved().size(), 1);
    QCOMPARE(reread.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(reread.password, QStringLiteral("old-password"));
    QCOMPARE(reread.keyFile, QStringLiteral("/home/operator/.ssh/id_ed25519"));
    QCOMPARE(reread.keyPassphrase, QStringLiteral("old-phrase"));
}

// Two exchanges: each keeps its password; the last used comes first; forgetting
// one takes its password along and leaves the other as it was.
void TestConnectionSettings::eachConnectionKeepsItsOwnSecrets()
{
    if (!keyringExpected())
        QSKIP("needs the secret store");
    {
        QSettings settings;
        ConnectionSettings values(settings);
        QVERIFY(loaded(values));
        values.name = QStringLiteral("Офис на Ленина");
        values.host = QStringLiteral("pbx.office.local");
        values.port = QStringLiteral("22");
        values.user = QStringLiteral("operator");
        values.password = QStringLiteral("first-secret");
        QVERIFY(saved(values));
        // The same object now saves a different account, which has to add a connection and not
        // overwrite the first.
        values.name = QString();
        values.host = QStringLiteral("fe80::1");
        values.port = QStringLiteral("2222");
        values.user = QStringLiteral("night");
        values.password = QStringLiteral("second-secret");
        QVERIFY(saved(values));
    }
    QSettings settings;
    ConnectionSettings values(settings);
    QVERIFY(loaded(values));
    QCOMPARE(values.saved().size(), 2);
    // The list keeps the order of saving, and current() points at the connection saved last.
    QCOMPARE(values.current(), 1);
    QCOMPARE(values.saved().at(1).shownName(), QStringLiteral("night@[fe80::1]:2222"));
    QCOMPARE(values.password, QStringLiteral("second-secret"));
    QVERIFY(chosen(values, 0));
    QCOMPARE(values.name, QStringLiteral("Офис на Ленина"));
    QCOMPARE(values.host, QStringLiteral("pbx.office.local"));
    QCOMPARE(values.password, QStringLiteral("first-secret"));

    // Chosen twice before the store answered: only the second choice's secrets come.
    {
        QSignalSpy read(&values, &ConnectionSettings::secretsRead);
        // No event loop runs between the two calls, so the first request is still open when the
        // second replaces it.
        values.choose(1);
        values.choose(0);
        QVERIFY(read.wait(10000));
        QCOMPARE(read.count(), 1);
        QCOMPARE(values.host, QStringLiteral("pbx.office.local"));
        QCOMPARE(values.password, QStringLiteral("first-secret"));
    }

    // The same account saved again is the same connection, with the new password.
    values.password = QStringLiteral("first-secret-2");
    // Index 0 is chosen at this point and its host, port and user are unchanged, so the size stays
    // 2.
    QVERIFY(saved(values));
    QCOMPARE(values.saved().size(), 2);

    QVERIFY(removed(values, 1));
    // Asks the store directly, because a connection gone from the list could still have left its
    // password behind.
    QCOMPARE(readSecret(ConnectionSettings::secretKey(QStringLiteral("night@[fe80::1]:2222"))), QString());
    QSettings again;
    ConnectionSettings reread(again);
    QVERIFY(loaded(reread));
    QCOMPARE(reread.saved().size(), 1);
    QCOMPARE(reread.host, QStringLiteral("pbx.office.local"));
    QCOMPARE(reread.password, QStringLiteral("first-secret-2"));
}

// The cases need an event loop but no widgets, so a QCoreApplication is enough and no display is
// required.
QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
