#pragma once

#include <QRect>

class QListView;
class QPainter;

namespace vanti::ui::cardlist {

// What the lists of painted cards share (one delegate paints every row; no widget per row).

// Sets a list view up for such cards: uniform rows scrolled by pixels, no selection or
// editing, a transparent background, hover events, and a repaint when avatar pictures arrive.
void setUpView(QListView *view);

// A card's rounded background, lighter while hovered, outlined while it has the focus.
void paintCard(QPainter &painter, const QRect &card, bool hovered, bool focused);

// The round mark under a hovered button of a card.
void paintHalo(QPainter &painter, const QRect &area);

} // namespace vanti::ui::cardlist
