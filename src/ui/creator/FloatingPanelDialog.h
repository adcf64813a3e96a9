#pragma once

#include <QCoroTask>
#include <QPointF>
#include <QWidget>
#include <memory>

class QToolButton;
class QVariantAnimation;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class AppNavigator;

// The creator tools' panel: a movable, resizable box floating over the pages (a child of the
// frame's floating layer, not a window of its own), with a header (home, minimize), its own
// navigator over the creator pages and a resize handle. Built once on the first click on the
// ball and never destroyed: it is only shown and hidden with the controller's panelOpen, and
// keeps its pages, place and size while hidden. Outside its box the mouse reaches the pages
// beneath.
class FloatingPanelDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 40;
    static constexpr double kMinFraction = 0.5;
    static constexpr double kMaxFraction = 0.8;
    static constexpr int kRadius = 12;

    // `layer`: the frame's floating layer, whose size is the window's.
    explicit FloatingPanelDialog(QWidget *layer);
    ~FloatingPanelDialog() override;

    AppNavigator *navigator() const { return m_navigator; }
    QWidget *header() const { return m_header; }
    QWidget *resizeHandle() const { return m_handle; }
    QToolButton *homeButton() const { return m_home; }
    QToolButton *minimizeButton() const { return m_minimize; }
    // The storage facade handed to the pages that need it (none until the store is open).
    std::shared_ptr<StorageService> storage() const { return m_storage; }

    double widthFraction() const { return m_widthFraction; }
    double heightFraction() const { return m_heightFraction; }
    bool isPositioned() const { return m_positioned; }
    QPointF position() const { return m_position; }
    // How often the entrance has played (once per run) and whether it plays now.
    int entrancesPlayed() const { return m_entrances; }
    bool isEntering() const;

    // The header dragged by `delta`: the panel moves and stops at the window's edges.
    void moveBy(const QPointF &delta);
    // The handle dragged by `delta`: the size follows within 0.5-0.8 of the window, and the
    // panel moves back inside when it would leave it.
    void resizeBy(const QPointF &delta);
    // Lays the panel out for the layer's size now.
    void relayout();
    // One fresh shortcut page on the panel's navigator.
    void goRoot();
    // Hides the panel (the ball comes back); when a chat was waiting for a reply, offers to
    // redraw the chat pages.
    QCoro::Task<void> minimize();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void follow();
    void playEntrance();
    QSizeF wantedSize() const;
    QPointF shownTopLeft() const;

    AppNavigator *m_navigator = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_handle = nullptr;
    QToolButton *m_home = nullptr;
    QToolButton *m_minimize = nullptr;
    std::shared_ptr<StorageService> m_storage;
    QString m_lastRoute;

    QVariantAnimation *m_entrance = nullptr;
    int m_entrances = 0;
    QPointF m_position;
    bool m_positioned = false;
    double m_widthFraction = 0.8;
    double m_heightFraction = 0.6;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vanti::ui
