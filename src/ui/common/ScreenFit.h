#pragma once

#include <QObject>
#include <QRect>

class QWidget;

namespace vanti::ui {

// Every window and dialog fits the available area of its screen (the screen less panels and
// docks): a window asking for more is made smaller as it is shown and moved back inside, and
// its content scrolls. A dialog also fits the window it belongs to, frame included, and is
// centred on it: one wider or taller than that window is made narrower (its text wraps) or
// shorter (its content scrolls) as it is shown, whatever width it asked for. One filter on the
// application covers every window; the windows keep their own preferred sizes where there is
// room.
class ScreenFit : public QObject
{
    Q_OBJECT
public:
    // An event filter for the application object (start-up installs it).
    using QObject::QObject;

    // The room for `window`: the available area of its screen (of its parent's when it has
    // none yet), or an empty rectangle when no screen is known.
    static QRect availableArea(const QWidget *window);
    // Shrinks and moves `window` (frame included) into that area.
    static void fit(QWidget *window);

    // The window a dialog belongs to (its parent's window) while that one is shown; null for
    // other windows.
    static QWidget *ownerWindow(const QWidget *dialog);
    // Where a dialog may lie, frame included: its owner window's frame within the screen's
    // available area; the available area for a window without an owner.
    static QRect dialogArea(const QWidget *dialog);
    // Shrinks `dialog` into its owner window and centres it there (one the app placed itself
    // is only moved as far as it must to lie inside). Nothing for a window without an owner.
    static void fitToOwner(QWidget *dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vanti::ui
