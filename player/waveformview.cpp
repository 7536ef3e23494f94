/*
 * Paints the model's peaks column by column and turns mouse positions into frames to seek to.
 * frameAt() and xOf() convert between pixels and frames over the whole width. While the left
 * button is held, m_dragX takes the place of the play position as the cursor; the release clears
 * it and emits the one seek request.
 */
#include "player/waveformview.h"

#include <QMouseEvent>
#include <QPainter>

#include "player/waveformmodel.h"

WaveformView::WaveformView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
}

// The view keeps a plain pointer and does not own the model, so another model or null must be set
// before this one is destroyed.
void WaveformView::setModel(WaveformModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model)
        connect(m_model, &WaveformModel::changed, this, qOverload<>(&QWidget::update));
    update();
}

void WaveformView::setCursorFrame(qint64 frame)
{
    if (frame == m_cursor)
        return;
    const int before = xOf(m_cursor);
    m_cursor = frame;
    // Repaints only when the cursor moves by a pixel: with 1000000 frames over 500 pixels that is
    // every 2000 frames. During a drag the frame is stored but not drawn, as the cursor is at
    // m_dragX.
    if (xOf(m_cursor) != before && m_dragX < 0)
        update();
}

qint64 WaveformView::frameAt(int x) const
{
    if (!m_model || width() <= 0)
        return 0;
    // Multiplied in 64 bits before dividing, to keep the precision: x 250 of 500 in 1000000 frames
    // gives 500000. The right edge gives frames() itself, one past the last frame.
    return qint64(qBound(0, x, width())) * m_model->frames() / width();
}

int WaveformView::xOf(qint64 frame) const
{
    if (!m_model || m_model->frames() <= 0)
        return 0;
    return int(qBound<qint64>(0, frame, m_model->frames()) * width() / m_model->frames());
}

QSize WaveformView::sizeHint() const
{
    return QSize(400, 56);
}

QSize WaveformView::minimumSizeHint() const
{
    return QSize(100, 40);
}

void WaveformView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Base));
    const int columns = width();
    const int lanes = m_model ? m_model->channels() : 1;
    const int known = m_model ? m_model->knownColumns(columns) : 0;
    const int cursorX = m_dragX >= 0 ? m_dragX : xOf(m_cursor);
    const QColor played = isEnabled() ? colours.color(QPalette::Highlight) : colours.color(QPalette::Mid);
    const QColor ahead = isEnabled() ? colours.color(QPalette::Text) : colours.color(QPalette::Mid);
    QColor unknown = colours.color(QPalette::Mid);
    unknown.setAlpha(140);

    for (int lane = 0; lane < lanes; ++lane) {
        const int top = height() * lane / lanes;
        // Measured to where the next lane starts, so rounding leaves no gap: a height of 57 splits
        // into lanes of 28 and 29.
        const int laneHeight = height() * (lane + 1) / lanes - top;
        const double middle = top + laneHeight / 2.0;
        // A lane 56 pixels high puts a full-scale peak 27 pixels from the middle, which leaves
        // room for the half pixel added to each line end below.
        const double scale = (laneHeight / 2.0 - 1) / 32768.0;
        if (known > 0) {
            const QVector<WaveformModel::Peak> peaks = m_model->columnPeaks(lane, columns);
            for (int x = 0; x < known; ++x) {
                painter.setPen(x < cursorX ? played : ahead);
                // Even a silent column shows as a dot on the middle line.
                painter.drawLine(QPointF(x + 0.5, middle - peaks.at(x).high * scale - 0.5),
                                 QPointF(x + 0.5, middle - peaks.at(x).low * scale + 0.5));
            }
        }
        // From the first unknown column on, a flat line stands in for the peaks.
        if (known < columns) {
            painter.setPen(QPen(unknown, 1));
            painter.drawLine(QPointF(known, middle), QPointF(columns, middle));
        }
    }
    if (m_model && m_model->frames() > 0) {
        painter.setPen(
            QPen(isEnabled() ? colours.color(QPalette::Highlight).darker(150) : colours.color(QPalette::Mid), 2));
        painter.drawLine(cursorX, 0, cursorX, height());
    }
}

void WaveformView::mousePressEvent(QMouseEvent *event)
{
    // Without a recording of known length no drag starts, so the move and release handlers pass
    // their events on too.
    if (event->button() != Qt::LeftButton || !m_model || m_model->frames() <= 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragX = qBound(0, event->pos().x(), width());
    update();
}

void WaveformView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragX < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_dragX = qBound(0, event->pos().x(), width());
    update();
}

void WaveformView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragX < 0 || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int x = qBound(0, event->pos().x(), width());
    // Cleared before the signal, so that a setCursorFrame() call made in answer to it can repaint.
    m_dragX = -1;
    update();
    // Seeking waits for the host, so it happens once, where the drag ends.
    emit seekRequested(frameAt(x));
}
