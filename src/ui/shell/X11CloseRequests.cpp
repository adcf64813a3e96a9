/*
 * Looks through the application's raw xcb events for a window-manager close request aimed at one
 * window and, while a modal window is open, turns it into a posted QWidget::close(). install()
 * registers the filter, nativeEventFilter() decides who handles each event, and isCloseRequest()
 * recognises the request, using two atoms fetched on demand.
 */
#include "ui/shell/X11CloseRequests.h"

#include "core/platform/Log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace vanti::ui {

namespace {

// Waits for the server's reply. Returns 0, which is no valid atom, when there is none.
std::uint32_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

X11CloseRequests::X11CloseRequests(QWidget *window) : QObject(window), m_window(window) {}

void X11CloseRequests::install(QWidget *window)
{
    if (!qApp || !qApp->nativeInterface<QNativeInterface::QX11Application>())
        return;
    // The window owns the filter as its QObject parent, and destroying a native event filter also
    // removes it from the application.
    qApp->installNativeEventFilter(new X11CloseRequests(window));
}

bool X11CloseRequests::isCloseRequest(const void *message)
{
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events made with SendEvent, so it is masked off: 161 & 0x7f gives 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE || !m_window)
        return false;
    const auto *client = static_cast<const xcb_client_message_event_t *>(message);
    if (client->format != 32 || client->window != xcb_window_t(m_window->internalWinId()))
        return false;
    if (!m_protocols) {
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
        if (!connection)
            return false;
        m_protocols = internAtom(connection, "WM_PROTOCOLS");
        m_deleteWindow = internAtom(connection, "WM_DELETE_WINDOW");
    }
    // A zero m_protocols matches nothing, and the lookup is tried again at the next client message
    // for this window.
    return m_protocols && client->type == m_protocols && client->data.data32[0] == m_deleteWindow;
}

bool X11CloseRequests::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !isCloseRequest(message))
        return false;
    if (!QGuiApplication::modalWindow())
        return false; // not blocked: Qt delivers it
    qCInfo(lcShell) << "The window manager closes the window over an open dialog";
    // After the event: the close runs the window's own handling, which must not happen inside
    // the platform's event delivery.
    QTimer::singleShot(0, m_window, [window = m_window] {
        if (window)
            window->close();
    });
    return true;
}

} // namespace vanti::ui
