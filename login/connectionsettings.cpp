#include "login/connectionsettings.h"

#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace {
const char hostKey[] = "host";
const char portKey[] = "port";
const char userKey[] = "user";
const char plainPasswordKey[] = "password";
const char keyFileKey[] = "keyFile";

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
    loop.exec();
    return timeout.isActive();
}
} // namespace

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

void ConnectionSettings::load()
{
    host = m_settings.value(QLatin1String(hostKey), QStringLiteral("127.0.0.1")).toString();
    port = m_settings.value(QLatin1String(portKey), QStringLiteral("22")).toString();
    user = m_settings.value(QLatin1String(userKey), QStringLiteral("atsuser")).toString();

    QKeychain::ReadPasswordJob job(secretService());
    job.setKey(secretKey());
    const bool finished = runJob(job);
    m_secretStoreAvailable = finished && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
    if (finished && job.error() == QKeychain::NoError) {
        password = job.textData();
        m_settings.remove(QLatin1String(plainPasswordKey));
    } else {
        password = m_settings.value(QLatin1String(plainPasswordKey)).toString();
    }

    keyFile = m_settings.value(QLatin1String(keyFileKey)).toString();
    keyPassphrase.clear();
    if (!keyFile.isEmpty() && m_secretStoreAvailable) {
        QKeychain::ReadPasswordJob passphraseJob(secretService());
        passphraseJob.setKey(passphraseSecretKey());
        if (runJob(passphraseJob) && passphraseJob.error() == QKeychain::NoError)
            keyPassphrase = passphraseJob.textData();
    }
}

void ConnectionSettings::save()
{
    m_settings.setValue(QLatin1String(hostKey), host);
    m_settings.setValue(QLatin1String(portKey), port);
    m_settings.setValue(QLatin1String(userKey), user);
    m_settings.sync();

    QKeychain::WritePasswordJob job(secretService());
    job.setKey(secretKey());
    job.setTextData(password);
    m_secretStoreAvailable = runJob(job) && job.error() == QKeychain::NoError;
    if (m_secretStoreAvailable) {
        m_settings.remove(QLatin1String(plainPasswordKey));
        m_settings.sync();
    }

    // The passphrase goes only to the secret store, never to the settings.
    if (keyFile.isEmpty())
        m_settings.remove(QLatin1String(keyFileKey));
    else
        m_settings.setValue(QLatin1String(keyFileKey), keyFile);
    m_settings.sync();
    if (m_secretStoreAvailable && (!keyFile.isEmpty() || !keyPassphrase.isEmpty())) {
        QKeychain::WritePasswordJob passphraseJob(secretService());
        passphraseJob.setKey(passphraseSecretKey());
        passphraseJob.setTextData(keyPassphrase);
        runJob(passphraseJob);
    }
}
