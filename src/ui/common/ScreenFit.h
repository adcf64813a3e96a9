#pragma once

#include <QObject>
#include <QRect>

class QWidget;

namespace vanti::ui {

// Every window and dialog fits the available area of its screen (the screen less panels and
// docks): a window asking for more is made smaller as it is shown and moved back inside, and
// its content scrolls. One filter on the application covers every window; the windows keep
// their own preferred sizes for screens with room.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace vanti::ui
