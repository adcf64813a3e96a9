/*
 * Hands web pictures to painting code without making it wait. A paint asks for the state of an
 * address, which starts a load on first use and draws a waiting arc, and pictureChanged later
 * tells the views to repaint. Whole images stay in the loader's cache, while this class holds the
 * running loads, the failures and the scaled crops.
 */
#include "ui/discovery/HubPictures.h"

#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/ShellTheme.h"

#include <QPainter>
#include <QPointer>

namespace vanti::ui {

namespace {

QCoro::Task<void> loadHubPicture(QPointer<HubPictures> pictures, QString url,
                                 std::function<void(bool)> done)
{
    auto loading = NetworkImageLoader::load(url);
    const std::optional<QImage> image = co_await loading;
    // `done` works on a bare `this`, so it runs only while the guarded pointer still holds after
    // the wait.
    if (pictures)
        done(image.has_value() && !image->isNull());
}

} // namespace

HubPictures &HubPictures::instance()
{
    static HubPictures *pictures = new HubPictures; // lives for the run
    return *pictures;
}

HubPictures::State HubPictures::state(const QString &url)
{
    if (m_failed.contains(url) || !NetworkImageLoader::isFetchable(url))
        return State::Failed;
    if (NetworkImageLoader::cached(url))
        return State::Ready;
    load(url);
    return State::Loading;
}

void HubPictures::load(const QString &url)
{
    if (m_loading.contains(url))
        return;
    m_loading.insert(url);
    runDetached(loadHubPicture(QPointer<HubPictures>(this), url,
                               [this, url](bool ok) {
                                   // Both sets are settled before the signal goes out, so a view
                                   // that repaints from it already reads the failure and does not
                                   // start the same load again.
                                   m_loading.remove(url);
                                   if (!ok)
                                       m_failed.insert(url);
                                   Q_EMIT pictureChanged(url);
                               }),
                lcUi, QStringLiteral("Loading a hub picture failed:"));
}

QPixmap HubPictures::cover(const QString &url, const QSize &size)
{
    if (size.isEmpty())
        return {};
    const QString key = url + QStringLiteral("#%1x%2").arg(size.width()).arg(size.height());
    if (QPixmap *hit = m_scaled.object(key))
        return *hit;
    const std::optional<QImage> image = NetworkImageLoader::cached(url);
    if (!image || image->isNull())
        return {};
    // The picture grows or shrinks until it covers the box, and the excess is cut: 600x400 for a
    // 200x200 box becomes 300x200 and loses 50 columns at each side, while 400x600 becomes 200x300
    // and loses the bottom 100 rows.
    const QImage scaled = image->scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Centred across, top kept.
    const int x = (scaled.width() - size.width()) / 2;
    auto *pixmap = new QPixmap(QPixmap::fromImage(scaled.copy(x, 0, size.width(), size.height())));
    m_scaled.insert(key, pixmap, std::max(1, size.width() * size.height() * 4 / 1024));
    return *pixmap;
}

void HubPictures::paint(QPainter &painter, const QRect &box, const QString &url,
                        const QColor &background)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.fillRect(box, background);
    switch (state(url)) {
    case State::Ready: {
        // The crop is made in device pixels: a box of 100x150 at ratio 2 asks for 200x300, and the
        // ratio set below draws it at 100x150 again.
        QPixmap pixmap = cover(url, (QSizeF(box.size()) * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        painter.drawPixmap(box.topLeft(), pixmap);
        break;
    }
    case State::Loading: {
        // A still arc: the tiles repaint when the picture arrives.
        const int side = 28;
        const QRect arc(box.center() - QPoint(side / 2, side / 2), QSize(side, side));
        QPen pen(ShellTheme::scheme().primary, 3);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree: this starts at the top and runs clockwise
        // through three quarters of the circle.
        painter.drawArc(arc, 90 * 16, -270 * 16);
        break;
    }
    case State::Failed: {
        const int side = 40;
        painter.drawPixmap(box.center() - QPoint(side / 2, side / 2),
                           ShellTheme::icon(QStringLiteral("broken_image"),
                                            ShellTheme::scheme().onSurfaceVariant, side)
                               .pixmap(side));
        break;
    }
    }
}

} // namespace vanti::ui
