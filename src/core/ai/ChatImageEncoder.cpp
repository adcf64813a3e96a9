/*
 * Turns picture references into data URLs ready to embed in a request. convertImagePathsToBase64()
 * sorts the references, starts a worker for each existing file and then collects the results in
 * order. On the worker, tryProcess() calls processImage(), which reads the file and leaves the
 * conversion to processImageBytes(). Those two report failure by throwing; tryProcess() turns that
 * into an empty result.
 */
#include "core/ai/ChatImageEncoder.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/storage/PathUtils.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <cmath>
#include <optional>
#include <vector>

namespace vanti {

namespace {

// The picture's data URL, or nothing when it cannot be used (the reason logged).
std::optional<QString> tryProcess(const QString &path)
{
    // Caught on the worker, so that one bad picture does not fail the whole list.
    try {
        return ChatImageEncoder::processImage(path);
    } catch (const std::exception &e) {
        qCInfo(lcAi).noquote() << "A picture of the turn is left out:" << describeError(e);
        return std::nullopt;
    }
}

} // namespace

QString ChatImageEncoder::processImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VantiError(QStringLiteral("Cannot read the picture: ") + file.errorString());
    return processImageBytes(file.readAll(), path);
}

QString ChatImageEncoder::processImageBytes(const QByteArray &bytes, const QString &path)
{
    // The ending of the path decides, not the bytes: "A.GIF" counts as GIF. Such bytes are neither
    // decoded nor scaled, which keeps an animation whole but also means that damaged data is not
    // noticed here.
    const QString lowered = path.toLower();
    const qsizetype dot = lowered.lastIndexOf(u'.');
    if (dot >= 0 && lowered.mid(dot + 1) == QLatin1String("gif"))
        return QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64());

    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        throw VantiError(QStringLiteral("无法解码图片"));
    if (image.width() > kMaxSide || image.height() > kMaxSide) {
        // The smaller ratio makes both sides fit: 4000x3000 gives min(0.256, 0.341) = 0.256 and so
        // 1024x768. Smaller pictures skip this and are not enlarged.
        const double scale = std::min(double(kMaxSide) / image.width(),
                                      double(kMaxSide) / image.height());
        // At least one pixel: 5000x2 would otherwise get a height of 0.
        const int width = std::max(1, int(std::lround(image.width() * scale)));
        const int height = std::max(1, int(std::lround(image.height() * scale)));
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so the picture is first brought to an opaque format.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", kJpegQuality))
        throw VantiError(QStringLiteral("无法解码图片"));
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

QCoro::Task<QStringList> ChatImageEncoder::convertImagePathsToBase64(QStringList references)
{
    // Every picture starts on a worker at once; the results are taken in order.
    QList<std::optional<QString>> ready;
    // Runs parallel to ready: both get one entry per reference, and an empty one here means there
    // is nothing to wait for.
    std::vector<std::optional<QCoro::Task<std::optional<QString>>>> running;
    for (const QString &reference : std::as_const(references)) {
        if (reference.startsWith(QLatin1String("data:image/"))) {
            ready.append(reference);
            running.emplace_back(std::nullopt);
            continue;
        }
        const QString path = reference.startsWith(QLatin1String("rel://"))
                                 ? PathUtils::getAbsolutePath(reference)
                                 : reference;
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            qCInfo(lcAi) << "A picture of the turn no longer exists and is left out";
            ready.append(std::nullopt);
            running.emplace_back(std::nullopt);
            continue;
        }
        ready.append(std::nullopt);
        // The lambda copies the path, because the worker may outlast this loop step.
        running.emplace_back(runOnWorker([path] { return tryProcess(path); }));
    }
    QStringList out;
    for (qsizetype i = 0; i < ready.size(); ++i) {
        std::optional<QString> url = ready[i];
        if (running[size_t(i)]) {
            auto converting = std::move(*running[size_t(i)]);
            url = co_await std::move(converting);
        }
        // Failed pictures leave no gap, so positions in the result need not match those in the
        // references.
        if (url)
            out << *url;
    }
    co_return out;
}

} // namespace vanti
