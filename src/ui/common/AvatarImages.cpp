/*
 * Answers at once with what is known about an avatar reference and starts the work behind it when
 * nothing is. picture() picks a key by kind, and fromStore() looks among the loading entries, then
 * in the cache, then calls start(). Local pictures are queued and decoded in batches on workers;
 * web pictures are downloaded, then cropped on a worker. Both end in finish(), which moves the
 * entry to its cache and emits updated(), so that a caller can ask again. Entries and caches are
 * touched only on the UI thread, and m_generation separates results from before and after a
 * clear().
 */
#include "ui/common/AvatarImages.h"

#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/storage/PathUtils.h"
#include "ui/common/MediaSource.h"
#include "ui/common/NetworkImageLoader.h"
#include "ui/common/ShellTheme.h"

#include <QBuffer>
#include <QCoroTask>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {
// About 48 MiB of pictures (costs in KiB; one avatar takes at most 400 KiB); a failure costs
// one.
constexpr int kCacheKiB = 48 * 1024;
constexpr qint64 kWebRetryMs = 60 * 1000;
// While a web picture loads, updated() is repeated about 25 times a second.
constexpr int kTickMs = 40;

// The central square of a picture, at most kMaxSide pixels wide: an avatar covers a circle,
// so nothing outside that square is ever drawn.
QImage centralSquare(const QImage &image)
{
    // A null image stands for a failed decode and passes through unchanged, so that finish() can
    // turn it into the fallback.
    if (image.isNull())
        return image;
    // An 800 x 600 picture gives a side of 600, is cut from x = 100, y = 0, and is then scaled to
    // 320 x 320. Smaller squares are not enlarged.
    const int side = std::min(image.width(), image.height());
    QImage square = image.width() == image.height()
                        ? image
                        : image.copy((image.width() - side) / 2, (image.height() - side) / 2,
                                     side, side);
    if (side > AvatarImages::kMaxSide)
        square = square.scaled(AvatarImages::kMaxSide, AvatarImages::kMaxSide,
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return square;
}

// Large photos are read scaled down by the decoder itself, which is much faster than decoding
// them whole; photos are turned upright by their EXIF orientation.
QImage readAvatar(QImageReader &reader)
{
    reader.setAutoTransform(true);
    // The size comes from the header, before any EXIF rotation. A quarter turn swaps width and
    // height but leaves the shorter side the same. When a format cannot tell its size, the picture
    // is decoded whole.
    QSize size = reader.size();
    if (size.isValid()) {
        const int shorter = std::min(size.width(), size.height());
        // Reading stops at twice the final side, which leaves the last halving to the smooth
        // scaling in centralSquare(). A 4000 x 3000 photo is read at about 853 x 640, cropped to
        // 640 and scaled to 320.
        if (shorter > 2 * AvatarImages::kMaxSide)
            reader.setScaledSize((size * (2.0 * AvatarImages::kMaxSide / shorter))
                                     .expandedTo(QSize(1, 1)));
    }
    return centralSquare(reader.read());
}

QImage decodeInline(const QString &payload)
{
    QByteArray text;
    text.reserve(payload.size());
    for (const QChar c : payload) {
        // Cutting such a character down to one byte could turn it into valid Base64: U+0141 would
        // become "A".
        if (c.unicode() > 0x7f)
            return {}; // no Base64 text
        // Strict decoding fails on any character outside the alphabet, so the spaces and line
        // breaks of wrapped text are dropped first.
        if (c != QLatin1Char(' ') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            text.append(char(c.unicode()));
    }
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    QBuffer buffer(&decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readAvatar(reader);
}

QImage decodeAvatarFile(const QString &path)
{
    QImageReader reader(path);
    return readAvatar(reader);
}


int costOf(const QImage &image)
{
    // A full 320 x 320 picture at 4 bytes a pixel costs 400. The minimum of 1 keeps tiny pictures
    // from counting as free, which would let the cache hold them without limit.
    return std::max(1, int(image.sizeInBytes() / 1024));
}
} // namespace

AvatarImages &AvatarImages::instance()
{
    // Never deleted, so its timer and images are not torn down during static destruction, after
    // the application object has gone.
    static AvatarImages *images = new AvatarImages;
    return *images;
}

AvatarImages::AvatarImages()
    : m_inline(kCacheKiB / 4), m_files(kCacheKiB / 2), m_web(kCacheKiB / 4)
{
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // Kind::None has no loading table, so each kind's index is its value less one: File 0,
        // Inline 1, Network 2.
        const auto &web = m_loading[int(Kind::Network) - 1];
        if (web.isEmpty()) {
            m_tick.stop();
            return;
        }
        for (const Entry &entry : web)
            notify(entry);
    });
}

AvatarImages::Kind AvatarImages::kindOf(const QString &avatar)
{
    if (avatar.isEmpty())
        return Kind::None;
    // Tested before the search for "base64", so a stored file whose path holds that word is still
    // read as a file.
    if (avatar.startsWith(QLatin1String("file://")) || avatar.startsWith(QLatin1String("rel://")))
        return Kind::File;
    if (avatar.startsWith(QLatin1String("data:image")) || avatar.contains(QLatin1String("base64")))
        return Kind::Inline;
    return Kind::Network;
}

QString AvatarImages::inlinePayload(const QString &avatar)
{
    static const QLatin1String marker("base64,");
    const qsizetype first = avatar.indexOf(marker);
    if (first < 0)
        return avatar;
    // For "data:image/png;base64,QUJD" the marker is found at 15 and the payload starts at 22.
    const qsizetype from = first + marker.size();
    const qsizetype second = avatar.indexOf(marker, from);
    return second < 0 ? avatar.mid(from) : avatar.mid(from, second - from);
}

QImage AvatarImages::fallbackImage()
{
    // Rendered on the first call; later calls share the same pixels, since QImage copies only on
    // write.
    static const QImage icon = [] {
        QImage image(kMaxSide, kMaxSide, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(ShellTheme::appIconPath());
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, kMaxSide, kMaxSide));
        return image;
    }();
    return icon;
}

AvatarImages::Store &AvatarImages::storeFor(Kind kind)
{
    switch (kind) {
    case Kind::Inline:
        return m_inline;
    case Kind::File:
        return m_files;
    default:
        return m_web;
    }
}

AvatarPicture AvatarImages::shown(const Entry &entry)
{
    AvatarPicture picture;
    picture.state = entry.state;
    picture.progress = entry.progress;
    // A failed entry stores no image of its own, which is why it costs only 1 in the cache; the
    // shared icon is filled in here.
    picture.image = entry.state == AvatarPicture::State::Fallback ? fallbackImage() : entry.image;
    return picture;
}

AvatarPicture AvatarImages::picture(const QString &avatar)
{
    const Kind kind = kindOf(avatar);
    switch (kind) {
    case Kind::None: {
        AvatarPicture icon;
        icon.image = fallbackImage();
        return icon;
    }
    case Kind::File: {
        const QString path = PathUtils::getAbsolutePath(avatar);
        const QFileInfo info(path);
        // A missing file (or a reference that leads out of the documents folder) is looked
        // for again at every draw, so a restored file shows up.
        if (path.isEmpty() || !info.isFile()) {
            AvatarPicture icon;
            icon.image = fallbackImage();
            return icon;
        }
        // The key names the file's version and not the reference, so a changed file is decoded
        // anew, while the entry of the old version is left for the cache to evict.
        return fromStore(m_files, MediaSource::fileVersionKey(info), avatar, kind, path);
    }
    case Kind::Inline:
        return fromStore(m_inline, avatar, avatar, kind, {});
    case Kind::Network:
        return fromStore(m_web, avatar, avatar, kind, {});
    }
    return {};
}

AvatarPicture AvatarImages::fromStore(Store &store, const QString &key, const QString &avatar,
                                      Kind kind, const QString &path)
{
    auto &loading = m_loading[int(kind) - 1];
    if (const auto it = loading.find(key); it != loading.end()) {
        if (!it->waiting.contains(avatar))
            it->waiting.append(avatar);
        return shown(*it);
    }
    if (const Entry *done = store.object(key)) {
        // Only web failures expire. One that is 59 seconds old still shows the icon; at 60 seconds
        // the entry is dropped and the address is loaded again.
        const bool retry = kind == Kind::Network &&
                           done->state == AvatarPicture::State::Fallback &&
                           Clock::nowMs() - done->failedAtMs >= kWebRetryMs;
        if (!retry)
            return shown(*done);
        store.remove(key);
    }
    start(kind, key, avatar, path);
    return shown(loading.value(key));
}

void AvatarImages::start(Kind kind, const QString &key, const QString &avatar,
                         const QString &path)
{
    Entry entry;
    entry.state = kind == Kind::Network ? AvatarPicture::State::Loading
                                        : AvatarPicture::State::Pending;
    entry.waiting.append(avatar);
    m_loading[int(kind) - 1].insert(key, entry);
    // Captured by the callbacks, so that a result arriving after clear() is dropped and does not
    // enter the emptied caches.
    const quint64 generation = m_generation;
    QPointer<AvatarImages> self(this);
    auto done = [this, self, kind, key, generation](const QImage &image) {
        // The pointer is tested first because reading m_generation needs a living object.
        if (!self || generation != m_generation)
            return;
        finish(kind, key, image);
    };

    if (kind == Kind::Network) {
        if (!m_tick.isActive())
            m_tick.start();
        auto progress = [this, self, key, generation](qint64 received, qint64 total) {
            if (!self || generation != m_generation)
                return;
            auto &web = m_loading[int(Kind::Network) - 1];
            const auto it = web.find(key);
            if (it == web.end())
                return;
            // 300 of 1200 bytes give 0.25. An unknown total gives -1, and the clamp holds the
            // value at 1 if more arrives than was announced.
            it->progress = total > 0 ? std::clamp(double(received) / double(total), 0.0, 1.0) : -1;
            notify(*it);
        };
        QCoro::connect(NetworkImageLoader::load(avatar, progress), this,
                       [done](const std::optional<QImage> &image) {
                           if (!image) {
                               done(QImage());
                               return;
                           }
                           // Shrinking a large photo takes longer than a frame.
                           auto *watcher = new QFutureWatcher<QImage>;
                           // Connected before setFuture(), so a task that ends at once still
                           // reports back.
                           QObject::connect(watcher, &QFutureWatcher<QImage>::finished, watcher,
                                            [watcher, done] {
                                                done(watcher->result());
                                                watcher->deleteLater();
                                            });
                           const QImage whole = *image;
                           watcher->setFuture(QtConcurrent::run([whole] { return centralSquare(whole); }));
                       });
        return;
    }

    if (kind == Kind::Inline)
        ++m_inlineDecodes;
    // A list's paint asks for the pictures of every new row at once: they are decoded
    // together once the paint has returned.
    if (m_queued.isEmpty())
        QTimer::singleShot(0, this, &AvatarImages::startQueuedDecodes);
    // The Base64 text is cut out of the reference on the worker: a copy of it here would cost
    // the paint as much as the lookup.
    m_queued.append({kind, key, kind == Kind::Inline ? avatar : path});
}

void AvatarImages::startQueuedDecodes()
{
    // Emptying the queue first lets the next request schedule a new turn. If clear() has emptied
    // it in the meantime, the loop simply does nothing.
    const QList<Decode> queued = std::exchange(m_queued, {});
    const quint64 generation = m_generation;
    // Fourteen queued pictures become three tasks of 6, 6 and 2.
    for (qsizetype from = 0; from < queued.size(); from += kDecodeBatch) {
        const QList<Decode> batch = queued.mid(from, kDecodeBatch);
        ++m_decodeTasks;
        auto *watcher = new QFutureWatcher<QList<QImage>>(this);
        connect(watcher, &QFutureWatcher<QList<QImage>>::finished, this,
                [this, watcher, batch, generation] {
                    const QList<QImage> images = watcher->result();
                    // Released before the generation check, so the watcher of an outdated batch
                    // goes away too.
                    watcher->deleteLater();
                    if (generation != m_generation)
                        return;
                    for (qsizetype i = 0; i < batch.size(); ++i)
                        finish(batch[i].kind, batch[i].key, images.value(i));
                });
        // The worker gets its own copy of the batch and calls only functions that use no members.
        // It adds one image per entry, null for a failure, so positions match the batch when
        // finish() is called.
        watcher->setFuture(QtConcurrent::run([batch] {
            QList<QImage> images;
            images.reserve(batch.size());
            for (const Decode &decode : batch)
                images.append(decode.kind == Kind::Inline
                                  ? decodeInline(inlinePayload(decode.source))
                                  : decodeAvatarFile(decode.source));
            return images;
        }));
    }
}

void AvatarImages::finish(Kind kind, const QString &key, const QImage &image)
{
    auto &loading = m_loading[int(kind) - 1];
    // The entry leaves the loading table and enters the cache before anyone is notified, so a
    // handler that calls picture() finds the final state.
    Entry entry = loading.take(key);
    entry.progress = -1;
    if (image.isNull()) {
        // Cut to 80 characters, because an inline reference holds the whole picture as text.
        qCDebug(lcUi) << "avatar cannot be shown:" << entry.waiting.value(0).left(80);
        entry.state = AvatarPicture::State::Fallback;
        entry.failedAtMs = Clock::nowMs();
    } else {
        entry.state = AvatarPicture::State::Ready;
        entry.image = image;
    }
    const QStringList waiting = entry.waiting;
    // The cache owns this copy and may delete it at once if it does not fit, so the notification
    // below uses the local entry. References are not kept with it, as a finished entry has nobody
    // left to notify.
    auto *kept = new Entry(entry);
    kept->waiting.clear();
    storeFor(kind).insert(key, kept, image.isNull() ? 1 : costOf(image));
    entry.waiting = waiting;
    notify(entry);
}

void AvatarImages::notify(const Entry &entry)
{
    for (const QString &avatar : entry.waiting)
        Q_EMIT updated(avatar);
}

void AvatarImages::clear()
{
    // Decodes and downloads already under way are not stopped; the new number makes their
    // callbacks ignore what they bring.
    ++m_generation;
    m_inline.clear();
    m_files.clear();
    m_web.clear();
    for (auto &loading : m_loading)
        loading.clear();
    m_queued.clear();
    m_tick.stop();
    m_inlineDecodes = 0;
    m_decodeTasks = 0;
}

} // namespace vanti::ui
