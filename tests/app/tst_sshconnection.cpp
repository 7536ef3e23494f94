#include <QtTest>

#include <libssh2.h>

#include "tests/common/exchangehost.h"

class TestSshConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(libssh2_init(0) == 0);
        QVERIFY(m_host.start());
    }

    void loginSucceeds()
    {
        TestSession session(m_host);
        QVERIFY(session.isConnected());
        QVERIFY(libssh2_userauth_authenticated(session.session()));
    }

private:
    ExchangeHost m_host;
};

QTEST_GUILESS_MAIN(TestSshConnection)
#include "tst_sshconnection.moc"
