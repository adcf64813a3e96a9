#pragma once

#include <QPoint>
#include <QSize>

namespace vanti {

// What the window manager service needs of the desktop window: size, position (top-left
// corner, logical pixels), centring, always on top, showing and focusing. The UI layer adapts
// the main window to it.
class DesktopWindow
{
public:
    virtual ~DesktopWindow() = default;

    virtual QSize size() const = 0;
    virtual QPoint position() const = 0;
    virtual void setSize(const QSize &size) = 0;
    virtual void setPosition(const QPoint &topLeft) = 0;
    virtual void centre() = 0;
    // Out of full screen, unmaximised, restored when minimised.
    virtual void bringToNormalState() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual bool isAlwaysOnTop() const = 0;
    virtual void showAndFocus() = 0;
};

} // namespace vanti
