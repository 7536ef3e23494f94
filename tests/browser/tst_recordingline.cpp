/*
 * Checks the pure text work behind the recordings table: decoding a listing line into a row,
 * parsing the call's date and time, the status bar sentence, carrying a callInfo in a QVariant,
 * and quoting words for a remote shell. Most tests are pairs, with a _data() function supplying
 * rows of input and expected values and its partner running once for each. The date and time
 * parsers are compared with Qt's own rather than with fixed results. Quoting is checked twice,
 * first as text and then by passing the word to a real shell.
 */
#include <QtTest>

#include <QProcess>

#include "browser/callinfo.h"
#include "browser/recordingline.h"
#include "ssh/remotecommand.h"

// Decoding of listing lines, the call record and shell quoting: no host needed.
class TestRecordingLine : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void skipped_data();
    void skipped();
    void sameBaseGivesSameRow();
    void veryLongLine();
    void callDateMatchesQtParser_data();
    void callDateMatchesQtParser();
    void callTimeMatchesQtParser_data();
    void callTimeMatchesQtParser();
    void statusText_data();
    void statusText();
    void callInfoTravelsInVariant();
    void quoted_data();
    void quoted();
    void quotedSurvivesShell_data();
    void quotedSurvivesShell();
};

namespace {
// Builds a line of four parts separated by spaces: size, date, time and file name. The time here,
// 14:07:38, differs on purpose from the 14:05:33 in most of the names, so a decoder that took the
// call time from the wrong place would be caught.
QString line(const QString &size, const QString &name)
{
    return size + QStringLiteral(" 2018-06-22 14:07:38.1234567890 ") + name;
}
} // namespace

// Expected values for lines that give a row. The call's date, time, numbers and duration come from
// the file name, and the size from the first part of the line.
void TestRecordingLine::decode_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("numberA");
    QTest::addColumn<QString>("numberB");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("fileName");

    // The name has a two-digit year, and 18 is read as 2018.
    const QDate june22(2018, 6, 22);
    const QTime call(14, 5, 33);
    // The worked examples.
    QTest::addRow("duration") << line("70000", "18_06_22-14_05_33@125_201_305.wav") << june22 << call << "201"
                              << "305"
                              << "68Kb"
                              << "125"
                              << "18_06_22-14_05_33@125_201_305.wav";
    // The second number from the end may be a word. Without an "@" in the name the duration is
    // "-", and 512 bytes divided by 1024 leaves 0.
    QTest::addRow("conference") << line("512", "18_06_22-09_15_07_conf_305.wav") << june22 << QTime(9, 15, 7) << "conf"
                                << "305"
                                << "0Kb"
                                << "-"
                                << "18_06_22-09_15_07_conf_305.wav";
    // The extension plays no part in decoding. The duration is the 12 after the "@", and 65536 /
    // 1024 gives 64.
    QTest::addRow("tiff") << line("65536", "18_06_23-10_00_00@12_44_234.tiff") << QDate(2018, 6, 23) << QTime(10, 0)
                          << "44"
                          << "234"
                          << "64Kb"
                          << "12"
                          << "18_06_23-10_00_00@12_44_234.tiff";
    // The numbers are counted from the end: 888 and 999 are taken, while the 7 and the 17 in the
    // middle are passed over.
    QTest::addRow("extra fields") << line("1024", "18_06_22-14_05_33_7_17_888_999.wav") << june22 << call << "888"
                                  << "999"
                                  << "1Kb"
                                  << "-"
                                  << "18_06_22-14_05_33_7_17_888_999.wav";

    // Sizes.
    const QString name = QStringLiteral("18_06_22-14_05_33_201_305.wav");
    // Sizes are cut down to whole kilobytes, not rounded: one byte short of 1024 still shows 0Kb.
    QTest::addRow("1023 bytes") << line("1023", name) << june22 << call << "201"
                                << "305"
                                << "0Kb"
                                << "-" << name;
    // The largest signed 32-bit value: 2147483647 / 1024 is just under 2097152, and cutting the
    // fraction gives 2097151.
    QTest::addRow("2^31-1 bytes") << line("2147483647", name) << june22 << call << "201"
                                  << "305"
                                  << "2097151Kb"
                                  << "-" << name;
    // One byte more does not fit a signed 32-bit integer. The size then reads 0Kb, the same as for
    // text that is not a number, and the row is kept.
    QTest::addRow("2^31 bytes") << line("2147483648", name) << june22 << call << "201"
                                << "305"
                                << "0Kb"
                                << "-" << name;
    QTest::addRow("size not a number") << line("12kb", name) << june22 << call << "201"
                                       << "305"
                                       << "0Kb"
                                       << "-" << name;
    // The sign is carried through the division: -2048 / 1024 is -2.
    QTest::addRow("negative size") << line("-2048", name) << june22 << call << "201"
                                   << "305"
                                   << "-2Kb"
                                   << "-" << name;

    // Seconds and duration.
    QTest::addRow("second @") << line("0", "18_06_22-14_05_33@125@9_201_305.wav") << june22 << call << "201"
                              << "305"
                              << "0Kb"
                              << "125"
                              << "18_06_22-14_05_33@125@9_201_305.wav";
    // An "@" with nothing behind it gives an empty duration, unlike a name without "@", which
    // gives "-". In the row before, the text between the first and the second "@" counts.
    QTest::addRow("empty duration") << line("0", "18_06_22-14_05_33@_201_305.wav") << june22 << call << "201"
                                    << "305"
                                    << "0Kb"
                                    << ""
                                    << "18_06_22-14_05_33@_201_305.wav";
    // The third field is split at its dashes into day, hour and more: "22-14-99" gives day 22 and
    // hour 14, and the 99 is ignored.
    QTest::addRow("day-hour-more") << line("0", "18_06_22-14-99_05_33_201_305.wav") << june22 << call << "201"
                                   << "305"
                                   << "0Kb"
                                   << "-"
                                   << "18_06_22-14-99_05_33_201_305.wav";
    // The fewest fields that still give a row: 18, 06, 22-14, 05 and 33. The last two serve twice,
    // as minute and second and also as the two numbers.
    QTest::addRow("five fields") << line("0", "18_06_22-14_05_33.wav") << june22 << call << "05"
                                 << "33"
                                 << "0Kb"
                                 << "-"
                                 << "18_06_22-14_05_33.wav";
    // Without a dot the last field runs to the end of the name.
    QTest::addRow("no extension") << line("0", "18_06_22-14_05_33_201_305") << june22 << call << "201"
                                  << "305"
                                  << "0Kb"
                                  << "-"
                                  << "18_06_22-14_05_33_201_305";
    // The fields end at the first dot. Cutting at the last one would leave "305.wav" as the second
    // number, and not cutting at all would make "1" and "2" the last two fields.
    QTest::addRow("two dots") << line("0", "18_06_22-14_05_33_201_305.wav.1_2") << june22 << call << "201"
                              << "305"
                              << "0Kb"
                              << "-"
                              << "18_06_22-14_05_33_201_305.wav.1_2";

    // Dates and times that do not parse stay invalid; the row is kept.
    QTest::addRow("month 13") << line("0", "18_13_22-14_05_33_201_305.wav") << QDate() << call << "201"
                              << "305"
                              << "0Kb"
                              << "-"
                              << "18_13_22-14_05_33_201_305.wav";
    // Well formed, but no such day exists. The time is parsed separately and stays valid.
    QTest::addRow("February 30") << line("0", "18_02_30-14_05_33_201_305.wav") << QDate() << call << "201"
                                 << "305"
                                 << "0Kb"
                                 << "-"
                                 << "18_02_30-14_05_33_201_305.wav";
    // The reverse case: an hour out of range spoils the time and leaves the date alone.
    QTest::addRow("hour 24") << line("0", "18_06_22-24_05_33_201_305.wav") << june22 << QTime() << "201"
                             << "305"
                             << "0Kb"
                             << "-"
                             << "18_06_22-24_05_33_201_305.wav";
    QTest::addRow("letters") << line("0", "ab_06_22-14_0x_33_201_305.wav") << QDate() << QTime() << "201"
                             << "305"
                             << "0Kb"
                             << "-"
                             << "ab_06_22-14_0x_33_201_305.wav";
    // The month needs both digits; "6" is not taken as "06".
    QTest::addRow("one-digit month") << line("0", "18_6_22-14_05_33_201_305.wav") << QDate() << call << "201"
                                     << "305"
                                     << "0Kb"
                                     << "-"
                                     << "18_6_22-14_05_33_201_305.wav";

    // Spacing and text the host may send.
    QTest::addRow("runs of spaces") << QStringLiteral("  70000   2018-06-22  14:07:38.1   %1  ").arg(name) << june22
                                    << call << "201"
                                    << "305"
                                    << "68Kb"
                                    << "-" << name;
    // The carriage return comes after the dot, so it does not reach the second number, but it
    // stays in the file name, which is kept exactly as received.
    QTest::addRow("carriage return") << line("0", name + QLatin1Char('\r')) << june22 << call << "201"
                                     << "305"
                                     << "0Kb"
                                     << "-" << name + QLatin1Char('\r');
    // U+FFFD is what a text decoder puts in place of bytes it cannot read. Such characters pass
    // into the number and the name unchanged.
    const QString replaced = QStringLiteral("18_06_22-14_05_33_\uFFFD\uFFFD01_305.wav");
    QTest::addRow("undecodable bytes") << line("0", replaced) << june22 << call << QStringLiteral("\uFFFD\uFFFD01")
                                       << "305"
                                       << "0Kb"
                                       << "-" << replaced;
    // Numbers may be any text, Cyrillic letters included, and need not contain digits.
    const QString cyrillic = QStringLiteral("18_06_22-14_05_33@7_Иван01_Пётр.wav");
    QTest::addRow("Cyrillic") << line("2048", cyrillic) << june22 << call << "Иван01"
                              << "Пётр"
                              << "2Kb"
                              << "7" << cyrillic;
}

void TestRecordingLine::decode()
{
    QFETCH(QString, line);
    const std::optional<RecordingRow> row = decodeRecordingLine(line);
    // Must come first: the checks below read through the optional, which is allowed just when it
    // holds a row.
    QVERIFY(row);
    QTEST(row->call.date, "date");
    QTEST(row->call.time, "time");
    QTEST(row->call.numberA, "numberA");
    QTEST(row->call.numberB, "numberB");
    QTEST(row->call.fileName, "fileName");
    QTEST(row->sizeText, "size");
    QTEST(row->duration, "duration");
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    // The combined value is valid when both halves are. For month 13 the time alone is good, and
    // the result is an invalid QDateTime, not one with a made-up date.
    QCOMPARE(row->dateTime(), date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime());
}

// Lines that must give no row. They either do not split into exactly four parts, or have a name
// with fewer than five fields or without a dash between day and hour.
void TestRecordingLine::skipped_data()
{
    QTest::addColumn<QString>("line");
    QTest::addRow("empty") << QString();
    QTest::addRow("spaces only") << QStringLiteral("    ");
    // The time is missing, so although the name is good the line has three parts instead of four.
    QTest::addRow("three parts") << QStringLiteral("70000 2018-06-22 18_06_22-14_05_33_201_305.wav");
    // The space splits the name in two and makes five parts, so the whole line is skipped rather
    // than a shortened name being taken. A word in front of the name does the same in the next
    // row.
    QTest::addRow("space in name") << line("0", "18_06_22-14_05_33_201 305.wav");
    QTest::addRow("space before name") << line("0", "x 18_06_22-14_05_33_201_305.wav");
    // Dashes do not separate fields: without an underscore this is a single field.
    QTest::addRow("one field") << line("0", "18-06-22.wav");
    QTest::addRow("two fields") << line("0", "12_34.wav");
    // 18, 06, 22-14 and 05 are one field short of the minimum, as the seconds are missing.
    QTest::addRow("four fields") << line("0", "18_06_22-14_05.wav");
    // Has eight fields, more than enough, but the third is just "22" and so gives no hour.
    QTest::addRow("no day-hour dash") << line("0", "18_06_22_14_05_33_201_305.wav");
    // Messages from the listing command can turn up among the lines; this one has nine parts.
    QTest::addRow("find warning") << QStringLiteral("find: warning: you have specified the global option -maxdepth");
    // Control characters and stray underscores: five parts, none of them a usable name.
    QTest::addRow("garbage") << QStringLiteral("\x01\x02 \x7f _ _ _");
}

void TestRecordingLine::skipped()
{
    QFETCH(QString, line);
    QVERIFY(!decodeRecordingLine(line));
}

// Two files of one call that differ in extension must agree in all they show, while the file names
// stay distinct so that each can still be found on the host.
void TestRecordingLine::sameBaseGivesSameRow()
{
    const auto wav = decodeRecordingLine(line("4096", "18_06_22-14_05_33@9_201_305.wav"));
    const auto tiff = decodeRecordingLine(line("4096", "18_06_22-14_05_33@9_201_305.tiff"));
    QVERIFY(wav && tiff);
    QCOMPARE(wav->call.date, tiff->call.date);
    QCOMPARE(wav->call.time, tiff->call.time);
    QCOMPARE(wav->call.numberA, tiff->call.numberA);
    QCOMPARE(wav->call.numberB, tiff->call.numberB);
    QCOMPARE(wav->sizeText, tiff->sizeText);
    QCOMPARE(wav->duration, tiff->duration);
    QVERIFY(wav->call.fileName != tiff->call.fileName);
}

void TestRecordingLine::veryLongLine()
{
    // 1 << 20 is 1048576 characters, far longer than a real name, to show that the decoder neither
    // cuts a field short nor has a fixed limit.
    const QString field(1 << 20, QLatin1Char('7'));
    const auto row = decodeRecordingLine(line("1", "18_06_22-14_05_33_" + field + "_305.wav"));
    QVERIFY(row);
    QCOMPARE(row->call.numberA, field);
    // The opposite extreme: over a million separators and no space, so the line is a single part
    // and is refused.
    QVERIFY(!decodeRecordingLine(QString(1 << 20, QLatin1Char('_'))));
}

// Mixes real dates with near misses: a leap day in 2020 and the same day in 2018, month and day 0,
// a sign or a space in place of a digit, other separators and trailing text.
void TestRecordingLine::callDateMatchesQtParser_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : {"2018-06-22", "2020-02-29", "2018-02-29", "2018-02-30", "2018-13-01", "2018-00-10",
                             "2018-06-00", "2018-06-31", "2018-6-22", "2018-06-+2", "0000-01-01", "2099-12-31",
                             "2018-06-22x", "", "20ab-06-22", "2018-06- 2", "2018/06/22", "20-06-22"})
        QTest::addRow("%s", text) << QString::fromLatin1(text);
    // These characters are the digits 2018 in another script. The row does not say whether they
    // count as digits; the parser just has to treat them as Qt does.
    QTest::addRow("Arabic-Indic digits") << QStringLiteral("\u0662\u0660\u0661\u0668-06-22");
}

void TestRecordingLine::callDateMatchesQtParser()
{
    QFETCH(QString, text);
    // Qt works out the expected value at run time. Two invalid dates compare equal, so text that
    // Qt refuses has to be refused here too.
    QCOMPARE(parseCallDate(text), QDate::fromString(text, QStringLiteral("yyyy-MM-dd")));
}

// Covers the last valid second of the day and one step past it in hours, minutes and seconds, then
// missing digits, a sign, a fraction and wrong separators.
void TestRecordingLine::callTimeMatchesQtParser_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : {"14:05:33", "00:00:00", "23:59:59", "24:00:00", "23:60:00", "23:59:60", "1:02:03",
                             "01:02:3", "-1:02:03", "01:02:03.5", "", "ab:cd:ef", "01-02-03", "99:99:99"})
        QTest::addRow("%s", text) << QString::fromLatin1(text);
}

void TestRecordingLine::callTimeMatchesQtParser()
{
    QFETCH(QString, text);
    // As with dates, the rule is agreement with Qt, including on what is refused.
    QCOMPARE(parseCallTime(text), QTime::fromString(text, QStringLiteral("hh:mm:ss")));
}

void TestRecordingLine::statusText_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("numberA");
    QTest::addColumn<QString>("numberB");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("text");

    QTest::addRow("worked example") << QDate(2018, 6, 22) << QTime(14, 5, 33) << "201"
                                    << "305"
                                    << "18_06_22-14_05_33@125_201_305.wav"
                                    << "Номер 201 позвонил 305 в 14:05:33 2018-06-22 числа, файл на диске "
                                       "18_06_22-14_05_33@125_201_305.wav";
    // An invalid date prints as nothing, but the spaces on both sides of it stay, hence the two
    // spaces before the next word.
    QTest::addRow("date did not parse") << QDate() << QTime(9, 0, 1) << "conf"
                                        << "305"
                                        << "x.wav"
                                        << "Номер conf позвонил 305 в 09:00:01  числа, файл на диске x.wav";
    QTest::addRow("time did not parse") << QDate(2018, 6, 22) << QTime() << "1"
                                        << "2"
                                        << "x.wav"
                                        << "Номер 1 позвонил 2 в  2018-06-22 числа, файл на диске x.wav";
    // The values themselves contain text like "%1". They have to be put in together: filling them
    // in one after another would replace markers that came from an earlier value.
    QTest::addRow("placeholders in values") << QDate(2018, 6, 22) << QTime(14, 5, 33) << "%1"
                                            << "%0%4"
                                            << "%2_%3.wav"
                                            << "Номер %1 позвонил %0%4 в 14:05:33 2018-06-22 числа, файл на диске "
                                               "%2_%3.wav";
    // With all five values empty just the fixed words remain, along with the spaces around the
    // gaps.
    QTest::addRow("default record") << QDate() << QTime() << ""
                                    << ""
                                    << ""
                                    << "Номер  позвонил  в   числа, файл на диске ";
}

void TestRecordingLine::statusText()
{
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(QString, numberA);
    QFETCH(QString, numberB);
    QFETCH(QString, fileName);
    // Aggregate initialisation goes by position, so this depends on callInfo declaring its members
    // in this order.
    const callInfo call{date, time, numberA, numberB, fileName};
    QTEST(call.statusText(), "text");
}

void TestRecordingLine::callInfoTravelsInVariant()
{
    // Registration has to come before the lookup by name below, which finds the type just when it
    // is registered under exactly that name.
    const int id = registerCallInfoType();
    QCOMPARE(QMetaType::type("callInfo"), id);
    QCOMPARE(QVariant::fromValue(callInfo()).typeName(), "callInfo");

    const callInfo call{QDate(2018, 6, 22), QTime(14, 5, 33), "201", "305", "a.wav"};
    // A round trip through a variant, as when the record is stored in a table cell. The members
    // are compared one by one, so a failure names the one that was lost.
    const callInfo back = QVariant::fromValue(call).value<callInfo>();
    QCOMPARE(back.date, call.date);
    QCOMPARE(back.time, call.time);
    QCOMPARE(back.numberA, call.numberA);
    QCOMPARE(back.numberB, call.numberB);
    QCOMPARE(back.fileName, call.fileName);

    // A cell holding anything else yields the default record.
    const callInfo other = QVariant(QStringLiteral("a.wav")).value<callInfo>();
    // A string cannot be converted to callInfo, so value() returns a default-constructed record.
    // Code that reads a cell can tell this from a real one by the empty file name.
    QVERIFY(!other.date.isValid());
    QVERIFY(!other.time.isValid());
    QVERIFY(other.numberA.isEmpty() && other.numberB.isEmpty() && other.fileName.isEmpty());
}

// The expected words are shell text inside C++ literals, so a doubled backslash here is a single
// one in the word.
void TestRecordingLine::quoted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::addRow("plain") << "/ATS/VOICE/a/"
                           << "'/ATS/VOICE/a/'";
    // Empty text still needs a pair of quotes; without them the argument would vanish from the
    // command line.
    QTest::addRow("empty") << ""
                           << "''";
    // Nothing can be escaped between single quotes, so the string is closed, a backslashed quote
    // is added, and the string is opened again: a'b becomes 'a'\''b'.
    QTest::addRow("quote") << "a'b"
                           << "'a'\\''b'";
    // Each of the two quotes turns into the same four characters, and the outer pair is still
    // added.
    QTest::addRow("quotes only") << "''"
                                 << "''\\'''\\'''";
    // Between single quotes the shell leaves "$" and backquotes alone, so they need no change.
    QTest::addRow("dollar and backquote") << "$(x)`y`"
                                          << "'$(x)`y`'";
}

void TestRecordingLine::quoted()
{
    QFETCH(QString, text);
    QTEST(RemoteCommand::quoted(text), "word");
}

// Text that a shell would split, expand or run if the quoting let it through. Several rows try to
// create a file named pwned, which would leave visible evidence.
void TestRecordingLine::quotedSurvivesShell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("space") << "a b  c";
    QTest::addRow("quote") << "it's";
    // Contains quotes of its own, meant to close the quoting early so that the middle part runs as
    // a separate command.
    QTest::addRow("escape attempt") << "x'; touch pwned; echo '";
    QTest::addRow("substitution") << "$(touch pwned)";
    QTest::addRow("backquotes") << "`touch pwned`";
    QTest::addRow("semicolon") << "a;touch pwned;b";
    // Unquoted, a line break ends a command just as a semicolon does. The trailing one must also
    // survive to the output.
    QTest::addRow("newline") << "a\ntouch pwned\n";
    QTest::addRow("backslashes") << "a\\'\\\\b\\";
    QTest::addRow("glob") << "*?[a]~";
    QTest::addRow("Cyrillic") << "Записи 2018";
}

// The word reaches a real shell as one unchanged argument.
void TestRecordingLine::quotedSurvivesShell()
{
    QFETCH(QString, text);
    // A new, empty working directory for the shell, so that whatever a stray command creates by
    // relative name can be found afterwards.
    QTemporaryDir dir;
    QProcess shell;
    shell.setWorkingDirectory(dir.path());
    // printf repeats its format for each argument, so the bars count the words: "a b  c" prints as
    // "a b  c|" when it arrives whole, but as "a|b|c|" when it is split.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + RemoteCommand::quoted(text)});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), text + QLatin1Char('|'));
    // The output alone could look right even if something else had run, so the directory is
    // checked to be still empty.
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// No widgets are used here, so a plain QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestRecordingLine)
#include "tst_recordingline.moc"
