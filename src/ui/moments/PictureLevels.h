#pragma once

#include <QImage>
#include <QList>
#include <QRectF>

class QPainter;

namespace vanti::ui {

// A picture decoded once and kept at a few halved sizes, so that a frame at any zoom scales
// only the visible part of the nearest level down instead of the whole original. Building the
// levels takes time for a large picture: do it on a worker. Painting is UI-thread work.
class PictureLevels
{
public:
    PictureLevels() = default;
    explicit PictureLevels(QImage original);

    bool isNull() const { return m_levels.isEmpty(); }
    QSize size() const { return m_levels.isEmpty() ? QSize() : m_levels.first().size(); }
    int levelCount() const { return int(m_levels.size()); }

    // Draws the picture so that it fills `target` (in the painter's coordinates), touching only
    // the part of it inside `visible`.
    void paint(QPainter &painter, const QRectF &target, const QRectF &visible) const;

private:
    QList<QImage> m_levels; // the original first, then halvings down to about 256 pixels
};

} // namespace vanti::ui
