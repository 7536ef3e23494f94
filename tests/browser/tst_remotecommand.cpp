/*
 * Runs shell commands on the exchange host over SSH and checks what comes back: the lines read,
 * whether a command ran, what was traced on standard output, and the records of a bounded listing.
 * Most cases share the session that initTestCase opens, so a command that damages it shows up in
 * the cases after it. The tests that use up the channels or provoke endless output open
 * connections of their own. Before each case init checks that no marker file was left on the host,
 * which is how text that escaped its quoting and ran is noticed.
 */
#include <QtTest>

#include <libssh2.h>

#include <vector>

#include "ssh/sshhandles.h"
#include "ssh/remotecommand.h"
#include "ssh/remotelisting.h"
#include "ssh/remotename.h"
#include "ssh/sshconnection.h"
#include "tests/browser/hostprobe.h"
#include "tests/common/exchangehost.h"
#include "tests/common/stdoutcapture.h"

// Remote commands on exec channels against the real exchange host.
class TestRemoteCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void outputLongerThanBlocks_data();
    void outputLongerThanBlocks();
    void characterSplitByBlocks_data();
    void characterSplitByBlocks();
    void linesAsPrinted_data();
    void linesAsPrinted();
    void errorStreamDoesNotStall_data();
    void errorStreamDoesNotStall();
    void quotedArgumentArrivesUnchanged_data();
    void quotedArgumentArrivesUnchanged();
    void runWaitsForTheCommand();
    void failureIsTraced_data();
    void failureIsTraced();
    void channelsAreFreed();
    void refusedChannels();
    void listingBoundedWhateverTheHostSends_data();
    void listingBoundedWhateverTheHostSends();

private:
    // Declared before the session, so that it is destroyed after it: members go in reverse order,
    // and the session ends while its host still exists.
    ExchangeHost m_host;
    std::unique_ptr<TestSession> m_session;
};

void TestRemoteCommand::initTestCase()
{
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    // Built here and not with the test object, because the host has to be running before a session
    // can connect to it.
    m_session.reset(new TestSession(m_host));
    QVERIFY(m_session->isConnected());
    // A command that stalls fails the test instead of hanging it.
    m_session->connection().setTimeout(60000);
}

void TestRemoteCommand::init()
{
    // Qt Test calls init before each test function and before each of its data rows, so a marker
    // left by one row fails the next.
    QVERIFY(HostProbe::markers(m_host).isEmpty());
}

void TestRemoteCommand::outputLongerThanBlocks_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addRow("directory blocks") << 1000;
    QTest::addRow("recording blocks") << 5000;
}

void TestRemoteCommand::outputLongerThanBlocks()
{
    QFETCH(int, blockSize);
    // seq prints 588895 bytes here, which no single block of 1000 or 5000 can hold. A failed
    // command becomes an empty list and is caught by the size check.
    const QStringList lines =
        RemoteCommand(m_session->connection(), "seq 1 100000").outputLines(blockSize).value_or(QStringList());
    QCOMPARE(lines.size(), 100000);
    for (int i = 0; i < lines.size(); ++i) {
        // Index i holds i + 1 because seq starts at 1. The first line lost, doubled or cut at a
        // block's edge ends the test with its index.
        if (lines.at(i) != QString::number(i + 1))
            QFAIL(qPrintable(QStringLiteral("line %1 is %2").arg(i).arg(lines.at(i))));
    }
}

void TestRemoteCommand::characterSplitByBlocks_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addRow("directory blocks") << 1000;
    QTest::addRow("recording blocks") << 5000;
}

// The first read ends inside the first two-byte character, and reads of an odd
// size over a run of two-byte characters keep ending inside one.
void TestRemoteCommand::characterSplitByBlocks()
{
    QFETCH(int, blockSize);
    const QString text = QString(blockSize - 2, QLatin1Char('x')) + QString(4000, QChar(0x0416));
    // The text goes in as the argument of %s and not as the format, so printf prints it as it is.
    // The 4000 two-byte characters make 8000 bytes, more than one block of either size.
    const QString command = QStringLiteral("printf '%s\\n' ") + RemoteCommand::quoted(text);
    QCOMPARE(RemoteCommand(m_session->connection(), command).outputLines(blockSize).value_or(QStringList()),
             QStringList{text});
}

void TestRemoteCommand::linesAsPrinted_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("lines");
    QTest::addRow("empty lines dropped") << "printf '\\n\\na\\n\\n\\nb\\n\\n'" << QStringList{"a", "b"};
    QTest::addRow("no final line feed") << "printf 'a\\nb'" << QStringList{"a", "b"};
    // Only the line feed ends a line, so the carriage return stays part of the text.
    QTest::addRow("carriage return kept") << "printf 'a\\r\\nb\\n'" << QStringList{"a\r", "b"};
    // A command that succeeds without printing gives an empty list, which is different from giving
    // no value.
    QTest::addRow("no output") << "true" << QStringList();
    // What a command that failed printed is not its answer.
    QTest::addRow("failing command") << "echo partial; exit 3" << QStringList{"cut"};
    // The shell kills itself and so ends by a signal, without an exit code of its own. That has to
    // count as a failure too, although a line was printed before.
    QTest::addRow("killed command") << "echo partial; kill -9 $$" << QStringList{"cut"};
    // Bytes that are not UTF-8 are kept, as escapes that give the same bytes back.
    QTest::addRow("not UTF-8") << "printf 'ok\\n\\377\\376x\\n'"
                               << QStringList{"ok", remoteNameFromBytes("\xff\xfe"
                                                                        "x")};
    // The line is 200 times the block size the test reads with, so it has to be put together from
    // many reads.
    QTest::addRow("megabyte line") << "head -c 1000000 /dev/zero | tr '\\0' y; echo"
                                   << QStringList{QString(1000000, QLatin1Char('y'))};
    QTest::addRow("Cyrillic command") << "echo 'Запись'" << QStringList{"Запись"};
}

void TestRemoteCommand::linesAsPrinted()
{
    QFETCH(QString, command);
    // The fallback "cut" stands for no value: it keeps a failed command apart from one that
    // printed nothing. QTEST compares with the "lines" column of the current row.
    QTEST(RemoteCommand(m_session->connection(), command).outputLines(5000).value_or(QStringList{"cut"}), "lines");
}

void TestRemoteCommand::errorStreamDoesNotStall_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("lines");
    // If nobody took the error stream, the channel's window could fill up and block head, and the
    // echo after it would never run.
    QTest::addRow("two megabytes, then output") << "head -c 2000000 /dev/zero >&2; echo done" << QStringList{"done"};
    QStringList numbers;
    for (int i = 1; i <= 20; ++i)
        numbers << QString::number(i);
    // Each number follows 200000 bytes of errors, 4000000 in all, so both streams have to be
    // drained in turn and the numbers must keep their order.
    QTest::addRow("interleaved") << "for i in $(seq 20); do head -c 200000 /dev/zero >&2; echo $i; done" << numbers;
}

// Bounded by the session's time-out set in initTestCase: a stall ends the read
// early and the comparison fails.
void TestRemoteCommand::errorStreamDoesNotStall()
{
    QFETCH(QString, command);
    QStringList lines;
    QByteArray traced;
    {
        StdoutCapture trace;
        lines = RemoteCommand(m_session->connection(), command).outputLines(5000).value_or(QStringList{"cut"});
        traced = trace.take();
    }
    // Compared after the capture has ended, since Qt Test's own report goes to standard output as
    // well.
    QTEST(lines, "lines");
    QCOMPARE(traced, QByteArray());
}

void TestRemoteCommand::quotedArgumentArrivesUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("space") << "/ATS/VOICE/a b/";
    QTest::addRow("quote") << "/ATS/VOICE/it's/";
    QTest::addRow("escape attempt") << "x'; touch pwned-escape; echo '";
    QTest::addRow("substitution") << "$(touch pwned-substitution)";
    QTest::addRow("backquotes") << "`touch pwned-backquote`";
    QTest::addRow("semicolon") << "a;touch pwned-semicolon;b";
    QTest::addRow("newline") << "a\ntouch pwned-newline\n";
    // The text is a backslash, a single quote and three backslashes, so it ends with a backslash
    // right before the closing quote.
    QTest::addRow("backslashes") << "\\'\\\\\\";
    QTest::addRow("Cyrillic") << "/ATS/VOICE/Записи/";
}

void TestRemoteCommand::quotedArgumentArrivesUnchanged()
{
    QFETCH(QString, text);
    // Base64 carries line feeds through a reader that splits lines and drops empty ones. With -w0
    // the encoded text is not wrapped, so exactly one line is expected.
    const QString command = QStringLiteral("printf '%s' ") + RemoteCommand::quoted(text) + " | base64 -w0";
    const QStringList lines = RemoteCommand(m_session->connection(), command).outputLines(5000).value_or(QStringList());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(lines.first().toLatin1())), text);
    // The right text coming back is not enough: a command hidden in it could have run without
    // changing the output.
    QCOMPARE(HostProbe::markers(m_host), QStringList());
}

void TestRemoteCommand::runWaitsForTheCommand()
{
    const QString done = m_host.stateDir() + "/home/ran-to-end";
    // The file is touched last, after a second's sleep and output on both streams, so a run that
    // returned early would leave the next check without it.
    QVERIFY(RemoteCommand(m_session->connection(), "sleep 1; echo out; echo err >&2; touch ran-to-end").run());
    QVERIFY(QFile::exists(done));
    QFile::remove(done);
}

void TestRemoteCommand::failureIsTraced_data()
{
    QTest::addColumn<bool>("readOutput");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("trace");
    // Each command goes through both outputLines and run, and the trace has to be the same either
    // way.
    for (bool readOutput : {true, false}) {
        const char *how = readOutput ? "read" : "unread";
        QTest::addRow("%s, success", how) << readOutput << "echo a >&2; true" << QByteArray();
        QTest::addRow("%s, exit 3", how) << readOutput << "echo a; exit 3"
                                         << QByteArray("Команда ssh завершилась с кодом 3: echo a; exit 3\n");
        QTest::addRow("%s, missing folder", how)
            << readOutput << "find '/ATS/VOICE/missing/' -maxdepth 1 -type d"
            << QByteArray("Команда ssh завершилась с кодом 1: find '/ATS/VOICE/missing/' -maxdepth 1 -type d\n");
    }
}

// What the host said went to the dropped error stream; the trace still tells that
// the command failed.
void TestRemoteCommand::failureIsTraced()
{
    QFETCH(bool, readOutput);
    QFETCH(QString, command);
    // Keeps its value when the output is read. For run it has to be true even for "exit 3": the
    // result says that the command ran, not that it succeeded.
    bool started = true;
    QByteArray traced;
    {
        StdoutCapture trace;
        if (readOutput)
            RemoteCommand(m_session->connection(), command).outputLines(1000);
        else
            started = RemoteCommand(m_session->connection(), command).run();
        traced = trace.take();
    }
    QVERIFY(started);
    QTEST(traced, "trace");
}

// The host allows 50 sessions per connection; a channel left open by any path
// would make later commands fail.
void TestRemoteCommand::channelsAreFreed()
{
    // Sixty rounds with two commands each open 120 channels. A leak in just one of the two ways
    // still adds up to 60, above the limit of 50.
    for (int i = 0; i < 60; ++i) {
        QCOMPARE(RemoteCommand(m_session->connection(), "echo " + QString::number(i))
                     .outputLines(1000)
                     .value_or(QStringList()),
                 QStringList{QString::number(i)});
        QVERIFY(RemoteCommand(m_session->connection(), "true").run());
    }
}

void TestRemoteCommand::refusedChannels()
{
    // Take every session the host allows on this connection.
    TestSession session(m_host);
    QVERIFY(session.isConnected());
    std::vector<SshChannelPtr> held = HostProbe::holdAllChannels(session.connection());
    // With nothing held, the refusals expected below would not come about.
    QVERIFY(!held.empty() && held.size() < 100);

    std::optional<QStringList> lines;
    bool started = true;
    QByteArray traced;
    {
        StdoutCapture trace;
        lines = RemoteCommand(session.connection(), "echo listed").outputLines(5000);
        started = RemoteCommand(session.connection(), "touch pwned-refused").run();
        traced = trace.take();
    }
    // A refused channel is no listing, and no failure of the connection.
    QVERIFY(!lines);
    QVERIFY(!started);
    QVERIFY(!session.connection().isBroken());
    // One line for each of the two refused commands; neither adds a line about an exit code.
    QCOMPARE(traced, QByteArray("Ошибка создания канала ssh\nОшибка создания канала ssh\n"));
    QCOMPARE(HostProbe::markers(m_host), QStringList());

    // The session itself is unharmed: with a channel given back, commands run again.
    held.pop_back();
    QCOMPARE(RemoteCommand(session.connection(), "echo listed").outputLines(5000).value_or(QStringList()),
             QStringList{"listed"});
}

void TestRemoteCommand::listingBoundedWhateverTheHostSends_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reason"); // empty: listed whole
    QTest::addRow("lines without end") << "yes 18_06_22-14_05_33_201_305.wav"
                                       << "сервер прислал больше %1 записей";
    QTest::addRow("one endless line") << "tr '\\0' x < /dev/zero"
                                      << "сервер прислал запись длиннее 64 КиБ";
    // Exactly at both bounds: 1000 numbers and one more line make 1001 records, and the last is
    // 65536 characters long, which is 64 KiB. Both limits therefore still admit their own value.
    QTest::addRow("within the bounds") << "seq 1 1000; head -c 65536 /dev/zero | tr '\\0' x; echo"
                                       << "";
}

// A host that prints without end ends the listing with a reason naming the bound;
// the session goes on working.
void TestRemoteCommand::listingBoundedWhateverTheHostSends()
{
    QFETCH(QString, command);
    QFETCH(QString, reason);
    TestConnection connection(m_host);
    QVERIFY(connection.isConnected());
    ListingLimits limits;
    limits.mostRecords = 1001;
    // Runs one listing to its end and returns the reason it failed with, or an empty string when
    // the records arrived. If neither signal comes within 30 seconds, the text "(no end)" fails
    // the comparison.
    const auto run = [&](const QString &text, QStringList *records) {
        auto job = SshJob::make<RemoteListing>(text, QLatin1Char('\n'), limits);
        QString said;
        bool ended = false;
        connect(job.get(), &RemoteListing::listed, this, [&](const QStringList &listed) {
            *records = listed;
            ended = true;
        });
        connect(job.get(), &RemoteListing::failed, this, [&](const QString &why) {
            said = why;
            ended = true;
        });
        connection.connection().start(job);
        // Gives up the test's own reference before waiting, so the job has to stay alive without
        // its caller holding it.
        job.reset();
        return QTest::qWaitFor([&] { return ended; }, 30000) ? said : QStringLiteral("(no end)");
    };
    QStringList records;
    // The number in the message is written by the locale, possibly with a group separator, so the
    // expected text is formatted in the same way. A reason without %1 is taken as it stands.
    QCOMPARE(run(command, &records),
             reason.contains(QLatin1String("%1")) ? reason.arg(QLocale().toString(1001)) : reason);
    if (reason.isEmpty()) {
        QCOMPARE(records.size(), 1001);
        QCOMPARE(records.last().size(), 65536);
    }
    QVERIFY(connection.isConnected());
    QCOMPARE(run(QStringLiteral("echo still here"), &records), QString());
    QCOMPARE(records, QStringList{QStringLiteral("still here")});
}

// No widgets are used, so a plain QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestRemoteCommand)
#include "tst_remotecommand.moc"
