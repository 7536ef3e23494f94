#pragma once

#include <QWidget>

class WaveformModel;

// Draws the shape of the recording being played, a lane for each of its first two
// channels, with a cursor at the play position. The part not known yet is a thin
// flat line. A click, or a drag let go, at x asks to play from x / width of the
// recording.
class WaveformView : public QWidget
{
    Q_OBJECT

public:
    explicit WaveformView(QWidget *parent = nullptr);

    void setModel(WaveformModel *model);
    WaveformModel *model() const { return m_model; }
    void setCursorFrame(qint64 frame);
    qint64 cursorFrame() const { return m_cursor; }
    // The frame of the recording under x.
    qint64 frameAt(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void seekRequested(qint64 frame);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int xOf(qint64 frame) const;

    WaveformModel *m_model = nullptr;
    qint64 m_cursor = 0;
    // Where a drag stands; -1 when none.
    int m_dragX = -1;
};
