#pragma once

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QContextMenuEvent;
class QEvent;
class QFont;
class QListView;
class QMenu;
class QPainter;

namespace vanti::ui::cardlist {

// What the lists of painted cards share (one delegate paints every row; no widget per row).

// Sets a list view up for such cards: uniform rows scrolled by pixels, no selection or
// editing, a transparent background, hover events, and a repaint when avatar pictures arrive.
void setUpView(QListView *view);

// Up to `maxLines` lines of `text` (line breaks read as blanks) wrapped to `width`, the last
// one cut with an ellipsis when more would follow.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines);

// A card's rounded background, lighter while hovered, outlined while it has the focus.
void paintCard(QPainter &painter, const QRect &card, bool hovered, bool focused);

// The round mark under a hovered button of a card.
void paintHalo(QPainter &painter, const QRect &area);

// The hover and tool tips of a card list's viewport, for its viewportEvent: hover events keep
// `hoverPos` (-1, -1 once the mouse left) and repaint; a tool tip event shows the text of the
// first of the row's `buttons` (area, tip) under the mouse, else hides any tip. True when the
// event was handled (tool tips); the view passes every event on to QListView otherwise.
bool trackHoverAndTips(QListView *view, QEvent *event, QPoint &hoverPos,
                       const std::function<QList<QPair<QRect, QString>>(int row)> &buttons);

// Shows a card's menu at a global position; the menu deletes itself on closing.
void popUp(QMenu *menu, const QPoint &globalPos);

// The context menu of the card under the mouse or, for the menu key, of the current card,
// opened at the bottom left of `keyAnchor(row)` (in viewport coordinates). The card becomes
// the current one; without a card the event is ignored.
void openContextMenu(QListView *view, QContextMenuEvent *event,
                     const std::function<QRect(int row)> &keyAnchor,
                     const std::function<QMenu *(int row)> &makeMenu);

} // namespace vanti::ui::cardlist
