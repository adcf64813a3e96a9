/*
 * Keeps a picture as a chain of images, each about half the size of the one before, and draws from
 * the level that suits the zoom. The constructor fills m_levels once, the original first; paint
 * only reads it, picks one level and draws the visible part. A null image leaves the list empty,
 * and paint then draws nothing.
 */
#include "ui/moments/PictureLevels.h"

#include <QPainter>

namespace vanti::ui {

PictureLevels::PictureLevels(QImage original)
{
    if (original.isNull())
        return;
    // One pixel format that the raster painter draws without converting.
    if (original.format() != QImage::Format_ARGB32_Premultiplied
        && original.format() != QImage::Format_RGB32)
        original = original.convertToFormat(original.hasAlphaChannel()
                                                ? QImage::Format_ARGB32_Premultiplied
                                                : QImage::Format_RGB32);
    m_levels.append(original);
    // A 4000 by 3000 original adds 2000x1500, 1000x750 and 500x375, then stops. The floor of 1
    // keeps the short side of a very narrow picture from reaching zero.
    while (std::max(m_levels.last().width(), m_levels.last().height()) > 512) {
        const QImage &last = m_levels.last();
        m_levels.append(last.scaled(std::max(1, last.width() / 2), std::max(1, last.height() / 2),
                                    Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

void PictureLevels::paint(QPainter &painter, const QRectF &target, const QRectF &visible) const
{
    if (m_levels.isEmpty() || target.isEmpty())
        return;
    const QRectF shown = target.intersected(visible);
    if (shown.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Device pixels per original pixel; the smallest level still at least that large.
    const qreal scale = target.width() * ratio / m_levels.first().width();
    int chosen = 0;
    // Widths fall along the list, so the search ends at the first level that is too small. A 4000
    // pixel original drawn 800 device pixels wide has scale 0.2 and takes the 1000 pixel level
    // (0.25), not the 500 one (0.125).
    for (int i = 1; i < m_levels.size(); ++i) {
        const qreal levelScale = qreal(m_levels[i].width()) / m_levels.first().width();
        if (levelScale < scale)
            break;
        chosen = i;
    }
    const QImage &level = m_levels[chosen];
    const qreal toLevelX = level.width() / target.width();
    const qreal toLevelY = level.height() / target.height();
    const QRectF source((shown.left() - target.left()) * toLevelX,
                        (shown.top() - target.top()) * toLevelY, shown.width() * toLevelX,
                        shown.height() * toLevelY);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(shown, level, source);
    painter.restore();
}

} // namespace vanti::ui
