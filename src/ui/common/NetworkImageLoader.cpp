#include "ui/common/NetworkImageLoader.h"

#include "core/platform/Log.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <climits>
#include <coroutine>
#include <memory>
#include <vector>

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

// The callers that joined a running fetch: resumed straight from its end (not through the
// event loop), so no caller stays suspended once its fetch is over, even when the loop never
// runs again (the application closing).
struct FetchWaiters
{
    std::vector<std::coroutine_handle<>> handles;
    std::optional<Result> result;

    void finish(const Result &value)
    {
        result = value;
        const std::vector<std::coroutine_handle<>> resumed = std::move(handles);
        for (std::coroutine_handle<> handle : resumed)
            handle.resume();
    }
};

struct JoinFetch
{
    std::shared_ptr<FetchWaiters> waiters;

    bool await_ready() const noexcept { return waiters->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { waiters->handles.push_back(handle); }
    Result await_resume() const { return *waiters->result; }
};

// The end of a request, awaited with the fetch resumed straight from the reply's `finished`
// (not from the event loop), so that an abort ends the fetch at once.
struct ReplyFinished
{
    QNetworkReply *reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QObject::connect(reply, &QNetworkReply::finished, reply, [handle] { handle.resume(); },
                         Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
};

struct Fetch
{
    std::shared_ptr<FetchWaiters> waiters = std::make_shared<FetchWaiters>();
    QList<NetworkImageLoader::Progress> listeners;
    quint64 id = 0;                // tells this fetch from a later one of the same address
    QPointer<QNetworkReply> reply; // while the request runs
    int wanted = 0;                // callers waiting whose owner (if they named one) lives
};

QHash<QString, Fetch> &inFlight()
{
    static QHash<QString, Fetch> loads;
    return loads;
}

quint64 nextFetchId()
{
    static quint64 last = 0;
    return ++last;
}

// An owner of a caller of fetch `id` has gone: when no caller is left wanting the picture,
// the request is aborted. The abort runs from the event loop, not inside the owner's
// destructor, so the callers resume with their owner wholly gone; it is checked again then,
// since a new caller may have joined meanwhile.
void letGoOfFetch(const QString &url, quint64 id)
{
    const auto it = inFlight().find(url);
    if (it == inFlight().end() || it->id != id || --it->wanted > 0 || !it->reply)
        return;
    QMetaObject::invokeMethod(
        it->reply.data(),
        [url, id] {
            const auto now = inFlight().constFind(url);
            if (now == inFlight().constEnd() || now->id != id || now->wanted > 0 || !now->reply)
                return;
            // The abort ends the fetch at once, which removes it from the list.
            const QPointer<QNetworkReply> reply = now->reply;
            reply->abort();
        },
        Qt::QueuedConnection);
}

// One caller's wait for the running fetch of `url`, counted while the caller's owner lives.
class FetchInterest
{
public:
    FetchInterest(const QString &url, const QObject *owner)
    {
        const auto it = inFlight().find(url);
        if (it == inFlight().end())
            return;
        ++it->wanted;
        if (owner)
            m_ownerGone = QObject::connect(owner, &QObject::destroyed,
                                           [url, id = it->id] { letGoOfFetch(url, id); });
    }
    ~FetchInterest() { QObject::disconnect(m_ownerGone); }
    FetchInterest(const FetchInterest &) = delete;
    FetchInterest &operator=(const FetchInterest &) = delete;

private:
    QMetaObject::Connection m_ownerGone;
};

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

void NetworkImageLoader::abortAll()
{
    QList<QPointer<QNetworkReply>> running;
    for (const Fetch &fetch : std::as_const(inFlight()))
        running.append(fetch.reply);
    for (const QPointer<QNetworkReply> &reply : running)
        if (reply)
            reply->abort();
}

QNetworkAccessManager &NetworkImageLoader::network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        static const bool registered = [] {
            qAddPostRoutine(&NetworkImageLoader::abortAll);
            return true;
        }();
        Q_UNUSED(registered);
    }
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

QCoro::Task<std::optional<QImage>> NetworkImageLoader::load(QString url, Progress progress,
                                                             const QObject *owner)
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
        const FetchInterest interest(url, owner);
        // Awaited as a named object: a temporary in a co_await is not safe with every compiler.
        JoinFetch joining{it->waiters};
        const Result joined = co_await joining;
        co_return joined;
    }
    Fetch started;
    started.id = nextFetchId();
    if (progress)
        started.listeners.append(std::move(progress));
    const std::shared_ptr<FetchWaiters> waiters = started.waiters;
    inFlight().insert(url, std::move(started));
    auto interest = std::make_unique<FetchInterest>(url, owner);
    QCoro::Task<Result> fetching = fetch(url);
    const Result result = co_await std::move(fetching);
    interest.reset();
    if (result) {
        const qint64 kib = std::max<qint64>(1, result->sizeInBytes() / 1024);
        memory().insert(url, new QImage(*result), static_cast<int>(std::min<qint64>(kib, INT_MAX)));
    }
    inFlight().remove(url);
    waiters->finish(result);
    co_return result;
}

namespace {
// The reply goes with the fetch. Only the fetch's own connection is cut: the reply's
// internal ones must stay, since the fetch may end inside an abort that still has to reach
// the connection underneath.
struct HeldReply
{
    QNetworkReply *reply;
    QMetaObject::Connection progress;
    ~HeldReply()
    {
        QObject::disconnect(progress);
        reply->deleteLater();
    }
};
} // namespace

QCoro::Task<std::optional<QImage>> NetworkImageLoader::fetch(QString url)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kTimeoutMs);
    QNetworkReply *r = network().get(request);
    HeldReply held{r, {}};
    if (const auto it = inFlight().find(url); it != inFlight().end())
        it->reply = r;
    held.progress = QObject::connect(r, &QNetworkReply::downloadProgress, r,
                                     [r, url](qint64 received, qint64 total) {
                                         if (received > kMaxBodyBytes || total > kMaxBodyBytes) {
                                             r->abort();
                                             return;
                                         }
                                         reportProgress(url, received, total > 0 ? total : -1);
                                     });
    ReplyFinished finishing{r};
    co_await finishing;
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
