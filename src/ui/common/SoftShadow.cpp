#include "ui/common/SoftShadow.h"

#include <QImage>
#include <QPainter>
#include <QCache>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vanti::ui::SoftShadow {

namespace {

// One pass of a box blur of radius r over the alpha channel, along rows (or columns).
void boxBlurAlpha(QImage &image, int r, bool vertical)
{
    const int w = image.width();
    const int h = image.height();
    const int lines = vertical ? w : h;
    const int length = vertical ? h : w;
    std::vector<int> line(length);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uchar & {
            return vertical ? image.scanLine(i)[l] : image.scanLine(l)[i];
        };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = uchar(sum / (2 * r + 1));
            const int out = i - r;
            const int in = i + r + 1;
            sum -= (out >= 0) ? line[out] : 0;
            sum += (in < length) ? line[in] : 0;
        }
    }
}

// The blurred rounded rectangle as a nine-patch: corners of `corner` device pixels and a
// middle of `middle`, the shape inset by `pad` device pixels.
QImage ninePatch(int corner, int middle, int pad, double radius, double sigma, const QColor &color)
{
    const int side = 2 * corner + middle;
    QImage alpha(side, side, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, side - 2 * pad, side - 2 * pad), radius, radius);
    }
    blurAlpha(alpha, sigma);
    QImage shadow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color);
    QPainter p(&shadow);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, alpha);
    return shadow;
}

// A cached shadow: the nine-patch, and the colour of its middle when that is one colour.
struct Patch
{
    QPixmap pixmap;
    std::optional<QColor> middle;
};

std::optional<QColor> uniformMiddle(const QImage &patch, int corner, int middle)
{
    const QRgb first = patch.pixel(corner, corner);
    for (int y = corner; y < corner + middle; ++y)
        for (int x = corner; x < corner + middle; ++x)
            if (patch.pixel(x, y) != first)
                return std::nullopt;
    return QColor::fromRgba(qUnpremultiply(first)); // (pixel() answers it premultiplied)
}

} // namespace

double sigmaFor(double blur)
{
    return blur * 0.57735 + 0.5;
}

void blurAlpha(QImage &alpha, double sigma)
{
    const int r = std::max(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurAlpha(alpha, r, false);
        boxBlurAlpha(alpha, r, true);
    }
}

void paintRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color,
                      const QPointF &offset, qreal blur)
{
    if (rect.isEmpty() || color.alpha() == 0)
        return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double sigma = sigmaFor(blur);
    const qreal r = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
    const int pad = int(std::ceil(3 * sigma * dpr));
    const int corner = pad + int(std::ceil(r * dpr));
    const int middle = std::max(1, int(std::ceil(dpr)));

    const QString key = QStringLiteral("soft-shadow:%1:%2:%3:%4")
                            .arg(r)
                            .arg(blur)
                            .arg(color.rgba(), 0, 16)
                            .arg(dpr);
    static QCache<QString, Patch> patches(64);
    Patch *patch = patches.object(key);
    if (!patch) {
        const QImage image = ninePatch(corner, middle, pad, r * dpr, sigma * dpr, color);
        patch = new Patch{QPixmap::fromImage(image), uniformMiddle(image, corner, middle)};
        patches.insert(key, patch);
    }

    const qreal c = corner / dpr;
    const qreal p = pad / dpr;
    const QRectF target = rect.translated(offset).adjusted(-p, -p, p, p);
    const qreal midW = std::max<qreal>(0, target.width() - 2 * c);
    const qreal midH = std::max<qreal>(0, target.height() - 2 * c);
    const qreal xs[3] = {target.left(), target.left() + c, target.left() + c + midW};
    const qreal ys[3] = {target.top(), target.top() + c, target.top() + c + midH};
    const qreal ws[3] = {c, midW, c};
    const qreal hs[3] = {c, midH, c};
    const int sx[3] = {0, corner, corner + middle};
    const int sw[3] = {corner, middle, corner};
    painter.save();
    // The stretched pieces are uniform along their stretch, so nearest-pixel scaling draws them
    // exactly; it also scales only the pixels inside the clip, where smooth scaling would scale
    // a whole piece first (a tall bubble's shadow in every strip of a long capture).
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The pieces meet at fractions of a pixel: each pixel goes to the piece its centre lies
    // in, as pixmaps are drawn, with no edge of a fill blended over its neighbour.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (ws[col] <= 0 || hs[row] <= 0)
                continue;
            const QRectF piece(xs[col], ys[row], ws[col], hs[row]);
            // The middle, as large as the shape, is one colour: filled as such, at a tenth of
            // the cost of scaling pixels over it.
            if (row == 1 && col == 1 && patch->middle)
                painter.fillRect(piece, *patch->middle);
            else
                painter.drawPixmap(piece, patch->pixmap, QRectF(sx[col], sx[row], sw[col], sw[row]));
        }
    }
    painter.restore();
}

} // namespace vanti::ui::SoftShadow
