#pragma once

#include <QTableWidgetItem>

// A cell that shows a text and sorts by the number behind it: 100Kb after 20Kb,
// a call of 125 s after one of 20 s. A cell without a number sorts first.
class NumberSortedItem : public QTableWidgetItem
{
public:
    static constexpr int itemType = QTableWidgetItem::UserType + 1;

    NumberSortedItem(const QString &text, qint64 value)
        : QTableWidgetItem(text, itemType)
        , m_value(value)
    {}

    bool operator<(const QTableWidgetItem &other) const override
    {
        if (other.type() != itemType)
            return QTableWidgetItem::operator<(other);
        return m_value < static_cast<const NumberSortedItem &>(other).m_value;
    }

    QTableWidgetItem *clone() const override { return new NumberSortedItem(*this); }

private:
    qint64 m_value;
};
