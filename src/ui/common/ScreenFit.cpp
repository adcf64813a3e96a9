#include "ui/common/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace vanti::ui {

namespace {

// Menus, tool tips and the like place themselves.
bool isFitted(const QWidget *widget)
{
    if (!widget->isWindow())
        return false;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
        break;
    default:
        return false;
    }
    return !(widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

QMargins frameMarginsOf(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// The frame the window manager puts around `dialog`: its own once it is known; before the
// dialog was first on screen, its owner's, the closest guess there is (none for a dialog drawn
// without a frame).
QMargins expectedFrame(const QWidget *dialog, const QWidget *owner)
{
    const QMargins own = frameMarginsOf(dialog);
    if (!own.isNull() || dialog->windowFlags().testFlag(Qt::FramelessWindowHint))
        return own;
    return frameMarginsOf(owner);
}

QWidget *widgetOf(const QWindow *window)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto it = std::find_if(windows.cbegin(), windows.cend(),
                                 [window](QWidget *w) { return w->windowHandle() == window; });
    return it != windows.cend() ? *it : nullptr;
}

// A message box wraps its text only when it is wider than it sizes itself: in a narrower
// window the text must wrap to fit.
void wrapMessageText(QWidget *dialog)
{
    auto *box = qobject_cast<QMessageBox *>(dialog);
    if (!box)
        return;
    for (const char *name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto *label = box->findChild<QLabel *>(QLatin1String(name)))
            label->setWordWrap(true);
    }
    if (box->layout())
        box->layout()->invalidate();
}

// The size `dialog` takes to fit `room`: as narrow as the room at most, but never narrower or
// shorter than its content can be laid out in; as tall as its wrapped content needs.
QSize sizeWithin(QWidget *dialog, const QSize &room)
{
    QSize size = dialog->size();
    if (size.width() > room.width())
        wrapMessageText(dialog);
    QLayout *layout = dialog->layout();
    const QSize least = layout ? layout->totalMinimumSize() : QSize(0, 0);
    const int width = std::max(std::min(size.width(), room.width()), least.width());
    if (width != size.width() && layout && layout->hasHeightForWidth()) {
        const int needed = layout->totalHeightForWidth(width);
        // A message box is exactly as tall as its text; other dialogs keep the height they
        // asked for where the text fits.
        size.setHeight(qobject_cast<QMessageBox *>(dialog) ? needed
                                                           : std::max(size.height(), needed));
    }
    size.setWidth(width);
    size.setHeight(std::max(std::min(size.height(), room.height()), least.height()));
    return size;
}

} // namespace

QRect ScreenFit::availableArea(const QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen && window->parentWidget())
        screen = window->parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void ScreenFit::fit(QWidget *window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    // The frame the window manager adds is known once the window was on screen; before that
    // the frame geometry is the window's own.
    const QSize frame = window->frameGeometry().size() - window->size();
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    const QRect outer = window->frameGeometry();
    if (area.contains(outer))
        return;
    const int x =
        std::clamp(outer.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(outer.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    // A correction, not a place the app chose: a dialog is still centred on its window.
    const bool placed = window->testAttribute(Qt::WA_Moved);
    window->move(x, y);
    window->setAttribute(Qt::WA_Moved, placed);
}

QWidget *ScreenFit::ownerWindow(const QWidget *dialog)
{
    if (!dialog->isWindow() || !dialog->parentWidget())
        return nullptr;
    if (dialog->windowType() != Qt::Dialog && dialog->windowType() != Qt::Sheet)
        return nullptr;
    QWidget *owner = dialog->parentWidget()->window();
    if (!owner || owner == dialog || !owner->isVisible() || owner->isMinimized())
        return nullptr;
    return owner;
}

QRect ScreenFit::dialogArea(const QWidget *dialog)
{
    const QRect screen = availableArea(dialog);
    const QWidget *owner = ownerWindow(dialog);
    if (!owner)
        return screen;
    const QRect frame = owner->frameGeometry();
    const QRect inside = screen.isEmpty() ? frame : frame.intersected(screen);
    return inside.isEmpty() ? screen : inside;
}

void ScreenFit::fitToOwner(QWidget *dialog)
{
    const QWidget *owner = ownerWindow(dialog);
    if (!owner || (dialog->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect area = dialogArea(dialog);
    if (area.isEmpty())
        return;
    const QMargins frame = expectedFrame(dialog, owner);
    const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    if (dialog->width() > room.width() || dialog->height() > room.height()) {
        const QSize size = sizeWithin(dialog, room);
        // The smallest size a dialog asked for is what it wants where there is room; the
        // window it belongs to is the limit.
        dialog->setMinimumSize(dialog->minimumSize().boundedTo(size));
        dialog->setMaximumSize(dialog->maximumSize().expandedTo(size));
        dialog->resize(size);
        // A message box sizes itself anew at every layout request, to its own width: the
        // request the wrapping above made is answered here.
        if (qobject_cast<QMessageBox *>(dialog))
            QCoreApplication::removePostedEvents(dialog, QEvent::LayoutRequest);
    }
    // Centred on the owner (Qt's own guess leaves a dialog off centre where the frame is not
    // known yet), unless the app placed it: then only moved inside.
    const bool placed = dialog->testAttribute(Qt::WA_Moved);
    QRect outer(dialog->pos(), dialog->size().grownBy(frame));
    if (!placed)
        outer.moveCenter(owner->frameGeometry().center());
    const int x =
        std::clamp(outer.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y =
        std::clamp(outer.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    if (QPoint(x, y) == dialog->pos())
        return;
    dialog->move(x, y);
    // Still the app's choice of place, not the dialog's own: shown again, it is centred again.
    if (!placed)
        dialog->setAttribute(Qt::WA_Moved, false);
}

bool ScreenFit::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched->isWidgetType()) {
        // A shown dialog that grew past its window (a message box whose text changed, a
        // dialog that sized itself to new content) is fitted again once it is done.
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && widget->isVisible() && ownerWindow(widget)) {
            const QSize room = dialogArea(widget).size();
            const QSize outer = widget->frameGeometry().size();
            if (outer.width() > room.width() || outer.height() > room.height()) {
                QMetaObject::invokeMethod(
                    widget, [widget] { fitToOwner(widget); }, Qt::QueuedConnection);
            }
        }
        return false;
    }
    if (event->type() != QEvent::Show)
        return false;
    if (watched->isWidgetType()) {
        // Sent before the window is mapped, so it never shows at the size it asked for.
        auto *widget = static_cast<QWidget *>(watched);
        if (isFitted(widget))
            fit(widget);
    } else if (watched->isWindowType()) {
        // The native window shows after the dialog has sized and placed itself (a message box
        // does both in its own show handling) and before it is mapped: the place to fit a
        // dialog to its owner.
        if (QWidget *widget = widgetOf(static_cast<QWindow *>(watched)))
            fitToOwner(widget);
    }
    return false;
}

} // namespace vanti::ui
