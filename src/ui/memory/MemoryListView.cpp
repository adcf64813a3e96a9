/*
 * Turns mouse and keyboard input on the painted rows into signals that carry row numbers. A press
 * records the row and the part under the pointer; the release acts if it lands on the same ones,
 * mostly through clickRow(), which the keyboard uses too. A press on a handle in reorder mode
 * starts a drag instead: moves shift the drop index, paintEvent() draws it as a line and the
 * release reports it. The mode is read from the state on each event and not copied here.
 */
#include "ui/memory/MemoryListView.h"

#include "core/memory/MemoryPageState.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/memory/MemoryListModel.h"
#include "ui/prompts/PaintedRowList.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

namespace vanti::ui {

MemoryListView::MemoryListView(const MemoryPageState &state, QWidget *parent)
    : QListView(parent), m_state(state)
{
    cardlist::setUpView(this);
    // Unfolded rows are taller than folded ones.
    setUniformItemSizes(false);
    // Always shown, so that the rows do not change width when unfolding one makes the list
    // overflow.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
}

void MemoryListView::setRowDelegate(MemoryRowDelegate *delegate)
{
    m_delegate = delegate;
    setItemDelegate(delegate);
}

QStyleOptionViewItem MemoryListView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QRect MemoryListView::partRect(int row, MemoryRowPart part) const
{
    return paintedRowPartRect(*this, row, part);
}

MemoryRowPart MemoryListView::partAt(const QPoint &viewportPos, int *row) const
{
    return paintedRowPartAt<MemoryRowPart>(*this, viewportPos, row);
}

void MemoryListView::setHover(int row, MemoryRowPart part)
{
    if (row == m_hoverRow && part == m_hoverPart)
        return;
    const int before = m_hoverRow;
    m_hoverRow = row;
    m_hoverPart = part;
    // Both the row left and the row entered are repainted. The bounds are checked because the
    // stored row may date from before the list shrank, and -1 stands for no row.
    for (const int changed : {before, row})
        if (model() && changed >= 0 && changed < model()->rowCount())
            viewport()->update(visualRect(model()->index(changed, 0)));
    if (part == MemoryRowPart::Handle)
        viewport()->setCursor(Qt::OpenHandCursor);
    else if (part == MemoryRowPart::None || part == MemoryRowPart::Row)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(Qt::PointingHandCursor);
}

// The upper half of a row means before it, the lower half after it. With rows of 40 pixels from y
// = 0, y = 50 lies above the centre of row 1 (59) and gives 1, y = 65 gives 2, and a point below
// the last centre gives the row count.
int MemoryListView::dropIndexAt(const QPoint &viewportPos) const
{
    const int count = model() ? model()->rowCount() : 0;
    for (int row = 0; row < count; ++row) {
        const QRect rect = visualRect(model()->index(row, 0));
        if (viewportPos.y() < rect.center().y())
            return row;
    }
    return count;
}

void MemoryListView::mousePressEvent(QMouseEvent *event)
{
    int row = -1;
    const MemoryRowPart part = partAt(event->position().toPoint(), &row);
    setFocus(Qt::MouseFocusReason);
    if (row >= 0)
        setCurrentIndex(model()->index(row, 0));
    // Another button still makes the row current but leaves -1 here, so its release clicks
    // nothing.
    m_pressRow = event->button() == Qt::LeftButton ? row : -1;
    m_pressPart = part;
    if (m_pressRow >= 0 && part == MemoryRowPart::Handle &&
        m_state.mode() == MemoryPageState::Mode::Reorder) {
        m_dragRow = row;
        m_dropIndex = row;
        viewport()->setCursor(Qt::ClosedHandCursor);
        viewport()->update();
    }
    event->accept();
}

// Qt sends the second press as this event. Unless it is passed on, m_pressRow is still -1 from the
// first release and the second click is lost.
void MemoryListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second click undoes what the first one did (fold, tick).
    mousePressEvent(event);
}

void MemoryListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // During a drag the hover is left alone, so the closed hand set by the press stays.
    if (m_dragRow >= 0) {
        const int drop = dropIndexAt(pos);
        if (drop != m_dropIndex) {
            m_dropIndex = drop;
            viewport()->update();
        }
        // Near an edge the list scrolls along.
        const int edge = 24;
        // One step for each move event: in a viewport 400 pixels high, y below 24 scrolls back by
        // 12 and y above 376 forward by 12. The scroll bar clamps the value at its ends.
        if (pos.y() < edge)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - 12);
        else if (pos.y() > viewport()->height() - edge)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + 12);
        event->accept();
        return;
    }
    int row = -1;
    const MemoryRowPart part = partAt(pos, &row);
    setHover(row, part);
    event->accept();
}

void MemoryListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressRow;
    const MemoryRowPart pressedPart = m_pressPart;
    m_pressRow = -1;
    event->accept();
    if (m_dragRow >= 0) {
        const int from = m_dragRow;
        // Worked out afresh, since the list may have scrolled under the pointer after m_dropIndex
        // was set.
        const int to = dropIndexAt(event->position().toPoint());
        m_dragRow = -1;
        m_dropIndex = -1;
        viewport()->unsetCursor();
        viewport()->update();
        // Dropping a row just before or after itself moves nothing.
        if (to != from && to != from + 1)
            Q_EMIT reorderRequested(from, to);
        return;
    }
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    int row = -1;
    const MemoryRowPart part = partAt(event->position().toPoint(), &row);
    if (row != pressed || part != pressedPart)
        return;
    if (part == MemoryRowPart::More) {
        if (m_menuFactory)
            cardlist::popUp(m_menuFactory(row),
                            viewport()->mapToGlobal(partRect(row, part).bottomLeft()));
    } else {
        clickRow(row, part);
    }
}

// The switch answers in each mode. Tick, row and fold sign count as one target whose effect
// depends on the mode, and in reorder mode they do nothing.
void MemoryListView::clickRow(int row, MemoryRowPart part)
{
    const auto *rows = qobject_cast<const MemoryListModel *>(model());
    if (!rows || row < 0 || row >= rows->rowCount())
        return;
    switch (part) {
    case MemoryRowPart::Switch:
        Q_EMIT enabledToggled(row, !rows->item(row).enabled);
        return;
    case MemoryRowPart::Check:
    case MemoryRowPart::Row:
    case MemoryRowPart::Expand:
        if (m_state.mode() == MemoryPageState::Mode::MultiSelect)
            Q_EMIT selectionToggled(row);
        else if (m_state.mode() == MemoryPageState::Mode::Normal)
            Q_EMIT expandRequested(row);
        return;
    default:
        return;
    }
}

void MemoryListView::leaveEvent(QEvent *event)
{
    setHover(-1, MemoryRowPart::None);
    QListView::leaveEvent(event);
}

void MemoryListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const MemoryPageState::Mode mode = m_state.mode();
    if (current.isValid() && mode == MemoryPageState::Mode::Reorder &&
        event->modifiers() == Qt::ControlModifier &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        // The target is counted before the move: row 1 goes up as (1, 0) and down as (1, 3), in
        // front of the present row 3. (1, 2) would mean the place it already has.
        const int row = current.row();
        const bool up = event->key() == Qt::Key_Up;
        if (up && row > 0)
            Q_EMIT reorderRequested(row, row - 1);
        else if (!up && row + 1 < model()->rowCount())
            Q_EMIT reorderRequested(row, row + 2);
        event->accept();
        return;
    }
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Space:
            clickRow(current.row(), MemoryRowPart::Switch);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            clickRow(current.row(), MemoryRowPart::Row);
            event->accept();
            return;
        case Qt::Key_F2:
            if (mode == MemoryPageState::Mode::Normal)
                Q_EMIT editRequested(current.row());
            event->accept();
            return;
        case Qt::Key_Delete:
            if (mode == MemoryPageState::Mode::Normal)
                Q_EMIT deleteRequested(current.row());
            event->accept();
            return;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

void MemoryListView::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepted before the mode is checked, so in the other modes the event does not travel on to a
    // parent widget either.
    event->accept();
    if (m_state.mode() != MemoryPageState::Mode::Normal || !m_menuFactory)
        return;
    cardlist::openContextMenu(
        this, event, [this](int row) { return partRect(row, MemoryRowPart::More); },
        m_menuFactory);
}

void MemoryListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (m_dragRow < 0 || m_dropIndex < 0 || !model())
        return;
    // Where the dragged row would land: a line between two rows.
    const int count = model()->rowCount();
    int y = 0;
    // An index equal to the row count means after the last row: if that row covers y = 80 to 119,
    // the line is drawn at 120.
    if (m_dropIndex < count)
        y = visualRect(model()->index(m_dropIndex, 0)).top();
    else if (count > 0)
        y = visualRect(model()->index(count - 1, 0)).bottom() + 1;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ShellTheme::scheme().primary, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPoint(16, y), QPoint(viewport()->width() - 16, y));
}

} // namespace vanti::ui
