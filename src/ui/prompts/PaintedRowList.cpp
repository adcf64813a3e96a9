/*
 * Applies one fixed set of options to a list view the caller owns; the model and delegate stay the
 * caller's business.
 */
#include "ui/prompts/PaintedRowList.h"

#include <QScrollBar>

namespace vanti::ui {

void setUpPaintedRowList(QListView *view)
{
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    view->setFocusPolicy(Qt::StrongFocus);
    // With per-pixel scrolling a step is counted in pixels, so one step moves the rows by 24.
    view->verticalScrollBar()->setSingleStep(24);
    view->setStyleSheet(
        QStringLiteral("QListView { background: transparent; border: none; padding: 0; }"));
}

} // namespace vanti::ui
