#pragma once

class QListWidget;
class QListWidgetItem;
class QWidget;

namespace vanti::ui {

// Widgets shown as the rows of a QListWidget. An item's height is its size hint, fixed when it
// is set: taken from a row that the app's style sheet has not yet polished, it leaves out the
// buttons' padding and cuts their labels. Here the row is polished first, and the item follows
// each later change of the row's size hint (a font, the theme, a new text).
class ListRowWidgets
{
public:
    ListRowWidgets() = delete;

    // Shows `row` as the widget of `item` (the list takes it over), with the item as tall as
    // the polished row wants to be.
    static void setRow(QListWidget *list, QListWidgetItem *item, QWidget *row);
};

} // namespace vanti::ui
