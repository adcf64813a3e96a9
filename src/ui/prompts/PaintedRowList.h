#pragma once

#include <QAbstractItemModel>
#include <QListView>
#include <QRect>

namespace vanti::ui {

// What the prompt pages' lists of painted rows share (PromptListView, NotebookListView): rows
// of their own heights scrolled by the pixel, no selection or editing, hover tracked, drawn on
// the page's own background.
void setUpPaintedRowList(QListView *view);

// Where a part of a row lies (viewport coordinates), as the view's row delegate places it;
// empty for a row that is not there. View offers rowDelegate() and optionFor(index).
template <typename View, typename Part>
QRect paintedRowPartRect(const View &view, int row, Part part)
{
    const QAbstractItemModel *model = view.model();
    if (!view.rowDelegate() || !model || row < 0 || row >= model->rowCount())
        return {};
    const QModelIndex index = model->index(row, 0);
    return view.rowDelegate()->partRect(view.optionFor(index), index, part);
}

// The part of a row at a point (viewport coordinates) and, in `row`, its row (-1 for none).
template <typename Part, typename View>
Part paintedRowPartAt(const View &view, const QPoint &viewportPos, int *row)
{
    const QModelIndex index = view.indexAt(viewportPos);
    if (row)
        *row = index.isValid() ? index.row() : -1;
    if (!index.isValid() || !view.rowDelegate())
        return Part::None;
    return view.rowDelegate()->partAt(view.optionFor(index), index, viewportPos);
}

} // namespace vanti::ui
