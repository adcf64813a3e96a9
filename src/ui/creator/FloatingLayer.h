#pragma once

#include <QWidget>

namespace vanti::ui {

class FloatingBallWidget;
class FloatingPanelDialog;

// The frame's layer above the pages, as large as the window: it holds the creator tools' ball
// and, once the ball was clicked, the floating panel. Only the shown ball and panel take the
// mouse; everywhere else clicks, wheel and hover reach the pages beneath.
class FloatingLayer : public QWidget
{
    Q_OBJECT
public:
    explicit FloatingLayer(QWidget *parent = nullptr);
    ~FloatingLayer() override;

    FloatingBallWidget *ball() const { return m_ball; }
    // The panel, once the ball has built it.
    FloatingPanelDialog *panel() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The layer takes the mouse only over its shown children.
    void updateMask();

    FloatingBallWidget *m_ball = nullptr;
};

} // namespace vanti::ui
