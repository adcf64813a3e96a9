#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

class QColor;
class QContextMenuEvent;
class QEvent;
class QFont;
class QLabel;
class QListView;
class QMenu;
class QPainter;
class QVBoxLayout;
class QWidget;

namespace vanti::ui::cardlist {

// What the lists of painted cards share (one delegate paints every row; no widget per row).

// Sets a list view up for such cards: uniform rows scrolled by pixels, no selection or
// editing, a transparent background, hover events, and a repaint when avatar pictures arrive.
void setUpView(QListView *view);

// A card's place in its row: the row less the gap above and below it.
QRect cardArea(const QRect &item);

// A square button of `size` at the end of a card, centred in its height.
QRect trailingButton(const QRect &card, int size);

// Up to `maxLines` lines of `text` (line breaks read as blanks) wrapped to `width`, the last
// one cut with an ellipsis when more would follow.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines);

// A card's rounded background, lighter while hovered, outlined while it has the focus.
void paintCard(QPainter &painter, const QRect &card, bool hovered, bool focused);

// The round mark under a hovered button of a card.
void paintHalo(QPainter &painter, const QRect &area);

// Shows a card's menu at a global position; the menu deletes itself on closing.
void popUp(QMenu *menu, const QPoint &globalPos);

// The context menu of the card under the mouse or, for the menu key, of the current card,
// opened at the bottom left of `keyAnchor(row)` (in viewport coordinates). The card becomes
// the current one; without a card the event is ignored.
void openContextMenu(QListView *view, QContextMenuEvent *event,
                     const std::function<QRect(int row)> &keyAnchor,
                     const std::function<QMenu *(int row)> &makeMenu);

// The line an empty list shows instead ("emptyText"): muted, centred, wrapped plain text.
QLabel *emptyText(const QString &text, QWidget *parent);

// An empty list's page: a picture of `icon` over the line, a little above the middle. More
// (a button) goes into `*layout` before its last item.
QWidget *emptyPage(QWidget *parent, const QString &icon, int iconSize, const QColor &ink,
                   const QString &text, QVBoxLayout **layout = nullptr);

} // namespace vanti::ui::cardlist
