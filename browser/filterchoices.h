#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

// What the filter offers for a table's rows, gathered a row at a time: the earliest
// call and the A and B numbers, each once, in order of first appearance.
class FilterChoices
{
public:
    // A row whose date-time did not decode is left out of the earliest.
    void add(const QDateTime &when, const QString &numberA, const QString &numberB);

    QDateTime earliest() const { return m_earliest; }
    QStringList numbersA() const { return m_numbersA.texts; }
    QStringList numbersB() const { return m_numbersB.texts; }

private:
    struct DistinctTexts {
        QStringList texts;
        QSet<QString> seen;
        void add(const QString &text);
    };

    QDateTime m_earliest;
    DistinctTexts m_numbersA;
    DistinctTexts m_numbersB;
};
