/*
 * Serves pictures to text documents through Qt's text object interface: intrinsicSize reserves a
 * box and drawObject fills it. Both go through state(), so laying out or painting a text is what
 * starts a load. A load that has to wait ends in finish(), which stores the outcome and then emits
 * updated(). States sit in an unbounded hash and pixels in a cache with a cost limit, so a Ready
 * entry can outlive its picture.
 */
#include "ui/bubbles/MarkdownImages.h"

#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/platform/Log.h"
#include "core/storage/PathUtils.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/common/NetworkImageLoader.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {

const QString kImageCachePrefix = QStringLiteral("rel://image_cache/");
constexpr int kMaxDecodedSide = 2048;
constexpr qreal kImageRadius = 8;
constexpr qreal kPlaceholderWidth = 240;

// Runs on a thread pool thread, so it works on its argument alone and leaves the members to
// finish().
std::optional<QImage> decodeFile(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so that a large picture is scaled while it is read:
    // 4000 by 3000 becomes 2048 by 1536. When the format cannot tell its size, the picture is
    // decoded at full size.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > kMaxDecodedSide)
        reader.setScaledSize(size.scaled(kMaxDecodedSide, kMaxDecodedSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

// The path is taken by value because the coroutine outlives the caller's string.
QCoro::Task<std::optional<QImage>> decodeFileAsync(QString path)
{
    co_return co_await QtConcurrent::run(decodeFile, path);
}

QString addressOf(const QTextFormat &format)
{
    return format.stringProperty(MarkdownDocumentBuilder::ImageSource);
}

} // namespace

MarkdownImages &MarkdownImages::instance()
{
    static MarkdownImages images;
    return images;
}

std::optional<QString> MarkdownImages::localImagePath(const QString &address)
{
    if (!address.startsWith(kImageCachePrefix))
        return std::nullopt;
    if (!PathUtils::isInitialised()) {
        qCWarning(lcUi) << "Failed to get local image path: the documents folder is not set";
        return std::nullopt;
    }
    const QString folder = QDir(PathUtils::documentsPath()).filePath(QStringLiteral("image_cache"));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + address.mid(kImageCachePrefix.size()));
    if (!PathUtils::isInside(folder, path) || path == QDir::cleanPath(folder))
        return std::nullopt;
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

MarkdownImages::State MarkdownImages::state(const QString &address)
{
    // Loading and Failed are returned as they stand, so a failed address is not tried again until
    // clear().
    const auto it = m_states.constFind(address);
    if (it != m_states.constEnd()) {
        // A picture pushed out of the memory cache is loaded again.
        if (*it != State::Ready || m_images.contains(address))
            return *it;
    }
    // The load carries the generation it began in, which finish() compares with the current one.
    const quint64 generation = m_generation;
    if (address.startsWith(kImageCachePrefix)) {
        const std::optional<QString> path = localImagePath(address);
        if (!path) {
            m_states.insert(address, State::Failed);
            return State::Failed;
        }
        // Recorded before the load starts, so that further layouts and paints meanwhile find
        // Loading and do not start a second one.
        m_states.insert(address, State::Loading);
        QCoro::connect(decodeFileAsync(*path), this,
                       [this, address, generation](const std::optional<QImage> &image) {
                           finish(address, generation, image);
                       });
        return State::Loading;
    }
    if (!NetworkImageLoader::isFetchable(address)) {
        m_states.insert(address, State::Failed);
        return State::Failed;
    }
    // A picture the loader already holds is Ready at once, without a spinner; updated() is not
    // emitted, as the caller has the answer in hand.
    if (const std::optional<QImage> cached = NetworkImageLoader::cached(address)) {
        // The cache owns the new image and deletes it on eviction. The cost is in KiB, plus one so
        // that a tiny picture still counts: 4,000,000 bytes cost 3907.
        m_images.insert(address, new QImage(*cached), int(cached->sizeInBytes() / 1024) + 1);
        m_states.insert(address, State::Ready);
        return State::Ready;
    }
    m_states.insert(address, State::Loading);
    QCoro::connect(NetworkImageLoader::load(address), this,
                   [this, address, generation](const std::optional<QImage> &image) {
                       finish(address, generation, image);
                   });
    return State::Loading;
}

void MarkdownImages::finish(const QString &address, quint64 generation,
                            const std::optional<QImage> &image)
{
    // A load begun before clear() is dropped without a signal; otherwise it would bring back an
    // entry that was just forgotten.
    if (generation != m_generation)
        return;
    if (image && !image->isNull()) {
        m_images.insert(address, new QImage(*image), int(image->sizeInBytes() / 1024) + 1);
        m_states.insert(address, State::Ready);
    } else {
        m_states.insert(address, State::Failed);
    }
    // Emitted last, so that a slot that asks for the state or the image sees the new outcome.
    Q_EMIT updated(address);
}

QImage MarkdownImages::image(const QString &address) const
{
    // The pointer belongs to the cache and may go with a later insert, so callers get a QImage of
    // their own, which shares the pixels.
    const QImage *image = m_images.object(address);
    return image ? *image : QImage();
}

void MarkdownImages::clear()
{
    m_images.clear();
    m_states.clear();
    // Makes the loads still under way out of date.
    ++m_generation;
}

QSizeF MarkdownImages::intrinsicSize(QTextDocument *doc, int, const QTextFormat &format)
{
    // A document without a set text width reports -1; the placeholder width stands in for it.
    const qreal available = doc && doc->textWidth() > 0 ? doc->textWidth() : kPlaceholderWidth;
    const QString address = addressOf(format);
    if (state(address) != State::Ready)
        return {std::min(available, kPlaceholderWidth), kBoxHeight};
    const QImage picture = image(address);
    const QSizeF natural = picture.deviceIndependentSize();
    // Also keeps the division below from a zero width.
    if (natural.isEmpty())
        return {std::min(available, kPlaceholderWidth), kBoxHeight};
    // A picture is shrunk to the text's width but never enlarged, and its height is capped
    // afterwards: 800 by 3000 in a text 400 wide would be 400 by 1500, and gets a box of 400 by
    // 400.
    const qreal width = std::min(available, natural.width());
    const qreal height = std::min(kMaxHeight, natural.height() * width / natural.width());
    return {width, height};
}

void MarkdownImages::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                const QTextFormat &format)
{
    const QString address = addressOf(format);
    // Asked again at paint time, because the picture may have been evicted since the layout; the
    // spinner is then drawn in the box laid out earlier.
    const State shown = state(address);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(rect, kImageRadius, kImageRadius);
    switch (shown) {
    case State::Ready: {
        const QImage picture = image(address);
        // Cover the box: a picture cut to the height cap loses its top and bottom.
        const QSizeF source = picture.size();
        // The larger scale fills the box both ways. For 800 by 3000 in a box of 400 by 400 it is
        // 0.5, so 800 by 800 source pixels are used, starting 1100 down.
        const qreal scale = std::max(rect.width() / source.width(), rect.height() / source.height());
        const QSizeF used(rect.width() / scale, rect.height() / scale);
        const QRectF from(QPointF((source.width() - used.width()) / 2,
                                  (source.height() - used.height()) / 2),
                          used);
        painter->setClipPath(rounded);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(rect, picture, from);
        break;
    }
    case State::Loading: {
        const QRectF spin(rect.center() - QPointF(12, 12), QSizeF(24, 24));
        ChatPaint::spinner(*painter, spin, QColor(0x9E, 0x9E, 0x9E), 2.5);
        break;
    }
    case State::Failed: {
        painter->fillPath(rounded, QColor(0xE0, 0xE0, 0xE0));
        const QRectF mark(rect.center() - QPointF(20, 20), QSizeF(40, 40));
        ChatPaint::icon(*painter, mark, QStringLiteral("broken_image"), QColor(0x9E, 0x9E, 0x9E));
        break;
    }
    }
    painter->restore();
}

} // namespace vanti::ui
