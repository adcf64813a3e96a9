#pragma once

#include "ui/bubbles/MessageColumnView.h"

namespace vanti::ui {

class SharePreviewCanvas;

// The share preview's picture on screen: a scroll view over the canvas's column, which lays
// out the messages it shows (and only those), paints the part of the canvas in view and turns
// clicks into tick changes (on a tick box) or a background change (anywhere else). Outside
// capture mode the column ends in room at the bottom, so that the last message can scroll
// clear of the information bar laid over it.
class SharePreviewRegion : public MessageColumnView
{
    Q_OBJECT
public:
    SharePreviewRegion(SharePreviewCanvas &canvas, QWidget *parent = nullptr);
    ~SharePreviewRegion() override;

    // Lays the canvas out again (after its content or mode changed) and repaints.
    void relayout();
    void setBottomSpace(int space);

Q_SIGNALS:
    void tickClicked(int index);
    void backgroundClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    qreal rowWidth() const override;

private:
    // A point of the viewport on the canvas.
    QPointF onCanvas(const QPointF &pos) const;

    SharePreviewCanvas &m_canvas;
    int m_bottomSpace = 0;
    int m_pressedTick = -2; // -2: no press; -1: a press outside every tick box
};

} // namespace vanti::ui
