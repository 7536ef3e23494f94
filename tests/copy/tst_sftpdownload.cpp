#include <QtTest>

#include <libssh2.h>

#include <memory>

#include "ssh/sftpdownload.h"
#include "tests/common/exchangehost.h"
#include "tests/copy/copytesttools.h"

namespace {
const QString root = QStringLiteral("/ATS/VOICE/");

// What a download has sent, kept on the test's thread.
struct Arrivals {
    QMap<int, QByteArray> bytes;
    QList<QPair<int, bool>> ends;
    QVector<qint64> sizes;
    bool statted = false;
};

void watch(SftpDownload *job, QObject *context, Arrivals &arrivals)
{
    QObject::connect(job, &SftpDownload::statted, context, [&arrivals](const QVector<qint64> &sizes) {
        arrivals.sizes = sizes;
        arrivals.statted = true;
    });
    QObject::connect(job, &SftpDownload::received, context,
                     [&arrivals](int index, const QByteArray &piece) { arrivals.bytes[index] += piece; });
    QObject::connect(job, &SftpDownload::fileEnded, context, [&arrivals](int index, bool whole) {
        arrivals.ends.append({index, whole});
    });
}
} // namespace

class TestSftpDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsWithinItsLeadOfTheReceiver();
    void droppedFileGivesWayToTheNext();

private:
    ExchangeHost m_host;
    std::unique_ptr<TestConnection> m_session;
};

void TestSftpDownload::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    m_session = std::make_unique<TestConnection>(m_host);
    QVERIFY(m_session->isConnected());
}

// A receiver that acknowledges nothing gets no more than the lead; once it does,
// the rest comes, whole and in order.
void TestSftpDownload::keepsWithinItsLeadOfTheReceiver()
{
    const QByteArray content = randomBytes(3 * SftpDownload::maxAhead, 1);
    QVERIFY(m_host.addFile(QStringLiteral("lead/a.wav"), content));
    const auto job = SshJob::make<SftpDownload>(QStringList{root + QStringLiteral("lead/a.wav")});
    Arrivals arrivals;
    // Gone before the job and the arrivals: nothing is delivered after the test.
    QObject receiver;
    watch(job.get(), &receiver, arrivals);
    QSignalSpy opened(job.get(), &SftpDownload::opened);
    QSignalSpy finished(job.get(), &SshJob::finished);
    m_session->connection().start(job);

    QTRY_VERIFY(arrivals.statted);
    QCOMPARE(arrivals.sizes, QVector<qint64>{content.size()});
    job->openFile(0);
    QVERIFY(opened.wait(10000));
    QCOMPARE(opened.first().at(1).toLongLong(), qint64(content.size()));
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.bytes[0].size() >= SftpDownload::maxAhead, 30000);
    // Nothing more comes while nothing is acknowledged.
    QTest::qWait(500);
    QVERIFY2(arrivals.bytes[0].size() < SftpDownload::maxAhead + SftpDownload::pieceSize,
             qPrintable(QString::number(arrivals.bytes[0].size())));
    QVERIFY(arrivals.ends.isEmpty());

    job->acknowledge(arrivals.bytes[0].size());
    connect(job.get(), &SftpDownload::received, &receiver,
            [&job](int, const QByteArray &piece) { job->acknowledge(piece.size()); });
    QTRY_VERIFY_WITH_TIMEOUT(!arrivals.ends.isEmpty(), 30000);
    QCOMPARE(arrivals.ends, (QList<QPair<int, bool>>{{0, true}}));
    QVERIFY(arrivals.bytes[0] == content);
    QVERIFY(finished.isEmpty());
    job->cancel();
    QVERIFY(finished.wait(10000));
}

// A file given up part way stops coming; the next one opened comes whole, and
// nothing of the first is sent as the second's.
void TestSftpDownload::droppedFileGivesWayToTheNext()
{
    const QByteArray first = randomBytes(16 * 1024 * 1024, 2);
    const QByteArray second = randomBytes(300000, 3);
    QVERIFY(m_host.addFile(QStringLiteral("drop/a.wav"), first));
    QVERIFY(m_host.addFile(QStringLiteral("drop/b.wav"), second));
    const auto job = SshJob::make<SftpDownload>(
        QStringList{root + QStringLiteral("drop/a.wav"), root + QStringLiteral("drop/b.wav")});
    Arrivals arrivals;
    // Gone before the job and the arrivals: nothing is delivered after the test.
    QObject receiver;
    watch(job.get(), &receiver, arrivals);
    QSignalSpy finished(job.get(), &SshJob::finished);
    // The first file's pieces wait unwritten until it is dropped, so that it cannot
    // have come whole by then however fast the link; what comes after is let go.
    bool dropped = false;
    connect(job.get(), &SftpDownload::received, &receiver, [&job, &dropped](int index, const QByteArray &piece) {
        if (index != 0 || dropped)
            job->acknowledge(piece.size());
    });
    m_session->connection().start(job);

    QTRY_VERIFY(arrivals.statted);
    job->openFile(0);
    QTRY_VERIFY_WITH_TIMEOUT(!arrivals.bytes[0].isEmpty(), 10000);
    dropped = true;
    job->acknowledge(arrivals.bytes[0].size());
    job->dropFile();
    job->openFile(1);
    QTRY_VERIFY_WITH_TIMEOUT(arrivals.ends.contains({1, true}), 30000);
    QVERIFY(arrivals.bytes[1] == second);
    QVERIFY(arrivals.bytes[0].size() < first.size());
    QVERIFY(first.startsWith(arrivals.bytes[0]));
    QVERIFY(!arrivals.ends.contains({0, true}));
    job->cancel();
    QVERIFY(finished.wait(10000));
}

QTEST_MAIN(TestSftpDownload)
#include "tst_sftpdownload.moc"
