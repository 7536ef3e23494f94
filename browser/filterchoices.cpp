/*
 * Keeps a running minimum of the valid times, and pairs a list for order with a set for quick
 * duplicate checks.
 */
#include "browser/filterchoices.h"

void FilterChoices::add(const QDateTime &when, const QString &numberA, const QString &numberB)
{
    if (when.isValid() && (!m_earliest.isValid() || when < m_earliest))
        m_earliest = when;
    m_numbersA.add(numberA);
    m_numbersB.add(numberB);
}

void FilterChoices::DistinctTexts::add(const QString &text)
{
    if (seen.contains(text))
        return;
    seen.insert(text);
    texts << text;
}
