/*
 * Checks reads of a remote file through a local window, against a host the test starts itself, by
 * comparing what arrives with generated bytes. Host, session and SFTP channel are set up once and
 * shared, while each test opens its own handle. Fetches and seeks are counted beside the content,
 * so a reader that returns the right bytes with needless round trips fails too.
 */
#include <QtTest>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <memory>

#include "ssh/sshhandles.h"
#include "ssh/remotefilewindow.h"
#include "tests/common/exchangehost.h"
#include "tests/copy/copytesttools.h"

class TestRemoteFileWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(libssh2_init(0) == 0);
        QVERIFY(m_host.start());
        m_session = std::make_unique<TestSession>(m_host);
        QVERIFY(m_session->isConnected());
        SshSession &session = m_session->connection();
        m_sftp = session.own(session.call([&] { return libssh2_sftp_init(session.session()); }));
        QVERIFY(m_sftp);
        // 3150049 bytes, a multiple of none of the window sizes in the rows below, so full windows
        // alone cannot cover the file.
        m_content = randomBytes(3 * 1024 * 1024 + 4321, 1);
        QVERIFY(m_host.addFile(QStringLiteral("r/a.wav"), m_content));
        QVERIFY(m_host.addDirectory(QStringLiteral("r/folder.wav")));
    }
    void cleanupTestCase() { m_sftp.reset(); }

    // readSome, as the copy uses it: each call waits for the host at most once.
    void piecesRebuildTheFile_data()
    {
        QTest::addColumn<int>("windowSize");
        QTest::addColumn<int>("pieceSize");
        QTest::addRow("large reads, small pieces") << 1024 * 1024 << 2048;
        QTest::addRow("large reads, odd pieces") << 1024 * 1024 << 7777;
        QTest::addRow("pieces larger than a read") << 65536 << 1000000;
        QTest::addRow("single bytes") << 4096 << 1;
    }
    void piecesRebuildTheFile()
    {
        QFETCH(int, windowSize);
        QFETCH(int, pieceSize);
        SftpHandlePtr handle = open(QStringLiteral("/ATS/VOICE/r/a.wav"));
        QVERIFY(handle);
        RemoteFileWindow reader(windowSize);
        reader.reset(handle.get(), &m_session->connection());

        QByteArray copy;
        QByteArray piece(pieceSize, Qt::Uninitialized);
        // Every call must bring at least one byte, so one call per byte is enough even for the
        // slowest row, and the loop stays finite.
        for (int calls = 0; copy.size() < m_content.size() && calls < m_content.size(); ++calls) {
            const int fetchesBefore = reader.fetchCount();
            const qint64 got = reader.readSome(copy.size(), piece.data(), pieceSize);
            QVERIFY2(got > 0, qPrintable(QString::number(got)));
            // With 1000000 bytes asked and a window of 65536, one call may return 65536 at most.
            QVERIFY(got <= qMin(pieceSize, windowSize));
            QVERIFY(reader.fetchCount() - fetchesBefore <= 1);
            copy.append(piece.constData(), int(got));
        }
        QVERIFY(copy == m_content);
        QCOMPARE(reader.readSome(copy.size(), piece.data(), pieceSize), qint64(0));
        // A new handle stands at offset 0 and each request begins where the last ended, so no seek
        // is due.
        QCOMPARE(reader.seekCount(), 0);
    }

    void readFillsWholeRequests()
    {
        SftpHandlePtr handle = open(QStringLiteral("/ATS/VOICE/r/a.wav"));
        QVERIFY(handle);
        RemoteFileWindow reader(65536);
        reader.reset(handle.get(), &m_session->connection());
        QByteArray block(200000, Qt::Uninitialized);
        // 200000 bytes need at least four fetches of 65536; read has to join them, where readSome
        // may stop early.
        QCOMPARE(reader.read(1000, block.data(), block.size()), qint64(block.size()));
        QVERIFY(block == m_content.mid(1000, block.size()));
        // A jump back is served by one seek.
        QCOMPARE(reader.read(10, block.data(), 100), qint64(100));
        QVERIFY(block.left(100) == m_content.mid(10, 100));
        // The first seek took the new handle from 0 to 1000, the second went back to 10.
        QCOMPARE(reader.seekCount(), 2);
        // Reads across the end stop there.
        const qint64 tail = 500;
        QCOMPARE(reader.read(m_content.size() - tail, block.data(), block.size()), tail);
    }

    void failedReadIsAnError()
    {
        // The host opens a folder for reading but fails the read.
        SftpHandlePtr handle = open(QStringLiteral("/ATS/VOICE/r/folder.wav"));
        QVERIFY(handle);
        RemoteFileWindow reader;
        reader.reset(handle.get(), &m_session->connection());
        char byte;
        // The error must differ from 0, which means the end of the file, and a repeated attempt
        // must not turn it into one.
        QCOMPARE(reader.readSome(0, &byte, 1), qint64(-1));
        QCOMPARE(reader.read(0, &byte, 1), qint64(-1));
    }

private:
    SftpHandlePtr open(const QString &path)
    {
        const QByteArray bytes = path.toUtf8();
        SshSession &session = m_session->connection();
        return session.own(session.call([&] {
            return libssh2_sftp_open_ex(m_sftp.get(), bytes.constData(), unsigned(bytes.size()), LIBSSH2_FXF_READ, 0,
                                        LIBSSH2_SFTP_OPENFILE);
        }));
    }

    // Members are destroyed in reverse order, so the session goes before the host it talks to.
    ExchangeHost m_host;
    std::unique_ptr<TestSession> m_session;
    SftpSessionPtr m_sftp;
    QByteArray m_content;
};

QTEST_GUILESS_MAIN(TestRemoteFileWindow)
#include "tst_remotefilewindow.moc"
