#include "ui/common/NetworkImageLoader.h"

#include "core/platform/Log.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFuture>
#include <QHash>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <climits>

namespace vanti::ui {

namespace {
using Result = std::optional<QImage>;

constexpr qint64 kMemoryBudgetBytes = 64LL * 1024 * 1024;
// Larger bodies are not pictures the widgets should decode.
constexpr qint64 kMaxBodyBytes = 32LL * 1024 * 1024;
constexpr int kTimeoutMs = 30 * 1000;

QCache<QString, QImage> &memory()
{
    // Costs in KiB, so the budget fits an int.
    static QCache<QString, QImage> cache(static_cast<int>(kMemoryBudgetBytes / 1024));
    return cache;
}

struct Fetch
{
    QFuture<Result> done;
    QList<NetworkImageLoader::Progress> listeners;
};

QHash<QString, Fetch> &inFlight()
{
    static QHash<QString, Fetch> loads;
    return loads;
}

void reportProgress(const QString &url, qint64 received, qint64 total)
{
    const auto it = inFlight().constFind(url);
    if (it == inFlight().constEnd())
        return;
    // A listener may start or join another load: call a copy of the list.
    const QList<NetworkImageLoader::Progress> listeners = it->listeners;
    for (const auto &listener : listeners)
        listener(received, total);
}
} // namespace

QNetworkAccessManager &NetworkImageLoader::network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

std::optional<QImage> NetworkImageLoader::cached(const QString &url)
{
    if (const QImage *image = memory().object(url))
        return *image;
    return std::nullopt;
}

void NetworkImageLoader::clearMemoryCache()
{
    memory().clear();
}

bool NetworkImageLoader::isFetchable(const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QCoro::Task<std::optional<QImage>> NetworkImageLoader::load(QString url, Progress progress)
{
    if (!isFetchable(url)) {
        qCDebug(lcUi) << "not a web image address, not fetched:" << url.left(80);
        co_return std::nullopt;
    }
    if (auto hit = cached(url))
        co_return hit;
    if (const auto it = inFlight().find(url); it != inFlight().end()) {
        if (progress)
            it->listeners.append(std::move(progress));
        QFuture<Result> running = it->done;
        co_return co_await running;
    }
    QPromise<Result> promise;
    promise.start();
    Fetch fetching{promise.future(), {}};
    if (progress)
        fetching.listeners.append(std::move(progress));
    inFlight().insert(url, std::move(fetching));
    const Result result = co_await fetch(url);
    if (result) {
        const qint64 kib = std::max<qint64>(1, result->sizeInBytes() / 1024);
        memory().insert(url, new QImage(*result), static_cast<int>(std::min<qint64>(kib, INT_MAX)));
    }
    inFlight().remove(url);
    promise.addResult(result);
    promise.finish();
    co_return result;
}

QCoro::Task<std::optional<QImage>> NetworkImageLoader::fetch(QString url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kTimeoutMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network().get(request),
                                                                    [](QNetworkReply *r) {
                                                                        r->disconnect();
                                                                        r->deleteLater();
                                                                    });
    QNetworkReply *r = reply.get();
    QObject::connect(r, &QNetworkReply::downloadProgress, r,
                     [r, url](qint64 received, qint64 total) {
                         if (received > kMaxBodyBytes || total > kMaxBodyBytes) {
                             r->abort();
                             return;
                         }
                         reportProgress(url, received, total > 0 ? total : -1);
                     });
    co_await qCoro(r).waitForFinished();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (r->error() != QNetworkReply::NoError || status != 200) {
        qCDebug(lcUi) << "web image failed" << url << status << r->errorString();
        co_return std::nullopt;
    }
    const QByteArray body = r->readAll();
    QFuture<QImage> decoded = QtConcurrent::run([body] {
        QBuffer buffer;
        buffer.setData(body);
        QImageReader reader(&buffer);
        // Photos carry their orientation in EXIF: show them upright.
        reader.setAutoTransform(true);
        return reader.read();
    });
    QImage image = co_await decoded;
    if (image.isNull()) {
        qCDebug(lcUi) << "web image cannot be decoded" << url;
        co_return std::nullopt;
    }
    co_return image;
}

} // namespace vanti::ui
