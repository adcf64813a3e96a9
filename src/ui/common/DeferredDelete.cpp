/*
 * Empties layouts depth first: widgets are only detached and queued for deletion, while the layout
 * items are freed on the spot.
 */
#include "ui/common/DeferredDelete.h"

#include <QLayout>
#include <QWidget>

namespace vanti::ui {

void deleteSoon(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void clearLayoutSoon(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        deleteSoon(item->widget());
        if (QLayout *inner = item->layout())
            clearLayoutSoon(inner);
        // takeAt passed ownership of the item here; for a nested layout the item is that layout
        // itself.
        delete item;
    }
}

} // namespace vanti::ui
