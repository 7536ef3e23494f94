#pragma once

#include <QRegularExpression>
#include <QString>

// A shell-style wildcard: "*" is any run of characters, "?" any one character,
// "[...]" one character of a set ("!" or "^" first negates it, "a-z" is a range).
// Everything else is literal; there is no escape character. Letters compare
// case-insensitively and the pattern may match any part of a text.
class ShellWildcard
{
public:
    explicit ShellWildcard(const QString &pattern);

    // False for a pattern with an unclosed "["; such a pattern matches nothing.
    bool isValid() const { return m_valid; }
    bool matchesPartOf(const QString &text) const;

private:
    QRegularExpression m_regex;
    bool m_valid = false;
};
