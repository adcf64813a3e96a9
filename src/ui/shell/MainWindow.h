#pragma once

#include "core/shell/DesktopWindow.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <optional>

namespace vanti {
class AppWindowListener;
}

namespace vanti::ui {

// The application's one main window, as the window manager service sees it. Resizes and moves
// are reported to the listener once the user pauses (a drag would otherwise write the
// preference file on every mouse step); closing reports at once.
class MainWindow : public QMainWindow, public DesktopWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    void setListener(AppWindowListener *listener);

    // A maximised or full-screen window reports the bounds it goes back to: stored and
    // restored as a normal window, the whole screen's size would leave no room for the frame.
    QSize size() const override;
    QPoint position() const override;
    void setSize(const QSize &size) override { resize(size); }
    void setPosition(const QPoint &topLeft) override;
    void centre() override;
    void bringToNormalState() override;
    void setAlwaysOnTop(bool onTop) override;
    bool isAlwaysOnTop() const override;
    void showAndFocus() override;

Q_SIGNALS:
    // The window was closed (the close was accepted).
    void closed();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<AppWindowListener> m_listener;
    QTimer m_saveTimer;
    bool m_resized = false;
    // Shown, but the window manager's frame not known yet: the window is fitted to the screen
    // again, frame included, once it is.
    bool m_frameUnknown = false;
    // Where the frame was placed before the window manager's frame was known: the manager may
    // put the window itself there, frame outside, and a position stored from that frame would
    // move by the frame's border at every start. Placed again once the frame is known.
    std::optional<QPoint> m_placedAt;
    bool m_placedCentred = false;
};

} // namespace vanti::ui
