/*
 * Turns mouse, hover, tool tip and menu events into calls about a row and a part of its card,
 * which subclasses answer. partAt() is the hit test for clicks and the pointer's shape, and works
 * on the areas that buttons() gives. A press stores its row and part, and the release clears them
 * and compares. The hover events keep m_hoverPos and repaint the viewport, so that a delegate
 * reading it draws its marks at the right place.
 */
#include "ui/common/CardListView.h"

#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QTextDocument>
#include <QToolTip>

namespace vanti::ui {

CardListView::CardListView(QWidget *parent) : QListView(parent) {}

// The first button that contains the point wins, so where two areas overlap the order of buttons()
// decides.
int CardListView::partAt(int row, const QPoint &pos) const
{
    for (const Button &button : buttons(row))
        if (button.area.contains(pos))
            return button.part;
    return kCardPart;
}

bool CardListView::clickable(int, int part) const
{
    return part != kCardPart || m_cardClicks;
}

QString CardListView::cardTip(int) const
{
    return {};
}

void CardListView::cardDoubleClicked(int) {}

QAction *CardListView::addRowAction(QMenu *menu, int row, const QIcon &icon, const QString &text,
                                    const QString &name, std::function<void(int row)> act)
{
    QAction *action = menu->addAction(icon, text);
    action->setObjectName(name);
    // A persistent index moves with its row and turns invalid on a model reset. If row 2 is
    // removed while the menu of row 5 is open, `act` gets 4; a captured number would point at the
    // next card.
    const QPersistentModelIndex target(model()->index(row, 0));
    connect(action, &QAction::triggered, this, [target, act = std::move(act)] {
        if (target.isValid())
            act(target.row());
    });
    return action;
}

void CardListView::mousePressEvent(QMouseEvent *event)
{
    // Cleared first, so that a press which starts no click here, such as one of the right button,
    // leaves no older press for a release to match.
    m_pressedRow = -1;
    m_pressedPart = kCardPart;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const int part = partAt(index.row(), at);
        if (part != kCardPart || m_cardClicks) {
            m_pressedRow = index.row();
            m_pressedPart = part;
            // QListView does not see a press that is taken here, so the current row has to be set
            // by hand.
            setCurrentIndex(index);
            event->accept();
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void CardListView::mouseReleaseEvent(QMouseEvent *event)
{
    // Both are reset before partClicked() runs, so events handled inside it find no press pending.
    // The release of another button also ends the click.
    const int row = std::exchange(m_pressedRow, -1);
    const int part = std::exchange(m_pressedPart, kCardPart);
    // The model can shrink between press and release; a row past its new end is not clicked.
    if (event->button() == Qt::LeftButton && row >= 0 && row < model()->rowCount()) {
        const QPoint at = event->position().toPoint();
        // A click needs press and release on the same button (or both on the card).
        if (indexAt(at).row() == row && partAt(row, at) == part)
            partClicked(row, part);
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void CardListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() == Qt::LeftButton && index.isValid() &&
        partAt(index.row(), at) == kCardPart) {
        // This event comes in place of the second press, and the first release has already reset
        // m_pressedRow, so the release that follows does not click the card again.
        cardDoubleClicked(index.row());
        event->accept();
        return;
    }
    // A quick second click on a button is a second click.
    mousePressEvent(event);
}

void CardListView::contextMenuEvent(QContextMenuEvent *event)
{
    cardlist::openContextMenu(
        this, event, [this](int row) { return menuAnchor(row); },
        [this](int row) { return makeMenu(row, this); });
}

void CardListView::hideEvent(QHideEvent *event)
{
    // A hidden list gets no leave event; the pointer is elsewhere when it shows again.
    m_hoverPos = QPoint(-1, -1);
    QListView::hideEvent(event);
}

bool CardListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverMove:
    case QEvent::HoverEnter: {
        m_hoverPos = static_cast<QHoverEvent *>(event)->position().toPoint();
        const QModelIndex index = indexAt(m_hoverPos);
        const bool hand =
            index.isValid() && clickable(index.row(), partAt(index.row(), m_hoverPos));
        viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The whole viewport is repainted, as one move can take the mark off one card and put it
        // on another.
        viewport()->update();
        break;
    }
    case QEvent::HoverLeave:
    case QEvent::Leave:
        m_hoverPos = QPoint(-1, -1);
        viewport()->update();
        break;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            // The card's tip and area are the fallback. A button under the pointer replaces both,
            // even when its own tip is empty, so such a button shows no tip instead of the card's.
            QString tip = cardTip(index.row());
            QRect area = visualRect(index);
            for (const Button &button : buttons(index.row())) {
                if (button.area.contains(help->pos())) {
                    tip = button.tip;
                    area = button.area;
                    break;
                }
            }
            if (!tip.isEmpty()) {
                // Texts from records are plain text, never markup.
                QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip), viewport(),
                                   area);
                return true;
            }
        }
        // Reached with no card or no text under the pointer: a tip still showing from a neighbour
        // goes away.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

CardDelegate::CardDelegate(CardListView *view, int rowHeight, int minimumWidth)
    : QStyledItemDelegate(view), m_view(view), m_rowHeight(rowHeight), m_minimumWidth(minimumWidth)
{
}

QSize CardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {m_minimumWidth, m_rowHeight};
}

void CardDelegate::paintIconButton(QPainter &painter, const QRect &area, const QString &icon,
                                   const QColor &ink, bool halo) const
{
    if (halo)
        cardlist::paintHalo(painter, area);
    // The inset of 7 on each side fits the icon size of 22 to an area of 36: 36 - 14 = 22.
    ShellTheme::icon(icon, ink, 22).paint(&painter, area.adjusted(7, 7, -7, -7));
}

} // namespace vanti::ui
