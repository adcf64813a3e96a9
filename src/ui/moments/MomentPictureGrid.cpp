/*
 * Computes the boxes of a moment's pictures and derives height, hit-testing and painting from that
 * one list, so what is drawn and what is clicked agree. The functions keep no state, so callers
 * must pass the same count and feed width to each of them.
 */
#include "ui/moments/MomentPictureGrid.h"

#include "ui/common/ShellTheme.h"
#include "ui/discovery/HubPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace vanti::ui::MomentPictureGrid {

QList<QRect> layout(int count, int feedWidth)
{
    QList<QRect> boxes;
    const int w = std::max(0, feedWidth - kTextIndent);
    if (count <= 0)
        return boxes;
    if (count == 1) {
        // A feed 488 wide leaves w = 400, hence a box of 240 by 120.
        boxes.append(QRect(0, 0, int(0.6 * w), 120));
        return boxes;
    }
    const int columns = count <= 4 ? 2 : 3;
    // Five pictures in that feed: three columns, side (400 - 8) / 3 = 130.67, starting at 0,
    // 134.67 and 269.33. Rounding each finished box keeps the error from adding up across a row.
    const double side = std::max(0.0, double(w - (columns - 1) * kGap) / columns);
    const int shown = std::min(count, kMaxShown);
    for (int i = 0; i < shown; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        const QPointF topLeft(column * (side + kGap), row * (side + kGap));
        boxes.append(QRectF(topLeft, QSizeF(side, side)).toRect());
    }
    return boxes;
}

int height(int count, int feedWidth)
{
    int bottom = 0;
    for (const QRect &box : layout(count, feedWidth))
        bottom = std::max(bottom, box.bottom() + 1);
    return bottom;
}

int indexAt(const QPoint &point, int count, int feedWidth)
{
    const QList<QRect> boxes = layout(count, feedWidth);
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes[i].contains(point))
            return i;
    }
    return -1;
}

void paint(QPainter &painter, const QPoint &origin, const QStringList &urls, int feedWidth)
{
    const QList<QRect> boxes = layout(int(urls.size()), feedWidth);
    const QColor grey = ShellTheme::scheme().surfaceContainerHigh;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < boxes.size(); ++i) {
        const QRect box = boxes[i].translated(origin);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(box), 4, 4);
        painter.setClipPath(rounded);
        HubPictures::instance().paint(painter, box, urls[i], grey);
    }
    painter.restore();
}

} // namespace vanti::ui::MomentPictureGrid
