/*
 * Draws a round avatar in layers from the bottom up: shadow, then picture, progress ring or plain
 * disc, then border. The widget and outside callers meet in the static paint(), which works out a
 * diameter in device pixels and takes the shadow and the cut-out picture from QPixmapCache,
 * building them on a miss. Positions stay in logical pixels, so device-pixel offsets are divided
 * by the pixel ratio. The widget keeps the reference rather than the picture, looks the picture up
 * again at each paint, and repaints when AvatarImages::updated names that reference.
 */
#include "ui/common/AvatarWidget.h"

#include "ui/common/ShellTheme.h"
#include "ui/common/SoftShadow.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <cmath>

namespace vanti::ui {

namespace {
const QColor kRingColor = QColor(0x42, 0x42, 0x42);
constexpr double kRingWidth = 2.0;
const QColor kShadowColor = QColor(0x61, 0x61, 0x61, 128);
constexpr double kShadowDy = 4.0;
constexpr double kShadowBlur = 12.0;

double shadowSigma()
{
    return SoftShadow::sigmaFor(kShadowBlur);
}

// The blurred disc under an avatar of `diameter` device pixels, with `pad` pixels around it.
QPixmap shadowPixmap(int diameter, double dpr, int pad)
{
    // The pad is left out of the key because paint() derives it from dpr and constants, so equal
    // keys mean equal pads. A pad chosen in another way would have to join the key.
    const QString key = QStringLiteral("avatar-shadow:%1:%2").arg(diameter).arg(dpr);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage alpha(diameter + 2 * pad, diameter + 2 * pad, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(pad, pad, diameter, diameter));
    }
    SoftShadow::blurAlpha(alpha, shadowSigma() * dpr);
    QImage shadow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    // The image starts out filled with the shadow colour, and DestinationIn then scales it by the
    // blurred alpha: full coverage keeps alpha 128, half coverage leaves about 64.
    shadow.fill(kShadowColor);
    {
        QPainter p(&shadow);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, alpha);
    }
    QPixmap pixmap = QPixmap::fromImage(shadow);
    pixmap.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The picture cut to a circle of `diameter` device pixels, scaled to cover it; kept per
// picture and size so that painting a list row is a plain copy.
QPixmap roundPixmap(const QImage &image, int diameter, double dpr)
{
    // The pixels do not depend on dpr, so it is not in the key: a circle of 40 at ratio 2 and one
    // of 80 at ratio 1 share an 80-pixel entry. The ratio is therefore set on the returned copy,
    // after a hit as well as after a miss.
    const QString key = QStringLiteral("avatar:%1:%2").arg(image.cacheKey()).arg(diameter);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        cached.setDevicePixelRatio(dpr);
        return cached;
    }
    QImage round(diameter, diameter, QImage::Format_ARGB32_Premultiplied);
    round.fill(Qt::transparent);
    {
        QPainter p(&round);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QRectF(0, 0, diameter, diameter));
        // SourceIn replaces the black disc with the picture but keeps the disc's alpha, which
        // gives the cut its smooth edge.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // A 200 × 100 picture for a diameter of 80 becomes 160 × 80 and is drawn at x = -40, so
        // its middle stays and its sides fall outside.
        const QImage covered = image.scaled(diameter, diameter, Qt::KeepAspectRatioByExpanding,
                                            Qt::SmoothTransformation);
        p.drawImage(QPointF((diameter - covered.width()) / 2.0,
                            (diameter - covered.height()) / 2.0),
                    covered);
    }
    QPixmap pixmap = QPixmap::fromImage(round);
    QPixmapCache::insert(key, pixmap);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

// The phase of every indeterminate ring, so that all of them turn together.
double spinPhase()
{
    // Started by the first call and shared from then on; 350 ms into a turn gives 0.25.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.elapsed() % 1400) / 1400.0;
}

// A progress from 0 to 1 fills that share of the ring; a negative one means the share is unknown
// and draws the turning arc.
void paintProgress(QPainter &painter, const QRectF &circle, double progress)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.surfaceContainerHigh);
    painter.drawEllipse(circle);
    // A circle 40 wide gives d = 24 and a stroke of about 2.7. A pen is centred on its path, so
    // the ring is made one stroke smaller to keep its outer edge within d.
    const double d = std::min(36.0, circle.width() * 0.6);
    const double stroke = std::max(2.0, d / 9.0);
    QRectF ring(0, 0, d - stroke, d - stroke);
    ring.moveCenter(circle.center());
    QColor track = scheme.primary;
    track.setAlphaF(0.2f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, stroke, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    painter.setPen(QPen(scheme.primary, stroke, Qt::SolidLine, Qt::RoundCap));
    // Angles in 1/16 degree, counter-clockwise from three o'clock: start at twelve.
    if (progress >= 0) {
        // A negative span runs clockwise: progress 0.25 gives -1440, from twelve to three o'clock.
        painter.drawArc(ring, 90 * 16, -int(std::lround(progress * 360 * 16)));
    } else {
        // Subtracting the phase moves the start clockwise: phase 0.25 gives 0, three o'clock. The
        // arc keeps a length of 100 degrees.
        const int start = 90 * 16 - int(spinPhase() * 360 * 16);
        painter.drawArc(ring, start, -100 * 16);
    }
}
} // namespace

AvatarWidget::AvatarWidget(const QString &avatar, double size, bool showBorder, bool showShadow,
                           QWidget *parent)
    : QWidget(parent), m_avatar(avatar), m_size(size), m_showBorder(showBorder),
      m_showShadow(showShadow)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Size and shadow have no setters, so the size fixed here stays right when the avatar changes.
    setFixedSize(sizeHint());
    connect(&AvatarImages::instance(), &AvatarImages::updated, this,
            [this](const QString &changed) {
                if (changed == m_avatar)
                    update();
            });
}

void AvatarWidget::setAvatar(const QString &avatar)
{
    if (avatar == m_avatar)
        return;
    m_avatar = avatar;
    update();
}

AvatarPicture AvatarWidget::picture() const
{
    return AvatarImages::instance().picture(m_avatar);
}

QMarginsF AvatarWidget::shadowMargins()
{
    // Two standard deviations: the rest of the blur is too faint to see.
    const double reach = std::ceil(2.0 * shadowSigma());
    // The shadow lies kShadowDy lower than the circle, so the top needs less room and the bottom
    // more. A reach of 12 would give 8 above and 16 below; a reach under 4 gives 0 above, not a
    // negative margin.
    return {reach, std::max(0.0, reach - kShadowDy), reach, reach + kShadowDy};
}

QRectF AvatarWidget::circleRect() const
{
    const QMarginsF m = m_showShadow ? shadowMargins() : QMarginsF();
    return {m.left(), m.top(), m_size, m_size};
}

QSize AvatarWidget::sizeHint() const
{
    const QMarginsF m = m_showShadow ? shadowMargins() : QMarginsF();
    return QSizeF(m_size + m.left() + m.right(), m_size + m.top() + m.bottom())
        .toSize()
        .expandedTo(QSize(1, 1));
}

void AvatarWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, circleRect(), picture(), m_showBorder, m_showShadow);
}

void AvatarWidget::paint(QPainter &painter, const QRectF &circle, const QString &avatar,
                         bool showBorder, bool showShadow)
{
    paint(painter, circle, AvatarImages::instance().picture(avatar), showBorder, showShadow);
}

void AvatarWidget::paint(QPainter &painter, const QRectF &circle, const AvatarPicture &picture,
                         bool showBorder, bool showShadow)
{
    // Returning before save() keeps the painter's saved states balanced.
    if (circle.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A width of 40 at ratio 1.5 gives 60 pixels. The lower bound of 1 keeps a tiny circle from
    // asking for an image without pixels.
    const int diameter = std::max(1, int(std::lround(circle.width() * dpr)));

    if (showShadow) {
        // Three deviations, more than the two of shadowMargins(), so that the blur fades out
        // inside the pixmap instead of ending in a visible edge.
        const int pad = int(std::ceil(3.0 * shadowSigma() * dpr));
        const QPixmap shadow = shadowPixmap(diameter, dpr, pad);
        painter.drawPixmap(QPointF(circle.left() - pad / dpr, circle.top() + kShadowDy - pad / dpr),
                           shadow);
    }

    switch (picture.state) {
    case AvatarPicture::State::Ready:
    case AvatarPicture::State::Fallback: {
        const QImage image =
            picture.image.isNull() ? AvatarImages::fallbackImage() : picture.image;
        painter.drawPixmap(circle.topLeft(), roundPixmap(image, diameter, dpr));
        break;
    }
    case AvatarPicture::State::Loading:
        paintProgress(painter, circle, picture.progress);
        break;
    case AvatarPicture::State::Pending:
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellTheme::scheme().surfaceContainerHigh);
        painter.drawEllipse(circle);
        break;
    }

    if (showBorder) {
        // The ring lies inside the circle, over the picture's edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kRingColor, kRingWidth));
        // Half the pen width: the 2-pixel stroke then runs from the circle's edge inwards and does
        // not spill over it.
        const double inset = kRingWidth / 2;
        painter.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
    }
    painter.restore();
}

} // namespace vanti::ui
