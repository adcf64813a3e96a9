#pragma once

#include "core/shell/ToastUtils.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace vanti::ui {

// The frame's toast layer: one floating message near the bottom of the window, above the page.
// It is the toast messenger while it exists, and it shows the toasts that services ask for
// through the process-wide notifier.
class ToastOverlay : public QWidget, public ToastMessenger
{
    Q_OBJECT
public:
    explicit ToastOverlay(QWidget *parent);
    ~ToastOverlay() override;

    void showToast(const Toast &toast) override;
    void hideCurrentToast() override;
    void clearToasts() override;

    // What is on screen (tests).
    bool isShowingToast() const { return isVisible(); }
    QString shownText() const;
    Toast::Kind shownKind() const { return m_toast.kind; }
    QPushButton *actionButton() const { return m_action; }
    QToolButton *dismissButton() const { return m_dismiss; }
    QColor backgroundColor() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    Toast m_toast;
    QLabel *m_text = nullptr;
    QPushButton *m_action = nullptr;
    QToolButton *m_dismiss = nullptr;
    QTimer m_timer;
};

} // namespace vanti::ui
