/*
 * Turns mouse and key events on the painted rows into requests sent as signals, and keeps the
 * hover state that the delegate reads back while painting. A press stores the row and part under
 * the pointer, and the release emits a signal only if it finds the same pair.
 */
#include "ui/prompts/NotebookListView.h"

#include "ui/prompts/PaintedRowList.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace vanti::ui {

NotebookListView::NotebookListView(QWidget *parent) : QListView(parent)
{
    setUpPaintedRowList(this);
}

// The typed pointer is kept beside Qt's own because setItemDelegate() takes no ownership; the
// delegate must be owned elsewhere.
void NotebookListView::setRowDelegate(NotebookEntryDelegate *delegate)
{
    m_delegate = delegate;
    setItemDelegate(delegate);
}

// initViewItemOption() fills in the font and the widget, from which the delegate gets the layout
// width; the rectangle has to be added per row.
QStyleOptionViewItem NotebookListView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QRect NotebookListView::partRect(int row, NotebookRowPart part) const
{
    return paintedRowPartRect(*this, row, part);
}

NotebookRowPart NotebookListView::partAt(const QPoint &viewportPos, int *row) const
{
    return paintedRowPartAt<NotebookRowPart>(*this, viewportPos, row);
}

// Moves within one part return early and repaint nothing. The stored row may be past the end after
// the model shrank, hence the range check before the old and the new row are repainted.
void NotebookListView::setHover(int row, NotebookRowPart part)
{
    if (row == m_hoverRow && part == m_hoverPart)
        return;
    const int before = m_hoverRow;
    m_hoverRow = row;
    m_hoverPart = part;
    for (const int changed : {before, row})
        if (model() && changed >= 0 && changed < model()->rowCount())
            viewport()->update(visualRect(model()->index(changed, 0)));
    if (part == NotebookRowPart::None)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(Qt::PointingHandCursor);
}

// The base class is not called. A press of any button makes the row current, but only the left one
// is remembered as the start of a click.
void NotebookListView::mousePressEvent(QMouseEvent *event)
{
    int row = -1;
    const NotebookRowPart part = partAt(event->position().toPoint(), &row);
    setFocus(Qt::MouseFocusReason);
    if (row >= 0)
        setCurrentIndex(model()->index(row, 0));
    m_pressRow = event->button() == Qt::LeftButton ? row : -1;
    m_pressPart = part;
    event->accept();
}

void NotebookListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second click folds back what the first one unfolded.
    mousePressEvent(event);
}

void NotebookListView::mouseMoveEvent(QMouseEvent *event)
{
    int row = -1;
    const NotebookRowPart part = partAt(event->position().toPoint(), &row);
    setHover(row, part);
    event->accept();
}

void NotebookListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressRow;
    const NotebookRowPart pressedPart = m_pressPart;
    // Cleared before any return or signal, so one press can lead to one request at most.
    m_pressRow = -1;
    event->accept();
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    int row = -1;
    const NotebookRowPart part = partAt(event->position().toPoint(), &row);
    // Sliding off the pressed part before letting go cancels the click.
    if (row != pressed || part != pressedPart)
        return;
    if (part == NotebookRowPart::More)
        Q_EMIT menuRequested(row, event->globalPosition().toPoint());
    else if (part != NotebookRowPart::None)
        Q_EMIT expandRequested(row);
}

void NotebookListView::leaveEvent(QEvent *event)
{
    setHover(-1, NotebookRowPart::None);
    QListView::leaveEvent(event);
}

void NotebookListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Without a current row, or with a modifier held, the key goes on to QListView, which also
    // handles the arrow keys.
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            Q_EMIT expandRequested(current.row());
            event->accept();
            return;
        case Qt::Key_F2:
            Q_EMIT editRequested(current.row());
            event->accept();
            return;
        case Qt::Key_Delete:
            Q_EMIT deleteRequested(current.row());
            event->accept();
            return;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

void NotebookListView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    // With the mouse the row under the pointer counts, not the current one, and empty space opens
    // no menu.
    if (event->reason() == QContextMenuEvent::Mouse) {
        if (const QModelIndex index = indexAt(event->pos()); index.isValid())
            Q_EMIT menuRequested(index.row(), event->globalPos());
        return;
    }
    // From the keyboard: the menu of the current row, at its "…" button.
    if (const QModelIndex current = currentIndex(); current.isValid())
        Q_EMIT menuRequested(current.row(), viewport()->mapToGlobal(
                                                partRect(current.row(), NotebookRowPart::More)
                                                    .center()));
}

} // namespace vanti::ui
