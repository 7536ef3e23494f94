#include <QtTest>

#include <QFile>
#include <QSettings>

#include <qt5keychain/keychain.h>

#include "login/connectionsettings.h"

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

private:
    static bool keyringExpected() { return qEnvironmentVariableIsEmpty("DARADORIRAV_TEST_NO_KEYRING"); }
    static void deleteSecret();
    static bool writeSecret(const QString &password);
    QString settingsText() const;

    QTemporaryDir m_config;
};

void TestConnectionSettings::initTestCase()
{
    QVERIFY(m_config.isValid());
    QStandardPaths::setTestModeEnabled(false);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Quorix"));
    QCoreApplication::setApplicationName(QStringLiteral("daradorirav"));
}

void TestConnectionSettings::init()
{
    QSettings().clear();
    QSettings().sync();
    deleteSecret();
}

namespace {
// Runs a job on the program's entry of the secret store; true when it succeeded.
bool finish(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setKey(ConnectionSettings::secretKey());
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return job.error() == QKeychain::NoError;
}
} // namespace

void TestConnectionSettings::deleteSecret()
{
    QKeychain::DeletePasswordJob job(ConnectionSettings::secretService());
    finish(job);
}

bool TestConnectionSettings::writeSecret(const QString &password)
{
    QKeychain::WritePasswordJob job(ConnectionSettings::secretService());
    job.setTextData(password);
    return finish(job);
}

QString TestConnectionSettings::settingsText() const
{
    QFile file(QSettings().fileName());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void TestConnectionSettings::emptyStoreGivesDefaults()
{
    QSettings settings;
    ConnectionSettings values(settings);
    values.load();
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
        QSettings settings;
        ConnectionSettings values(settings);
        values.host = QStringLiteral("10.0.0.5");
        values.port = QStringLiteral("022");
        values.user = QStringLiteral("operator");
        values.password = password;
        values.save();
        QCOMPARE(values.secretStoreAvailable(), keyringExpected());
    }
    const QString text = settingsText();
    QVERIFY(!text.contains(QLatin1String("password")));
    QVERIFY(!text.contains(password));
    QVERIFY(!QFile::encodeName(text).toPercentEncoding().contains(password.toUtf8().toPercentEncoding()));

    QSettings settings;
    ConnectionSettings reread(settings);
    reread.load();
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
        values.load();
        values.keyFile = QStringLiteral("/home/operator/.ssh/id_ed25519");
        values.keyPassphrase = passphrase;
        values.save();
    }
    const QString text = settingsText();
    QVERIFY(text.contains(QLatin1String("keyFile")));
    QVERIFY(!text.contains(passphrase));
    QVERIFY(!QFile::encodeName(text).toPercentEncoding().contains(passphrase.toUtf8().toPercentEncoding()));

    QSettings settings;
    ConnectionSettings reread(settings);
    reread.load();
    QCOMPARE(reread.keyFile, QStringLiteral("/home/operator/.ssh/id_ed25519"));
    QCOMPARE(reread.keyPassphrase, keyringExpected() ? passphrase : QString());
    QKeychain::DeletePasswordJob job(ConnectionSettings::secretService());
    job.setAutoDelete(false);
    job.setKey(ConnectionSettings::passphraseSecretKey());
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
}

void TestConnectionSettings::secretStorePasswordWinsOverPlainValue()
{
    if (!keyringExpected())
        QSKIP("needs the secret store");
    QVERIFY(writeSecret(QStringLiteral("from-keyring")));
    QSettings().setValue(QStringLiteral("password"), QStringLiteral("from-settings"));
    QSettings().sync();

    QSettings settings;
    ConnectionSettings values(settings);
    values.load();
    QCOMPARE(values.password, QStringLiteral("from-keyring"));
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
    values.load();
    QCOMPARE(values.password, QStringLiteral("from-settings"));

    // Saving writes nothing in the clear; the plain value stays only while the
    // secret store cannot take the password.
    values.password = QStringLiteral("typed-by-user");
    values.save();
    QVERIFY(!settingsText().contains(QLatin1String("typed-by-user")));
    QCOMPARE(settingsText().contains(QLatin1String("from-settings")), !keyringExpected());
}

QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
