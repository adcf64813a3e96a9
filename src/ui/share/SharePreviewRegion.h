#pragma once

#include <QWidget>

namespace vanti::ui {

class SharePreviewCanvas;

// The share preview's picture on screen: paints the part of the canvas in view and turns
// clicks into tick changes (on a tick box) or a background change (anywhere else). Its height
// follows the canvas, plus room at the bottom outside capture mode, so that the last message
// can scroll clear of the information bar laid over it.
class SharePreviewRegion : public QWidget
{
    Q_OBJECT
public:
    SharePreviewRegion(SharePreviewCanvas &canvas, QWidget *parent = nullptr);

    // Lays the canvas out again (after its content or mode changed) and repaints.
    void relayout();
    void setBottomSpace(int space);

Q_SIGNALS:
    void tickClicked(int index);
    void backgroundClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    qreal layoutWidth() const;

    SharePreviewCanvas &m_canvas;
    int m_bottomSpace = 0;
    int m_pressedTick = -2; // -2: no press; -1: a press outside every tick box
};

} // namespace vanti::ui
