#include "ui/shell/MainWindow.h"

#include "core/platform/Intervals.h"
#include "core/shell/WindowManagerService.h"
#include "ui/common/ScreenFit.h"
#include "ui/shell/MyApp.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace vanti::ui {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(MyApp::title());
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (!m_listener)
            return;
        if (m_resized)
            m_listener->onWindowResized();
        else
            m_listener->onWindowMoved();
        m_resized = false;
    });
}

QSize MainWindow::size() const
{
    const bool away = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (away && normalGeometry().isValid())
        return normalGeometry().size();
    return QMainWindow::size();
}

QPoint MainWindow::position() const
{
    const bool away = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (away && normalGeometry().isValid()) {
        // The normal geometry is the inside of the window; the position is its frame's.
        return normalGeometry().topLeft() - (geometry().topLeft() - pos());
    }
    return pos();
}

void MainWindow::setListener(AppWindowListener *listener)
{
    m_listener = listener;
}

void MainWindow::setPosition(const QPoint &topLeft)
{
    move(topLeft);
    m_placedAt = topLeft;
    m_placedCentred = false;
}

void MainWindow::centre()
{
    QScreen *target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return;
    m_placedAt.reset();
    m_placedCentred = true;
    const QRect area = target->availableGeometry();
    const QSize frame = frameGeometry().size().expandedTo(QMainWindow::size());
    move(area.x() + (area.width() - frame.width()) / 2,
         area.y() + (area.height() - frame.height()) / 2);
}

void MainWindow::bringToNormalState()
{
    setWindowState(windowState() &
                   ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

void MainWindow::setAlwaysOnTop(bool onTop)
{
    if (isAlwaysOnTop() == onTop)
        return;
    const bool visible = isVisible();
    // Changing the flags re-creates the native window, which hides it.
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        show();
}

bool MainWindow::isAlwaysOnTop() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void MainWindow::showAndFocus()
{
    // The window manager adds its frame after the window is mapped: a window that fitted the
    // screen without it can then reach above the top edge, title bar and all.
    m_frameUnknown = frameGeometry() == geometry();
    show();
    raise();
    activateWindow();
}

bool MainWindow::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowActivate:
        if (m_frameUnknown && isVisible() && frameGeometry() != geometry()) {
            m_frameUnknown = false;
            if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                // Now the frame is known: the frame goes where it was asked to (a centred
                // one centred with the frame), and the whole of it onto the screen.
                if (m_placedCentred)
                    centre();
                else if (m_placedAt && pos() != *m_placedAt)
                    move(*m_placedAt);
                ScreenFit::fit(this);
            }
            m_placedAt.reset();
            m_placedCentred = false;
        }
        break;
    default:
        break;
    }
    return result;
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (!isVisible())
        return;
    m_resized = true;
    m_saveTimer.start(Intervals::current().windowSaveMs);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (!isVisible())
        return;
    m_saveTimer.start(Intervals::current().windowSaveMs);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    m_saveTimer.stop();
    if (m_listener)
        m_listener->onWindowClose();
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        Q_EMIT closed();
}

} // namespace vanti::ui
