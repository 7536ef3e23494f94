#include "browser/windowlayout.h"
#include "ui_qtdaradorirav.h"

#include <QCoreApplication>
#include <QEvent>
#include <QProgressBar>
#include <QTimer>

namespace {
// The texts as the window shows them in each state (playback.cpp, filtering.cpp).
QString windowText(const char *text)
{
    return QCoreApplication::translate("QTDaraDorirav", text);
}

// The digit that is widest in the widget's font.
QChar widestDigit(const QWidget *widget)
{
    const QFontMetrics metrics = widget->fontMetrics();
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    return widest;
}

// The widest size hint the widget has with any of the texts; it keeps its own.
template <class TextWidget> int widestHint(TextWidget *widget, const QStringList &texts)
{
    const QString shown = widget->text();
    int widest = 0;
    for (const QString &text : texts) {
        widget->setText(text);
        widest = qMax(widest, widget->sizeHint().width());
    }
    widget->setText(shown);
    return widest;
}

// The filter summary at its widest: every count of six widest digits.
QString widestFilterSummary(const QLabel *label)
{
    const QString count(6, widestDigit(label));
    return windowText("Показано %1 из %2").arg(count, count);
}

// No word of the text may be cut: the widest one with the label's frame.
int widestWord(const QLabel *label, const QString &text)
{
    int widest = 0;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = qMax(widest, label->fontMetrics().horizontalAdvance(word));
    const QMargins margins = label->contentsMargins();
    return widest + margins.left() + margins.right() + 2 * label->margin();
}

// The height the word-wrapped label needs for the text at the width.
int heightFor(QLabel *label, const QString &text, int width)
{
    const QString shown = label->text();
    label->setText(text);
    const int height = label->heightForWidth(width);
    label->setText(shown);
    return height;
}
} // namespace

WindowLayout::WindowLayout(Ui::QTDaraDorirav *ui, QMainWindow *window)
    : QObject(window)
    , m_ui(ui)
    , m_window(window)
    , m_treeLeastWidth(ui->treeView->minimumWidth())
{
    reserveRoomWhileHidden(ui->filterSummaryLabel);
    reserveRoomWhileHidden(window->statusBar()->findChild<QProgressBar *>());
    reserveRoomWhileHidden(window->findChild<QWidget *>(QStringLiteral("cancelWorkButton")));
    fitAll();
    window->installEventFilter(this);
}

bool WindowLayout::eventFilter(QObject *watched, QEvent *event)
{
    // The children take the new font after the window hears of it: measure once
    // they all have.
    const bool remeasure = event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange;
    if (watched == m_window && remeasure && !m_fitDue) {
        m_fitDue = true;
        QTimer::singleShot(0, this, [this] {
            m_fitDue = false;
            fitAll();
        });
    }
    return QObject::eventFilter(watched, event);
}

void WindowLayout::reserveRoomWhileHidden(QWidget *widget)
{
    if (!widget)
        return;
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

void WindowLayout::fitAll()
{
    fitButtonColumn();
    fitPlayerBar();
    fitLocalTree();
}

// One width for the whole column, so that a button's new text neither widens it
// nor leaves it narrower than its neighbours; the summary under the filter button
// has the room of its longest text from the start.
void WindowLayout::fitButtonColumn()
{
    QLabel *summary = m_ui->filterSummaryLabel;
    // The summary's bold face comes with its style sheet.
    summary->ensurePolished();
    const QString longestSummary = widestFilterSummary(summary);
    int width = widestWord(summary, longestSummary);
    QList<QPushButton *> column;
    for (int i = 0; i < m_ui->verticalLayout->count(); ++i) {
        auto *button = qobject_cast<QPushButton *>(m_ui->verticalLayout->itemAt(i)->widget());
        if (!button)
            continue;
        QStringList texts{button->text()};
        if (button == m_ui->playButton)
            texts = QStringList{windowText("Проиграть"), windowText("Остановить")};
        width = qMax(width, widestHint(button, texts));
        column << button;
    }
    for (QPushButton *button : column)
        button->setFixedWidth(width);
    summary->setFixedSize(width, heightFor(summary, longestSummary, width));
}

void WindowLayout::fitPlayerBar()
{
    m_ui->pauseButton->setFixedWidth(widestHint(m_ui->pauseButton, {windowText("Пауза"), windowText("Продолжить")}));
    // Position and length up to 99 hours each.
    const QChar digit = widestDigit(m_ui->positionLabel);
    const QString time = QStringLiteral("%1:%1:%1").arg(QString(2, digit));
    m_ui->positionLabel->setFixedWidth(widestHint(m_ui->positionLabel, {QStringLiteral("%1 / %1").arg(time)}));
}

// Room for a folder's name however large the font.
void WindowLayout::fitLocalTree()
{
    QTreeView *tree = m_ui->treeView;
    tree->setMinimumWidth(qMax(m_treeLeastWidth, 20 * tree->fontMetrics().averageCharWidth()));
}
