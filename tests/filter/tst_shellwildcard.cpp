/*
 * Checks ShellWildcard, which looks for a shell-style pattern anywhere in a text, ignoring case.
 * The main table pairs patterns with texts; its rows cover *, ?, bracket sets and characters that
 * are special in a regular expression but must stand for themselves here. A second table covers
 * isValid(), where an unclosed bracket is the invalid case, and a last test covers a reversed
 * range, which is valid but empty. An invalid pattern matches nothing, not even its own text.
 */
#include <QtTest>

#include "filter/shellwildcard.h"

class TestShellWildcard : public QObject
{
    Q_OBJECT

private slots:
    void matchesPartOf_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");

        QTest::addRow("12 in 312") << "12"
                                   << "312" << true;
        QTest::addRow("12 in 120") << "12"
                                   << "120" << true;
        QTest::addRow("12 not in 21") << "12"
                                      << "21" << false;
        // An empty pattern is part of any text, so an empty filter restricts nothing.
        QTest::addRow("empty pattern, empty text") << ""
                                                   << "" << true;
        QTest::addRow("empty pattern, any text") << ""
                                                 << "305" << true;

        QTest::addRow("1*9 adjacent") << "1*9"
                                      << "19" << true;
        // * may span any run, even none: in 51239 the 1 is followed by 23 and then 9, while the
        // leading 5 is simply outside the match.
        QTest::addRow("1*9 apart") << "1*9"
                                   << "51239" << true;
        QTest::addRow("1*9 wrong order") << "1*9"
                                         << "91" << false;
        QTest::addRow("1*9 no 1") << "1*9"
                                  << "29" << false;

        QTest::addRow("? one character") << "?"
                                         << "5" << true;
        // The pattern may match any part, so ? asks for at least one character, not exactly one.
        QTest::addRow("? longer text") << "?"
                                       << "201" << true;
        QTest::addRow("? empty text") << "?"
                                      << "" << false;
        QTest::addRow("2?1") << "2?1"
                             << "201" << true;
        QTest::addRow("2?1 needs one character") << "2?1"
                                                 << "21" << false;
        QTest::addRow("* empty text") << "*"
                                      << "" << true;
        QTest::addRow("* any text") << "*"
                                    << "conf" << true;

        QTest::addRow("[12]5 first") << "[12]5"
                                     << "15" << true;
        QTest::addRow("[12]5 second") << "[12]5"
                                      << "25" << true;
        QTest::addRow("[12]5 inside") << "[12]5"
                                      << "4251" << true;
        QTest::addRow("[12]5 other") << "[12]5"
                                     << "35" << false;
        // Brackets form a set and do not match themselves: the 5 in this text follows ], which is
        // neither 1 nor 2.
        QTest::addRow("[12]5 bracket text") << "[12]5"
                                            << "[12]5" << false;
        QTest::addRow("range") << "[0-3]5"
                               << "25" << true;
        QTest::addRow("range outside") << "[0-3]5"
                                       << "45" << false;
        QTest::addRow("negated set") << "[!2]5"
                                     << "35" << true;
        QTest::addRow("negated set excludes") << "[!2]5"
                                              << "25" << false;
        // A ] right after [ belongs to the set, and the second ] closes it.
        QTest::addRow("] first is a member") << "[]]"
                                             << "a]" << true;
        // The pattern is [.\] once C++ has read the literal: the backslash is a member and does
        // not escape the ].
        QTest::addRow("set with regex characters") << "[.\\]"
                                                   << "\\" << true;
        QTest::addRow("set with regex characters excludes") << "[.\\]"
                                                            << "1" << false;

        // Without a closing bracket there is no fallback to plain text: even the identical text is
        // refused.
        QTest::addRow("unclosed [") << "["
                                    << "[" << false;
        QTest::addRow("unclosed [ after text") << "12["
                                               << "12[" << false;
        QTest::addRow("unclosed set") << "[12"
                                      << "12" << false;
        // The * alone would accept an empty text, so the false comes from the unclosed bracket.
        QTest::addRow("unclosed [ with *") << "*["
                                           << "" << false;

        QTest::addRow("letters ignore case") << "CONF"
                                             << "conf" << true;
        QTest::addRow("letters ignore case, pattern lower") << "conf"
                                                            << "Conf" << true;
        // Case folding has to reach beyond ASCII.
        QTest::addRow("cyrillic ignores case") << "КОНФ"
                                               << "конф" << true;
        QTest::addRow("set ignores case") << "[C]onf"
                                          << "conf" << true;

        QTest::addRow(". is a dot") << "1.5"
                                    << "1.5" << true;
        // As a regular expression 1.5 would match 125, and 1+ would match 11; these rows catch a
        // character passed on unescaped.
        QTest::addRow(". is not any character") << "1.5"
                                                << "125" << false;
        QTest::addRow("+ is a plus") << "1+"
                                     << "1+" << true;
        QTest::addRow("+ repeats nothing") << "1+"
                                           << "11" << false;
        QTest::addRow("backslash is a backslash") << "\\d"
                                                  << "\\d" << true;
        QTest::addRow("backslash escapes nothing") << "\\d"
                                                   << "5" << false;
        QTest::addRow("backslash before *") << "\\*"
                                            << "\\x" << true;
        QTest::addRow("parenthesis") << "(1"
                                     << "(1" << true;
        QTest::addRow("caret and dollar") << "^1$"
                                          << "^1$" << true;
        // As an anchor ^ would let 1 match; as a plain character it is missing from the text.
        QTest::addRow("caret is not an anchor") << "^1"
                                                << "1" << false;
    }

    void matchesPartOf()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(ShellWildcard(pattern).matchesPartOf(text), matches);
    }

    void validity_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("valid");
        QTest::addRow("empty") << "" << true;
        QTest::addRow("plain") << "12" << true;
        QTest::addRow("closed set") << "[12]" << true;
        QTest::addRow("lone ]") << "1]" << true;
        // Valid although it holds no character; reversedRangeHoldsNothing() checks what it
        // matches.
        QTest::addRow("reversed range") << "[9-0]" << true;
        QTest::addRow("unclosed") << "[12" << false;
        QTest::addRow("only [") << "[" << false;
        // The ] after [! is a member, so nothing closes the set.
        QTest::addRow("negated, unclosed") << "[!]" << false;
    }

    void validity()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, valid);
        QCOMPARE(ShellWildcard(pattern).isValid(), valid);
    }

    void reversedRangeHoldsNothing()
    {
        const ShellWildcard wildcard(QStringLiteral("[9-0]"));
        QVERIFY(!wildcard.matchesPartOf(QStringLiteral("5")));
        QVERIFY(!wildcard.matchesPartOf(QStringLiteral("0")));
        // The negation of an empty set holds every character, so 5 matches.
        QVERIFY(ShellWildcard(QStringLiteral("[!9-0]")).matchesPartOf(QStringLiteral("5")));
    }
};

QTEST_GUILESS_MAIN(TestShellWildcard)
#include "tst_shellwildcard.moc"
