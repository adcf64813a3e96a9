#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <cstdint>

class QWidget;

namespace vanti::ui {

// On X11 the window manager's close button reaches a window that a dialog blocks: Qt refuses
// a close request to a window under a modal dialog, so the app's window could not be closed
// while a question was open over it. The request is handed to the window as a close of its
// own, which is not refused. Without a modal dialog Qt handles the request as always.
class X11CloseRequests : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Installs the filter for `window` (it lives as long as the window) when the app runs on
    // X11; nothing on other platforms.
    static void install(QWidget *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    explicit X11CloseRequests(QWidget *window);
    bool isCloseRequest(const void *message);

    QPointer<QWidget> m_window;
    // The atoms of the close request, asked from the server at the first client message.
    std::uint32_t m_protocols = 0;
    std::uint32_t m_deleteWindow = 0;
};

} // namespace vanti::ui
