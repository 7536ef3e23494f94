/*
 * Checks a read-ahead buffer that works in two steps: fill brings data from the host into the
 * buffer, and take hands it out in pieces. fill is given a length but no offset, so what it brings
 * depends on where the handle stands, and each test opens a handle of its own. The host, the
 * session and the file's content are set up once and shared.
 */
#include <QtTest>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <memory>

#include "app/sshhandles.h"
#include "copy/sftpreadahead.h"
#include "tests/common/exchangehost.h"
#include "tests/copy/copytesttools.h"

class TestSftpReadAhead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(libssh2_init(0) == 0);
        QVERIFY(m_host.start());
        m_session = std::make_unique<TestSession>(m_host);
        QVERIFY(m_session->isConnected());
        m_sftp.reset(libssh2_sftp_init(m_session->session()));
        QVERIFY(m_sftp);
        m_content = randomBytes(3 * 1024 * 1024 + 4321, 1);
        QVERIFY(m_host.addFile(QStringLiteral("r/a.wav"), m_content));
        QVERIFY(m_host.addDirectory(QStringLiteral("r/folder.wav")));
    }
    void cleanupTestCase() { m_sftp.reset(); }

    void piecesRebuildTheFile_data()
    {
        QTest::addColumn<int>("readSize");
        QTest::addColumn<int>("pieceSize");
        QTest::addRow("large reads, small pieces") << SftpReadAhead::defaultReadSize << 2048;
        QTest::addRow("large reads, odd pieces") << SftpReadAhead::defaultReadSize << 7777;
        QTest::addRow("pieces larger than a read") << 65536 << 1000000;
        QTest::addRow("single bytes") << 4096 << 1;
    }
    void piecesRebuildTheFile()
    {
        QFETCH(int, readSize);
        QFETCH(int, pieceSize);
        SftpHandlePtr handle = open(QStringLiteral("/ATS/VOICE/r/a.wav"));
        QVERIFY(handle);
        SftpReadAhead readAhead(readSize);

        QByteArray copy;
        qint64 reads = 0;
        while (copy.size() < m_content.size() && reads < m_content.size()) {
            // Filling only when the buffer is empty makes each fill a real read, so its result can
            // be held against both the bytes left and the read size.
            if (readAhead.buffered() == 0) {
                const qint64 left = m_content.size() - copy.size();
                const qint64 got = readAhead.fill(handle.get(), left);
                QVERIFY2(got > 0, qPrintable(QString::number(got)));
                QVERIFY(got <= qMin<qint64>(left, readSize));
                QCOMPARE(qint64(readAhead.buffered()), got);
                ++reads;
            }
            // take does not wait for a full piece: with reads of 65536 and pieces of 1000000 it
            // gives what is buffered.
            const QByteArray piece = readAhead.take(pieceSize);
            QVERIFY(piece.size() > 0 && piece.size() <= pieceSize);
            copy += piece;
        }
        QCOMPARE(copy.size(), m_content.size());
        QVERIFY(copy == m_content);
        // The length asked for is not zero, so 0 here can only mean the end of the file.
        QCOMPARE(readAhead.fill(handle.get(), 1 << 20), qint64(0));
    }

    void fillKeepsWhatIsBuffered()
    {
        SftpHandlePtr handle = open(QStringLiteral("/ATS/VOICE/r/a.wav"));
        QVERIFY(handle);
        SftpReadAhead readAhead;
        const qint64 got = readAhead.fill(handle.get(), 100000);
        // A read may bring fewer bytes than the 100000 asked for, so the checks below count from
        // what came.
        QVERIFY(got > 10);
        const QByteArray first = readAhead.take(10);
        // With bytes still buffered, fill reports their number and keeps them: had 100000 come,
        // this would be 99990.
        QCOMPARE(readAhead.fill(handle.get(), 100000), got - 10);
        // Asks for ten bytes more than are left; anything added or lost would break the
        // comparison.
        QVERIFY(first + readAhead.take(int(got)) == m_content.left(int(got)));
        // The buffer was just emptied, so clear needs new bytes to drop.
        readAhead.fill(handle.get(), 100000);
        readAhead.clear();
        QCOMPARE(readAhead.buffered(), 0);
        QVERIFY(readAhead.take(100).isEmpty());
    }

    void failedReadIsAnError()
    {
        // The host opens a folder for reading but fails the read.
        SftpHandlePtr handle = open(QStringLiteral("/ATS/VOICE/r/folder.wav"));
        QVERIFY(handle);
        SftpReadAhead readAhead;
        QVERIFY(readAhead.fill(handle.get(), 4096) < 0);
        // After a failure, take must have nothing to hand out as file content.
        QCOMPARE(readAhead.buffered(), 0);
    }

private:
    SftpHandlePtr open(const QString &path)
    {
        const QByteArray bytes = path.toUtf8();
        return SftpHandlePtr(libssh2_sftp_open_ex(m_sftp.get(), bytes.constData(), unsigned(bytes.size()),
                                                  LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    }

    ExchangeHost m_host;
    std::unique_ptr<TestSession> m_session;
    SftpSessionPtr m_sftp;
    QByteArray m_content;
};

QTEST_GUILESS_MAIN(TestSftpReadAhead)
#include "tst_sftpreadahead.moc"
