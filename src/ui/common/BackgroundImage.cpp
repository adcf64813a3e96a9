/*
 * Loads a picture from a web address or a local file and paints it over the widget's area, with
 * optional fade, blur and rounded corners. reload() is the centre: it raises the generation, drops
 * the old picture and either answers from a cache or starts a load whose result comes back through
 * applyLoaded(), which ignores results of an older generation. State changes go through
 * setState(), which settles the overlay widgets before it emits. Painting reads the current state,
 * and for local files also notices when the file has appeared or gone and queues another reload.
 */
#include "ui/common/BackgroundImage.h"

#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "ui/common/MediaSource.h"
#include "ui/common/NetworkImageLoader.h"

#include <QCache>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <QTimer>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {
// Decoded local pictures by path, size and time, so that redrawing or reopening a page does
// not decode the file again (about 96 MiB of pixels, costs in KiB).
QCache<QString, QImage> &decodedFiles()
{
    // The cache owns what is inserted and may delete entries at a later insert. It is used from
    // the widget's side alone; the worker just decodes.
    static QCache<QString, QImage> cache(96 * 1024);
    return cache;
}


QImage decodeFile(const QString &path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so that a photo taken sideways is shown upright.
    // A file that cannot be read gives a null image, which applyLoaded() turns into Failed.
    reader.setAutoTransform(true);
    return reader.read();
}
} // namespace

BackgroundImage::BackgroundImage(QWidget *parent)
    : QWidget(parent), m_fade(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(Intervals::current().motionMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

BackgroundImage::~BackgroundImage() = default;

void BackgroundImage::setImagePath(const QString &imagePath)
{
    // The same path is not tried again after a failure; a local file that comes back is picked up
    // by paintEvent() instead.
    if (imagePath == m_imagePath && m_state != State::Empty)
        return;
    m_imagePath = imagePath;
    reload();
}

void BackgroundImage::setOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

void BackgroundImage::setPlaceholder(QWidget *placeholder)
{
    // The QPointer is null if the old widget has already been destroyed elsewhere, and deleting
    // null does nothing.
    delete m_placeholder;
    m_placeholder = placeholder;
    if (placeholder)
        placeholder->setParent(this);
    updateOverlays();
}

void BackgroundImage::setErrorWidget(QWidget *errorWidget)
{
    delete m_errorWidget;
    m_errorWidget = errorWidget;
    if (errorWidget)
        errorWidget->setParent(this);
    updateOverlays();
}

void BackgroundImage::setState(State state)
{
    // A reload answered from a cache can go from Shown to Shown: the new picture is repainted, but
    // no signal is sent.
    const bool changed = state != m_state;
    m_state = state;
    updateOverlays();
    update();
    if (changed)
        Q_EMIT stateChanged(state);
}

void BackgroundImage::updateOverlays()
{
    for (QWidget *w : {m_placeholder.data(), m_errorWidget.data()}) {
        if (w)
            w->setGeometry(rect());
    }
    // The placeholder is for web pictures alone; a local file being decoded leaves the area empty.
    if (m_placeholder)
        m_placeholder->setVisible(m_state == State::Loading &&
                                  MediaSource::isWebAddress(m_imagePath));
    if (m_errorWidget)
        m_errorWidget->setVisible(m_state == State::Failed);
}

void BackgroundImage::reload()
{
    // Raised before anything else, so that loads still running for the former source no longer
    // match. Clearing m_localPath also switches off the file check in paintEvent() for web and
    // empty sources.
    const quint64 generation = ++m_generation;
    m_fade->stop();
    m_image = QImage();
    m_localPath.clear();
    if (m_imagePath.isEmpty()) {
        setState(State::Empty);
        return;
    }
    if (MediaSource::isWebAddress(m_imagePath)) {
        if (auto hit = NetworkImageLoader::cached(m_imagePath)) {
            applyLoaded(generation, *hit, false);
            return;
        }
        setState(State::Loading);
        // With this widget as context, the callback is not run once the widget is gone. A load
        // without a result becomes a null image and ends in Failed.
        QCoro::connect(NetworkImageLoader::load(m_imagePath), this,
                       [this, generation](const std::optional<QImage> &image) {
                           applyLoaded(generation, image.value_or(QImage()), true);
                       });
        return;
    }
    m_localPath = MediaSource::localPath(m_imagePath);
    const QFileInfo info(m_localPath);
    // Remembered for paintEvent(), which compares it with the disk. A file that exists but cannot
    // be decoded stays "existing", so it does not cause a reload at each draw.
    m_fileExisted = !m_localPath.isEmpty() && info.isFile();
    if (!m_fileExisted) {
        setState(State::Failed);
        return;
    }
    const QString key = MediaSource::fileVersionKey(info);
    // The entry belongs to the cache; applyLoaded() takes its own implicitly shared copy, so a
    // later eviction does not affect the picture shown.
    if (const QImage *hit = decodedFiles().object(key)) {
        applyLoaded(generation, *hit, false);
        return;
    }
    // Decoding a large picture takes longer than a frame: it runs on a worker, and the area
    // stays transparent meanwhile.
    setState(State::Loading);
    const QString path = m_localPath;
    // The watcher is a child of the widget: if the widget goes first, the finished handler goes
    // with it, while the worker runs on with its own copy of the path.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation, key] {
        const QImage image = watcher->result();
        watcher->deleteLater();
        // Stored even when the source has changed meanwhile, since the key names the file and not
        // the request. A 1920 × 1080 picture at 4 bytes per pixel costs 8100, so about twelve fit;
        // one that costs more than the whole limit is not kept.
        if (!image.isNull())
            decodedFiles().insert(
                key, new QImage(image),
                static_cast<int>(std::max<qint64>(1, image.sizeInBytes() / 1024)));
        applyLoaded(generation, image, false);
    });
    // Set after the connection, so that the finished signal cannot be missed.
    watcher->setFuture(QtConcurrent::run([path] { return decodeFile(path); }));
}

void BackgroundImage::applyLoaded(quint64 generation, const QImage &image, bool fadeIn)
{
    if (generation != m_generation)
        return; // the source changed meanwhile
    if (image.isNull()) {
        qCDebug(lcUi) << "background image cannot be shown:" << m_imagePath;
        setState(State::Failed);
        return;
    }
    m_image = image;
    if (fadeIn)
        m_fade->start();
    setState(State::Shown);
}

void BackgroundImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateOverlays();
}

void BackgroundImage::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void BackgroundImage::paintEvent(QPaintEvent *)
{
    // A local picture is looked for at every draw: one deleted or restored since the last one
    // switches to the error content or back.
    if (!m_localPath.isEmpty() && !m_recheckQueued &&
        QFileInfo(m_localPath).isFile() != m_fileExisted) {
        // Reloading shows and hides child widgets, which does not belong inside a paint event, so
        // it waits for the event loop. The flag keeps further draws from queueing it again.
        m_recheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_recheckQueued = false;
            reload();
        });
    }
    if (m_state != State::Shown || m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_cornerRadius > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
        p.setClipPath(rounded);
    } else {
        p.setClipRect(rect());
    }
    // A fade that is not running counts as 1, which is how pictures from a cache appear at full
    // strength at once. With opacity 0.5, halfway through a fade the picture is drawn at 0.25.
    const double fade =
        m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : 1.0;
    p.setOpacity(m_opacity * fade);
    if (m_blur > 0)
        p.drawImage(rect(), blurredCover());
    else
        p.drawImage(MediaSource::coverRect(m_image.size(), rect()), m_image);
}

void BackgroundImage::setBlur(double radius)
{
    // Clamped before the comparison, so that -5 and 0 count as the same blur. The blurred picture
    // itself is made at the next paint.
    radius = std::max(0.0, radius);
    if (radius == m_blur)
        return;
    m_blur = radius;
    update();
}

const QImage &BackgroundImage::blurredCover()
{
    // Size, radius and source must all match. The initial radius of -1 can match no blur, so the
    // first call renders.
    if (m_blurredSize == size() && m_blurredRadius == m_blur && m_blurredSource == m_image.cacheKey())
        return m_blurred;
    // The cover is shrunk by the radius and drawn back at full size: smoothing both ways
    // spreads each pixel over about `radius` pixels, at a small fraction of a true blur's cost.
    QImage cover(size(), QImage::Format_ARGB32_Premultiplied);
    cover.fill(Qt::transparent);
    {
        QPainter painter(&cover);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Cropped to the widget first, so that the radius counts in widget pixels whatever the
        // size of the source.
        painter.drawImage(MediaSource::coverRect(m_image.size(), QRectF(cover.rect())), m_image);
    }
    // A radius of 9 gives a factor of 10: an 800 × 600 area goes down to 80 × 60 and back. The
    // lower bound of 1 keeps a large radius from shrinking a side to nothing.
    const double factor = 1.0 + m_blur;
    const QSize small(std::max(1, int(width() / factor)), std::max(1, int(height() / factor)));
    m_blurred = cover.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_blurredSize = size();
    m_blurredRadius = m_blur;
    m_blurredSource = m_image.cacheKey();
    ++m_blurRenders;
    return m_blurred;
}

} // namespace vanti::ui
