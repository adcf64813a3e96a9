/*
 * Sends HTTP requests and, unless a request allows local addresses, refuses hosts that lead to
 * this machine or a private network. send() loops over hops: checkHost() vets the URL and yields
 * an address, sendOne() connects to that very address, and a redirect starts the next hop, so its
 * target meets the same checks. Names are resolved on a small thread pool, and one deadline per
 * hop covers both the look-up and the wait for headers. The shared flag m_cancelled, set by
 * cancelAll(), is read after the waits in send() and sendOne() before they go on.
 */
#include "core/net/CheckedRequest.h"

#include "core/platform/Bilingual.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>

namespace vanti {

CheckedRequest::Network CheckedRequest::systemNetwork()
{
    Network network;
    // A failed look-up becomes an empty list, which checkHostNow() turns into a refusal.
    network.resolve = [](const QString &host) {
        const QHostInfo info = QHostInfo::fromName(host);
        return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
    };
    network.isRefused = [](const QHostAddress &address, int) { return isLocalAddress(address); };
    return network;
}

CheckedRequest::CheckedRequest(Network network)
    : m_network(std::move(network)), m_nam(std::make_unique<QNetworkAccessManager>())
{
    // With Qt following redirects itself, the target would be contacted without passing
    // checkHost(), and send() would not see the "Location" header.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CheckedRequest::~CheckedRequest()
{
    // Requests under way end now (as cancelled) rather than never.
    cancelAll();
}

void CheckedRequest::cancelAll()
{
    *m_cancelled = true;
    // The replies are children of the manager. abort() emits finished(), which ends the wait in
    // sendOne(); as the flag is already set, that request reports Cancelled rather than a network
    // error.
    const auto replies = m_nam->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            reply->abort();
    }
}

bool CheckedRequest::isAllowedScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QThreadPool &CheckedRequest::lookupPool()
{
    // A few threads: a look-up mostly waits on the network, and a pending one beyond these
    // waits its turn here rather than on a thread of the shared pool.
    static QThreadPool *pool = [] {
        // Held by pointer and not destroyed at exit: the destructor of a QThreadPool would wait
        // for look-ups still running.
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return *pool;
}

namespace {

// An address as compared with the interfaces': IPv4-mapped IPv6 as IPv4, without a scope.
QHostAddress comparable(const QHostAddress &input)
{
    bool mapped = false;
    const quint32 v4 = input.toIPv4Address(&mapped);
    QHostAddress address = mapped ? QHostAddress(v4) : input;
    address.setScopeId(QString());
    return address;
}

} // namespace

// Catches what no fixed range can: a public address that belongs to one of this machine's
// interfaces.
bool CheckedRequest::isOwnAddress(const QHostAddress &input)
{
    // Interfaces come and go (a VPN, a new lease), so the reading is kept for a moment only:
    // long enough that a page's burst of requests reads them once.
    static QMutex mutex;
    // The list and its deadline are shared between threads, since names are checked on the look-up
    // pool and literal addresses on the caller's thread. The mutex guards both.
    static QList<QHostAddress> own;
    static QDeadlineTimer fresh;
    const QHostAddress address = comparable(input);
    QMutexLocker lock(&mutex);
    // A default-constructed QDeadlineTimer has already expired, so the first call fills the list.
    if (fresh.hasExpired()) {
        own.clear();
        const QList<QHostAddress> all = QNetworkInterface::allAddresses();
        for (const QHostAddress &entry : all)
            own << comparable(entry);
        fresh.setRemainingTime(ownAddressesMaxAgeMs);
    }
    return own.contains(address);
}

bool CheckedRequest::isLocalAddress(const QHostAddress &input)
{
    QHostAddress address = input;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    // A null address counts as local too, so an address that could not be read is refused.
    if (address.isNull() || address.isLoopback() || address.isMulticast() || address.isLinkLocal()
        || address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isBroadcast()
        || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = address.toIPv4Address();
        const auto in = [ip](quint32 net, int bits) {
            return (ip >> (32 - bits)) == (net >> (32 - bits));
        };
        // The own-address test stands last because it may have to read the interfaces; a match in
        // a range ends the chain before it.
        return in(0x0A000000, 8)       // 10/8
               || in(0xAC100000, 12)   // 172.16/12
               || in(0xC0A80000, 16)   // 192.168/16
               || in(0x7F000000, 8)    // 127/8
               || in(0xA9FE0000, 16)   // 169.254/16
               || in(0x64400000, 10)   // 100.64/10
               || in(0x00000000, 8)    // 0/8 ("this network")
               || in(0xE0000000, 4)    // multicast
               || in(0xF0000000, 4)    // reserved and broadcast
               || isOwnAddress(address);
    }
    return isOwnAddress(address);
}

// Returns the address a host spells out, or nothing when it has to be treated as a name. One
// trailing dot and a pair of brackets are removed first, so "[::1]" is read as ::1.
std::optional<QHostAddress> CheckedRequest::literalAddress(const QString &input)
{
    QString host = input.trimmed();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return std::nullopt;
    QHostAddress address;
    // A colon cannot occur in an IPv4 form, so this text is either IPv6 or no address at all.
    if (host.contains(QLatin1Char(':')))
        return address.setAddress(host) ? std::optional<QHostAddress>(address) : std::nullopt;
    // inet_aton reads the IPv4 forms a browser does: "127.1", "2130706433", "0x7f.0.0.1",
    // "0177.0.0.1".
    const QByteArray latin = host.toLatin1();
    // A NUL would end the C string early, and characters outside Latin-1 would be replaced; either
    // way a different text than the host would be parsed.
    if (latin.contains('\0') || QString::fromLatin1(latin) != host)
        return std::nullopt;
    in_addr parsed{};
    if (::inet_aton(latin.constData(), &parsed) == 0)
        return std::nullopt;
    // inet_aton() stores network byte order while QHostAddress expects host order: "127.1" becomes
    // 0x7F000001, which is 127.0.0.1.
    return QHostAddress(quint32(ntohl(parsed.s_addr)));
}

bool CheckedRequest::isLocalName(const QString &input)
{
    QString host = input.trimmed().toLower();
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    // The dot in the suffix matters: "api.localhost" is local, "mylocalhost" is not.
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"));
}

int CheckedRequest::portOf(const QUrl &url)
{
    // The scheme supplies the default port; a port written in the URL wins.
    return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
}

// Blocks while the resolver works, so checkHost() calls it directly for literal addresses and on
// the pool for names. An empty refusal in the result means the host passed.
CheckedRequest::HostVerdict CheckedRequest::checkHostNow(const Network &network,
                                                         const QString &host, int port)
{
    const QString localRefusal =
        T::pick("不允许访问本机或内网地址: ",
                "Access to local or private network addresses is not allowed: ") +
        host;
    const QString unresolved =
        T::pick("无法解析主机名: ", "The host name cannot be resolved: ") + host;
    if (host.isEmpty())
        return {T::pick("网址缺少主机名", "The URL has no host"), {}};
    QList<QHostAddress> addresses;
    if (const std::optional<QHostAddress> literal = literalAddress(host)) {
        addresses << *literal;
    } else if (isLocalName(host)) {
        return {localRefusal, {}};
    } else {
        if (!network.resolve)
            return {unresolved, {}, true};
        addresses = network.resolve(host);
        // Without addresses nothing can be checked: refused, never left to a second lookup.
        if (addresses.isEmpty())
            return {unresolved, {}, true};
    }
    for (const QHostAddress &address : std::as_const(addresses)) {
        if (!network.isRefused || network.isRefused(address, port))
            return {localRefusal, {}};
    }
    // Reached with at least one address, which checkHost() relies on when it takes the first.
    return {{}, addresses};
}

QCoro::Task<CheckedRequest::Checked>
CheckedRequest::checkHost(const QUrl &url, bool allowLocalAddresses, QDeadlineTimer deadline)
{
    if (!isAllowedScheme(url))
        co_return Checked{T::pick("只能抓取 HTTP/HTTPS 网址", "Only HTTP/HTTPS URLs can be fetched"), {}};
    const QString host = url.host();
    if (host.isEmpty())
        co_return Checked{T::pick("网址缺少主机名", "The URL has no host"), {}};
    // No address is pinned in this case, so sendOne() keeps the name in the URL and Qt resolves
    // it.
    if (allowLocalAddresses)
        co_return Checked{};

    const int port = portOf(url);
    HostVerdict verdict;
    if (literalAddress(host)) {
        verdict = checkHostNow(m_network, host, port);
    } else {
        // A name is resolved on a look-up thread: the look-up may wait on the network, and
        // its turn may wait behind the look-ups of pages. The request's time-out covers that
        // wait: a look-up given up on before its turn comes asks nothing.
        const Network network = m_network;
        // Shared with the task, which can outlive this coroutine; for the same reason the task
        // captures copies and not `this`.
        const auto abandoned = std::make_shared<std::atomic_bool>(false);
        QFuture<HostVerdict> lookup =
            QtConcurrent::run(&lookupPool(), [network, host, port, abandoned] {
                // This empty verdict is not read: the flag is set just where the coroutine returns
                // without asking for the result.
                if (abandoned->load())
                    return HostVerdict();
                return checkHostNow(network, host, port);
            });
        if (!lookup.isFinished()) {
            QFutureWatcher<HostVerdict> watcher;
            watcher.setFuture(lookup);
            // A deadline that has already passed gives a wait of 0 ms, not a negative one.
            const std::chrono::milliseconds left(std::max<qint64>(0, deadline.remainingTime()));
            auto finishing = qCoro(&watcher, &QFutureWatcher<HostVerdict>::finished, left);
            co_await std::move(finishing);
        }
        // The wait ends by the signal or by the time-out, so the future itself is asked which it
        // was.
        if (!lookup.isFinished()) {
            abandoned->store(true);
            Checked late;
            late.timedOut = true;
            co_return late;
        }
        verdict = lookup.result();
    }
    if (!verdict.refusal.isEmpty())
        co_return Checked{verdict.refusal, {}};
    // All the addresses passed, and the first is pinned. Connecting to it avoids a second look-up,
    // whose answer could differ from the one checked.
    co_return Checked{{}, verdict.addresses.first()};
}

QCoro::Task<CheckedRequest::Result> CheckedRequest::send(Request request)
{
    // A copy of the pointer, because the object may be destroyed during a wait. After each wait
    // the flag has to be read before a member is used again.
    const std::shared_ptr<bool> cancelled = m_cancelled;
    const bool redirectable = request.method == "GET" || request.method == "HEAD";
    // The first request is hop 0, so a limit of 3 would allow four requests: the original and
    // three redirects.
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        if (*cancelled)
            co_return Result{Result::Kind::Cancelled, 0, {}, {}, {}, request.url, {}};
        // The wait for the headers starts with the hop: its look-up is part of it.
        const QDeadlineTimer deadline(request.timeoutMs);
        auto checking = checkHost(request.url, request.allowLocalAddresses, deadline);
        const Checked checked = co_await std::move(checking);
        if (*cancelled)
            co_return Result{Result::Kind::Cancelled, 0, {}, {}, {}, request.url, {}};
        if (checked.timedOut)
            co_return Result{Result::Kind::ConnectTimeout, 0, {}, {}, {}, request.url, {}};
        if (!checked.refusal.isEmpty())
            co_return Result{Result::Kind::Refused, 0, {}, {}, checked.refusal, request.url, {}};
        auto sending = sendOne(request, checked.pinned, deadline);
        Result result = co_await std::move(sending);
        if (*cancelled)
            co_return Result{Result::Kind::Cancelled, 0, {}, {}, {}, request.url, {}};
        // Other methods get the redirect response itself, as does a 3xx without a "Location", such
        // as a 304.
        if (!redirectable || result.kind != Result::Kind::Status || result.status < 300
            || result.status > 399 || result.message.isEmpty())
            co_return result;
        // A redirect: `message` holds the target. Credentials stay with the site they were
        // given for.
        const QUrl next = request.url.resolved(QUrl(result.message));
        // The headers are removed from the request that later hops reuse, so they stay away even
        // if a further redirect leads back to the first host.
        if (next.host().compare(request.url.host(), Qt::CaseInsensitive) != 0) {
            request.headers.removeIf([](const auto &h) {
                return h.first.compare("Authorization", Qt::CaseInsensitive) == 0
                       || h.first.compare("Cookie", Qt::CaseInsensitive) == 0;
            });
        }
        request.url = next;
    }
    co_return Result{Result::Kind::Other, 0, {}, {},
                     T::pick("重定向次数过多", "Too many redirects"), request.url, {}};
}

namespace {
// Shared by the signal handlers and the coroutine. The flags record why a reply was aborted, since
// the reply's own error would just say that it was cancelled.
struct FetchState
{
    QByteArray body;
    bool headersSeen = false;
    bool connectTimedOut = false;
    bool receiveTimedOut = false;
    bool tooLarge = false;
};

// Headers the connection itself decides: the caller's values are not sent.
bool isConnectionHeader(const QByteArray &name)
{
    // "host" has to be here: the caller's headers are set after the pinned Host and would replace
    // it.
    static const QByteArrayList names = {"host", "content-length", "transfer-encoding",
                                         "connection", "keep-alive", "upgrade", "te", "trailer",
                                         "proxy-authorization", "proxy-connection"};
    return names.contains(name.trimmed().toLower());
}
} // namespace

// Performs one exchange without following redirects. With a time-out of 10,000 ms and 3,000 ms
// spent on the look-up, 7,000 ms remain for the headers; after that, each arrival of data restarts
// the full 10,000 ms.
QCoro::Task<CheckedRequest::Result> CheckedRequest::sendOne(const Request &input,
                                                            std::optional<QHostAddress> pinned,
                                                            QDeadlineTimer headersDeadline)
{
    const QUrl url = input.url;
    const int timeoutMs = input.timeoutMs;
    const qint64 maxBodyBytes = input.maxBodyBytes;
    QNetworkRequest request(url);
    if (pinned) {
        // To the checked address, as the same site: its name in Host and for the certificate.
        QUrl direct = url;
        direct.setHost(pinned->toString());
        request.setUrl(direct);
        // International names go out in their ASCII form, and the port is added when the URL
        // spells one out, as in "name:8443".
        QByteArray hostHeader = QUrl::toAce(url.host());
        if (url.port() != -1)
            hostHeader += ':' + QByteArray::number(url.port());
        request.setRawHeader("Host", hostHeader);
        request.setPeerVerifyName(url.host());
        // HTTP/2 names the site from the URL, not from Host.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    for (const auto &[name, value] : input.headers) {
        // A line break in a name or value would start a further header line. Such entries are left
        // out, and the request still goes ahead.
        if (name.isEmpty() || isConnectionHeader(name) || name.contains('\r') || name.contains('\n')
            || name.contains(':') || value.contains('\r') || value.contains('\n'))
            continue;
        request.setRawHeader(name, value);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // The manager owns the reply and deletes it when it is destroyed itself, so the guarded
    // pointer shows after the wait whether the reply still exists.
    QPointer<QNetworkReply> reply = m_nam->sendCustomRequest(request, input.method, input.body);
    const std::shared_ptr<bool> cancelled = m_cancelled;
    if (*cancelled)
        reply->abort();
    auto state = std::make_shared<FetchState>();
    auto *timer = new QTimer;
    timer->setSingleShot(true);

    QNetworkReply *raw = reply.data();
    QObject::connect(timer, &QTimer::timeout, raw, [state, raw] {
        (state->headersSeen ? state->receiveTimedOut : state->connectTimedOut) = true;
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, timer, [state, timer, timeoutMs] {
        state->headersSeen = true;
        timer->start(timeoutMs);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, timer, [state, raw, timer, timeoutMs, maxBodyBytes] {
        state->headersSeen = true;
        timer->start(timeoutMs);
        state->body += raw->readAll();
        // A body of exactly the limit passes; one byte more ends the transfer, so an endless reply
        // cannot fill the memory.
        if (state->body.size() > maxBodyBytes) {
            state->tooLarge = true;
            raw->abort();
        }
    });
    // What the look-up left of the time-out, for the headers.
    timer->start(int(std::clamp<qint64>(headersDeadline.remainingTime(), 0, timeoutMs)));

    // A reply that was aborted above may have finished already; waiting for a signal that has been
    // emitted would not end.
    if (!raw->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);

    timer->stop();
    timer->deleteLater();
    // From here on `reply` is used, not `raw`, which dangles if the manager was destroyed during
    // the wait.
    if (!reply || *cancelled) {
        if (reply) {
            reply->disconnect();
            reply->deleteLater();
        }
        co_return Result{Result::Kind::Cancelled, 0, {}, {}, {}, url, {}};
    }
    reply->disconnect();
    // Deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read to the end of this function.
    reply->deleteLater();

    Result result;
    result.url = url;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.headers = reply->rawHeaderPairs();
    // The recorded causes come before the status: a reply cut off midway can already carry a 200.
    if (state->connectTimedOut) {
        result.kind = Result::Kind::ConnectTimeout;
        co_return result;
    }
    if (state->receiveTimedOut) {
        result.kind = Result::Kind::ReceiveTimeout;
        co_return result;
    }
    const QString tooLargeText = T::pick("内容超过 %1 MB", "The content is larger than %1 MB")
                                     .arg(double(maxBodyBytes) / (1024 * 1024));
    if (state->tooLarge) {
        result.kind = Result::Kind::TooLarge;
        result.message = tooLargeText;
        co_return result;
    }
    // `message` carries the redirect target to send(); the body is kept for callers that receive
    // the redirect itself.
    if (result.status >= 300 && result.status <= 399) {
        result.kind = Result::Kind::Status;
        result.message = QString::fromUtf8(reply->rawHeader("Location"));
        result.body = state->body + reply->readAll();
        co_return result;
    }
    const auto error = reply->error();
    // Qt reports an error for a 404 as well. Requiring status 0 keeps such answers, with their
    // body, on the path below.
    if (result.status == 0 && error != QNetworkReply::NoError) {
        // Failures to reach or keep the server become Connection; the rest, such as a failed TLS
        // handshake, become Other.
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            result.kind = Result::Kind::Connection;
            break;
        default:
            result.kind = Result::Kind::Other;
            break;
        }
        result.message = reply->errorString();
        co_return result;
    }
    // Takes what the readyRead handler had not yet read, which is why the size is tested once
    // more.
    state->body += reply->readAll();
    if (state->body.size() > maxBodyBytes) {
        result.kind = Result::Kind::TooLarge;
        result.message = tooLargeText;
        co_return result;
    }
    result.body = std::move(state->body);
    result.kind = (result.status >= 200 && result.status <= 299) ? Result::Kind::Ok
                                                                 : Result::Kind::Status;
    if (result.status == 0) // a reply without a status line is not a page
        result.kind = Result::Kind::Other;
    co_return result;
}

} // namespace vanti
