/*
 * Turns mouse, keyboard and menu events on a list of painted rows into signals that name a row and
 * a part of it, and draws the drag feedback over the rows. A left press records row, part and
 * position; later moves decide whether it becomes a drag, and the release ends it as a click or a
 * drop. Clicks and drags share m_pressRow: it is the row pressed or dragged, and -1 when nothing
 * is pending. m_drop is a gap between rows, not a row, and is -1 outside a drag.
 */
#include "ui/prompts/PromptListView.h"

#include "ui/common/ShellTheme.h"
#include "ui/prompts/PaintedRowList.h"
#include "ui/prompts/PromptRowDelegate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace vanti::ui {

namespace {
constexpr int kAutoScrollMargin = 32; // from the view's edge, where a drag scrolls
// Added to the scroll bar's value at each tick of the 30 ms timer: about 33 ticks, or some 460
// units, a second.
constexpr int kAutoScrollStep = 14;
} // namespace

PromptListView::PromptListView(QWidget *parent) : QListView(parent)
{
    setUpPaintedRowList(this);
    m_autoScroll.setInterval(30);
    connect(&m_autoScroll, &QTimer::timeout, this, &PromptListView::autoScrollStep);
}

void PromptListView::setRowDelegate(PromptRowDelegate *delegate)
{
    // Kept beside Qt's own pointer so that rowDelegate() has the concrete type. Item views do not
    // own their delegate, so it must outlive its use here.
    m_delegate = delegate;
    setItemDelegate(delegate);
}

// initViewItemOption() fills in the widget and font but not the row's place, so the rect is set by
// hand. Without it the delegate would lay out the parts somewhere other than where they are
// painted.
QStyleOptionViewItem PromptListView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QRect PromptListView::partRect(int row, PromptRowPart part) const
{
    return paintedRowPartRect(*this, row, part);
}

PromptRowPart PromptListView::partAt(const QPoint &viewportPos, int *row) const
{
    return paintedRowPartAt<PromptRowPart>(*this, viewportPos, row);
}

// Repaints the row left and the row entered; a change of part within one row repaints it too,
// since labels and controls light up one by one. The old row is checked against the row count
// because the model may have shrunk since it was hovered.
void PromptListView::setHover(int row, PromptRowPart part)
{
    if (row == m_hoverRow && part == m_hoverPart)
        return;
    const int oldRow = m_hoverRow;
    m_hoverRow = row;
    m_hoverPart = part;
    if (model()) {
        if (oldRow >= 0 && oldRow < model()->rowCount())
            viewport()->update(visualRect(model()->index(oldRow, 0)));
        if (row >= 0)
            viewport()->update(visualRect(model()->index(row, 0)));
    }
    // The closed hand belongs to the drag until endDrag() takes it away.
    if (m_dragging)
        return;
    switch (part) {
    case PromptRowPart::Handle:
        viewport()->setCursor(m_reorder ? Qt::OpenHandCursor : Qt::ArrowCursor);
        break;
    case PromptRowPart::None:
        viewport()->unsetCursor();
        break;
    default:
        viewport()->setCursor(Qt::PointingHandCursor);
    }
}

// Does not call the base class, so QListView's own selection and dragging never start from a
// press. Any button makes the row current, but only the left one arms a click or a drag.
void PromptListView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    int row = -1;
    const PromptRowPart part = partAt(pos, &row);
    setFocus(Qt::MouseFocusReason);
    if (row >= 0)
        setCurrentIndex(model()->index(row, 0));
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    m_pressRow = row;
    m_pressPart = part;
    m_pressPos = pos;
    event->accept();
}

// Qt sends this event in place of the second press, so it has to arm the next release as a press
// does.
void PromptListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Two clicks are two taps: a label cycles twice, a row folds and unfolds.
    mousePressEvent(event);
}

void PromptListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // A drag needs a press on the handle and at least two rows, as a single row has nowhere to go.
    if (m_pressRow >= 0 && m_pressPart == PromptRowPart::Handle && m_reorder && model() &&
        model()->rowCount() > 1) {
        // Short movements stay a press. With a start distance of 10, moving 6 pixels across and 4
        // down is just enough.
        if (!m_dragging &&
            (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            m_dragging = true;
            viewport()->setCursor(Qt::ClosedHandCursor);
        }
        if (m_dragging) {
            updateDrag(pos);
            event->accept();
            return;
        }
    }
    int row = -1;
    const PromptRowPart part = partAt(pos, &row);
    setHover(row, part);
    event->accept();
}

void PromptListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // The drop place is taken from the point of release, which may differ from the last move
        // event.
        updateDrag(event->position().toPoint());
        endDrag(true);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && m_pressRow >= 0) {
        int row = -1;
        const PromptRowPart part = partAt(event->position().toPoint(), &row);
        const int pressed = m_pressRow;
        const PromptRowPart pressedPart = m_pressPart;
        // Cleared before the signal goes out, so that a slot which opens a menu or a dialog finds
        // no press still pending.
        m_pressRow = -1;
        // Press and release must hit the same part of the same row: sliding off a label before
        // letting go cancels the click.
        if (row == pressed && part == pressedPart && part != PromptRowPart::None &&
            part != PromptRowPart::Handle)
            Q_EMIT partClicked(row, part, event->globalPosition().toPoint());
    }
    m_pressRow = -1;
    event->accept();
}

void PromptListView::leaveEvent(QEvent *event)
{
    if (!m_dragging)
        setHover(-1, PromptRowPart::None);
    QListView::leaveEvent(event);
}

// Gives the gap nearest to y, from 0 (before the first row) to the row count (behind the last). If
// row 2 covers y 100 to 139, its centre is 119: y 110 gives 2 and y 130 gives 3. The probe uses
// the middle of the viewport, so moving the pointer sideways changes nothing.
int PromptListView::dropIndexAt(int y) const
{
    const int count = model() ? model()->rowCount() : 0;
    if (count == 0)
        return 0;
    const QModelIndex index = indexAt(QPoint(viewport()->width() / 2, y));
    if (index.isValid()) {
        const QRect rect = visualRect(index);
        return y < rect.center().y() ? index.row() : index.row() + 1;
    }
    return y < visualRect(model()->index(0, 0)).top() ? 0 : count;
}

void PromptListView::updateDrag(const QPoint &pos)
{
    // Remembered for autoScrollStep(), which runs while the pointer rests and no move events
    // arrive.
    m_lastDragPos = pos;
    const int drop = dropIndexAt(pos.y());
    if (drop != m_drop) {
        m_drop = drop;
        viewport()->update();
    }
    // In a viewport 400 pixels high, scrolling runs while y is below 32 or above 368.
    const bool nearEdge =
        pos.y() < kAutoScrollMargin || pos.y() > viewport()->height() - kAutoScrollMargin;
    if (nearEdge && !m_autoScroll.isActive())
        m_autoScroll.start();
    else if (!nearEdge)
        m_autoScroll.stop();
}

void PromptListView::autoScrollStep()
{
    if (!m_dragging) {
        m_autoScroll.stop();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() +
                  (m_lastDragPos.y() < kAutoScrollMargin ? -kAutoScrollStep : kAutoScrollStep));
    // The rows have moved under a resting pointer, so the drop place must be worked out again.
    updateDrag(m_lastDragPos);
}

// Copies the drag state and clears it before emitting, so a slot that reorders or resets the model
// sees a view that is no longer dragging. Row 2 dropped at gap 2 or 3 stays where it is; gap 4
// asks for it to go behind row 3.
void PromptListView::endDrag(bool drop)
{
    const int from = m_pressRow;
    const int to = m_drop;
    m_dragging = false;
    m_pressRow = -1;
    m_drop = -1;
    m_autoScroll.stop();
    viewport()->unsetCursor();
    viewport()->update();
    // Dropping a row right before or behind itself leaves it where it is.
    if (drop && from >= 0 && to >= 0 && to != from && to != from + 1)
        Q_EMIT moveRequested(from, to);
}

void PromptListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    const int count = model() ? model()->rowCount() : 0;
    // Keys have no pointer position, so the centre of the row stands in for it in the signals.
    const auto rowCentre = [this, &current] {
        return viewport()->mapToGlobal(visualRect(current).center());
    };
    // Escape is taken only during a drag; otherwise it passes on to the base class.
    if (m_dragging && event->key() == Qt::Key_Escape) {
        endDrag(false);
        event->accept();
        return;
    }
    if (event->modifiers() == Qt::AltModifier &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        // Down asks for row + 2 because the target counts places with the row still in the list:
        // row 1 goes behind row 2 as gap 3, while gap 2 would leave it in place. At either end the
        // key is swallowed without a request.
        if (m_reorder && row >= 0) {
            if (event->key() == Qt::Key_Up && row > 0)
                Q_EMIT moveRequested(row, row - 1);
            else if (event->key() == Qt::Key_Down && row + 1 < count)
                Q_EMIT moveRequested(row, row + 2);
        }
        event->accept();
        return;
    }
    if (row >= 0 && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Q_EMIT partClicked(row, PromptRowPart::Row, rowCentre());
            event->accept();
            return;
        case Qt::Key_Space:
            Q_EMIT partClicked(row, m_spacePart, rowCentre());
            event->accept();
            return;
        case Qt::Key_Delete:
            Q_EMIT deleteRequested(row);
            event->accept();
            return;
        case Qt::Key_Menu:
            Q_EMIT contextMenuRequested(row, rowCentre());
            event->accept();
            return;
        default:
            break;
        }
    }
    if (row >= 0 && event->modifiers() == Qt::ShiftModifier && event->key() == Qt::Key_F10) {
        Q_EMIT contextMenuRequested(row, rowCentre());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// A right-click uses the row under the pointer and does nothing on empty space. For a request from
// elsewhere, such as the keyboard, the current row is used and the menu is placed at its centre.
void PromptListView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid())
            Q_EMIT contextMenuRequested(index.row(), event->globalPos());
    } else if (currentIndex().isValid()) {
        Q_EMIT contextMenuRequested(currentIndex().row(),
                                    viewport()->mapToGlobal(visualRect(currentIndex()).center()));
    }
    event->accept();
}

void PromptListView::paintEvent(QPaintEvent *event)
{
    // The rows are painted first so that the veil and the drop line lie on top.
    QListView::paintEvent(event);
    if (!m_dragging || !model())
        return;
    const ColorScheme &s = ShellTheme::scheme();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int count = model()->rowCount();
    // Fades the dragged row. The bounds are checked because the model can change while the drag
    // goes on.
    if (m_pressRow >= 0 && m_pressRow < count) {
        QColor veil = s.surface;
        veil.setAlphaF(0.55f);
        painter.fillRect(visualRect(model()->index(m_pressRow, 0)), veil);
    }
    if (m_drop < 0 || count == 0)
        return;
    // The gap behind the last row has no row of its own to take a top from; bottom() is the last
    // pixel inside, so one more is the edge.
    const int y = m_drop < count ? visualRect(model()->index(m_drop, 0)).top()
                                 : visualRect(model()->index(count - 1, 0)).bottom() + 1;
    painter.setPen(QPen(s.primary, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, y), QPointF(viewport()->width() - 16, y));
    painter.setBrush(s.primary);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(14, y), 5, 5);
}

} // namespace vanti::ui
