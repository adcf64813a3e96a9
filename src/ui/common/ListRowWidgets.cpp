#include "ui/common/ListRowWidgets.h"

#include <QEvent>
#include <QLayout>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

namespace vanti::ui {

namespace {

// What the list's style keeps around a row widget inside its item (the style sheet's item
// padding): the view places the widget where an item's text would go, as for an editor.
int itemChromeHeight(const QListWidget *list, const QModelIndex &index)
{
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.widget = list;
    option.index = index;
    option.showDecorationSelected = true;
    option.rect = QRect(0, 0, 1000, 1000);
    const QRect inner = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
    return inner.isValid() ? std::max(0, option.rect.height() - inner.height()) : 0;
}

// Lives on the row: when the row's layout asks for a new size, the item's size hint follows.
// The item is reached through its index, since the list may drop the item before the row.
class RowSizeFollower : public QObject
{
public:
    RowSizeFollower(QListWidget *list, const QModelIndex &index, QWidget *row)
        : QObject(row), m_list(list), m_index(index), m_row(row)
    {
        row->installEventFilter(this);
    }

    // relayout: the list lays its items out again at once (not needed while it is being
    // filled, which lays them out anyway).
    void apply(bool relayout)
    {
        if (!m_list || !m_index.isValid())
            return;
        QSize wanted = m_row->sizeHint();
        wanted.rheight() += itemChromeHeight(m_list, m_index);
        if (m_index.data(Qt::SizeHintRole).toSize() == wanted)
            return;
        m_list->model()->setData(m_index, wanted, Qt::SizeHintRole);
        if (relayout)
            m_list->doItemsLayout();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_row && event->type() == QEvent::LayoutRequest)
            apply(true);
        return false;
    }

private:
    QPointer<QListWidget> m_list;
    QPersistentModelIndex m_index;
    QWidget *m_row;
};

} // namespace

void ListRowWidgets::setRow(QListWidget *list, QListWidgetItem *item, QWidget *row)
{
    list->setItemWidget(item, row);
    // Now under the list, the row (and its buttons) takes the style sheet's padding and fonts.
    row->ensurePolished();
    if (QLayout *layout = row->layout())
        layout->invalidate(); // its size was measured before the polish
    auto *follower = new RowSizeFollower(list, list->indexFromItem(item), row);
    follower->apply(false);
}

} // namespace vanti::ui
