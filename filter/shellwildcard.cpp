#include "filter/shellwildcard.h"

#include <QVector>

namespace {

// Code points as \x{...} so that no character of the pattern can mean anything
// to the regular expression, inside a set or outside it.
QString literal(uint codePoint)
{
    return QStringLiteral("\\x{%1}").arg(codePoint, 0, 16);
}

// Translates the set whose "[" is at pattern[open]; on success returns the
// regular expression and the index just after its "]".
bool translateSet(const QVector<uint> &pattern, int open, QString *regex, int *next)
{
    int i = open + 1;
    const int size = pattern.size();
    bool negated = false;
    if (i < size && (pattern[i] == '!' || pattern[i] == '^')) {
        negated = true;
        ++i;
    }
    QString members;
    // A "]" right after the opening (or the negation) is a member, as in the shell.
    for (bool first = true; i < size && (first || pattern[i] != ']'); first = false) {
        const uint from = pattern[i];
        if (i + 2 < size && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            const uint to = pattern[i + 2];
            // A reversed range holds nothing rather than making the pattern invalid.
            if (from <= to)
                members += literal(from) + QLatin1Char('-') + literal(to);
            i += 3;
        } else {
            members += literal(from);
            ++i;
        }
    }
    if (i >= size)
        return false;
    if (members.isEmpty())
        *regex = negated ? QStringLiteral("[\\s\\S]") : QStringLiteral("(?!)");
    else
        *regex = (negated ? QStringLiteral("[^") : QStringLiteral("[")) + members + QLatin1Char(']');
    *next = i + 1;
    return true;
}

} // namespace

ShellWildcard::ShellWildcard(const QString &pattern)
{
    const QVector<uint> codePoints = pattern.toUcs4();
    QString regex;
    for (int i = 0; i < codePoints.size();) {
        const uint c = codePoints[i];
        if (c == '*') {
            regex += QStringLiteral(".*");
            ++i;
        } else if (c == '?') {
            regex += QLatin1Char('.');
            ++i;
        } else if (c == '[') {
            QString set;
            if (!translateSet(codePoints, i, &set, &i))
                return;
            regex += set;
        } else {
            regex += literal(c);
            ++i;
        }
    }
    m_regex.setPattern(regex);
    m_regex.setPatternOptions(QRegularExpression::CaseInsensitiveOption
                              | QRegularExpression::DotMatchesEverythingOption);
    m_valid = m_regex.isValid();
}

bool ShellWildcard::matchesPartOf(const QString &text) const
{
    return m_valid && m_regex.match(text).hasMatch();
}
