#pragma once

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

class QTimer;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

// The creator tools' ball: a small circle floating above every page while the Creator Mode is
// on and the panel is closed, and out of the way while a modal dialog is open (the dialog, a
// window of its own, is the one thing the user can work in then; the ball beside or under it
// would only cover the page or look as if it lay over the dialog). A click opens the floating panel
// (built on the first click, then only shown again); dragging moves it (the place is stored when
// the drag ends); a long press or a right-click steps its opacity through five levels (stored). It
// lives in the frame's floating layer, whose size is the window's.
class FloatingBallWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSize = 54;
    // However the stored place or the window's size change, this much of the ball stays inside
    // the window, so that it can always be reached.
    static constexpr int kKeepInside = 24;
    static constexpr std::array<double, 5> kLevels{1.0, 0.8, 0.6, 0.4, 0.2};
    static constexpr QPointF kDefaultPosition{300.0, 300.0};

    // `layer`: the frame's floating layer (the panel is built there too).
    explicit FloatingBallWidget(QWidget *layer);
    ~FloatingBallWidget() override;

    // The level an opacity belongs to: the first level closer than 0.05, else the nearest (the
    // earlier one on a tie).
    static int levelIndex(double alpha);
    // The fill's opacity: the level after alpha's (the last level stays).
    static double computeFillAlpha(double alpha);
    // What a long press makes of alpha: the next level, after the last one the first.
    static double nextAlpha(double alpha);
    // The opacity of the ball's inner ring, drawn in `ring` over a `window` colour: alpha, raised
    // until the ring stands out against the window.
    static double ringAlpha(double alpha, const QColor &ring, const QColor &window);
    // Where a ball placed at `position` is shown in a window of `window`'s size.
    static QPoint placedInside(const QPointF &position, const QSize &window);

    double alpha() const { return m_alpha; }
    // The place as dragged or stored (the top-left corner in the window).
    QPointF position() const { return m_position; }
    bool shouldShow() const { return m_enabled && !m_panelOpen && !m_modalOpen; }

    // Opens the panel (built on the first call), as a click does.
    void openPanel();
    // One step of the opacity, as a long press does.
    void cycleAlpha();
    // Follows a new size of the layer.
    void place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void follow();
    void savePosition();
    // Looks again, once a modal window has closed, whether another one is still open.
    void recheckModal();

    std::unique_ptr<StorageService> m_storage;
    bool m_enabled = false;
    bool m_panelOpen = false;
    bool m_modalOpen = false;
    QPointF m_position = kDefaultPosition;
    double m_alpha = 0.3;

    QTimer *m_longPress = nullptr;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_longPressed = false;
    QPointF m_pressGlobal;
    QPointF m_pressPosition;
};

} // namespace vanti::ui
