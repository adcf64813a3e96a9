#pragma once

#include "core/shell/ToastUtils.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QWindow;
class QPushButton;
class QToolButton;

namespace vanti::ui {

// The toast layer: one floating message near the bottom of a window, above its page. The
// frame's layer is the toast messenger while it exists, and it shows the toasts that services
// ask for through the process-wide notifier. A toast goes to the window the user works in: the
// active window (a role editor, an API config editor, a dialog), which gets a layer of its own
// on first use; while none is active, the one active last; else the main window. While a modal
// window is open, that one (or a window opened from it), whatever the system reports active.
class ToastOverlay : public QWidget, public ToastMessenger
{
    Q_OBJECT
public:
    // The frame's layer in the main window.
    explicit ToastOverlay(QWidget *parent);
    ~ToastOverlay() override;

    void showToast(const Toast &toast) override;
    void hideCurrentToast() override;
    void clearToasts() override;

    // What is on screen in this layer's window (tests).
    bool isShowingToast() const { return isVisible(); }
    QString shownText() const;
    Toast::Kind shownKind() const { return m_toast.kind; }
    QPushButton *actionButton() const { return m_action; }
    QToolButton *dismissButton() const { return m_dismiss; }
    QColor backgroundColor() const;
    // The text colour: the toast's own unless it is hard to read on the background.
    QColor textColor() const;
    // The layer showing the current toast (this one or another window's), if any.
    ToastOverlay *shownLayer() const;
    // The window a toast shown now goes to.
    QWidget *targetWindow() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct WindowLayer
    {
    };
    // A layer in another window, which it belongs to (and is deleted with).
    ToastOverlay(QWidget *window, WindowLayer);
    void build();
    void present(const Toast &toast);
    void place();
    ToastOverlay *layerFor(QWidget *window);
    // Watches a child of the window for being raised above the layer.
    void watchSibling(QObject *sibling);

    QPointer<ToastOverlay> m_shown; // the frame's layer only: where the current toast is
    QPointer<QWindow> m_lastActive; // the frame's layer only: the window that had focus last
    Toast m_toast;
    QLabel *m_text = nullptr;
    QPushButton *m_action = nullptr;
    QToolButton *m_dismiss = nullptr;
    QTimer m_timer;
};

} // namespace vanti::ui
