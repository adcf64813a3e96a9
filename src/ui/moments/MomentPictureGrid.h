#pragma once

#include <QList>
#include <QRect>
#include <QStringList>

class QColor;
class QPainter;

namespace vanti::ui {

// The pictures of a moment in the feed. W is the feed's width less 88 (the text column beside
// the avatar). One picture: 0.6 W by 120. Two to four: two columns of squares; five and more:
// three; 4 pixels apart; at most the first nine are shown, and the picture at i opens the
// viewer at i over the whole list.
namespace MomentPictureGrid {

constexpr int kTextIndent = 88;
constexpr int kGap = 4;
constexpr int kMaxShown = 9;

// The boxes of the pictures shown, relative to the grid's top left corner.
QList<QRect> layout(int count, int feedWidth);
// The height the grid takes (0 without pictures).
int height(int count, int feedWidth);
// The picture under a point relative to the grid's top left corner, or -1.
int indexAt(const QPoint &point, int count, int feedWidth);
// Paints the pictures with their top left corner at `origin`: each cropped to fill its box with
// slightly rounded corners, a grey box with an arc while it loads, a grey box with an error sign
// when it cannot be loaded.
void paint(QPainter &painter, const QPoint &origin, const QStringList &urls, int feedWidth);

} // namespace MomentPictureGrid

} // namespace vanti::ui
