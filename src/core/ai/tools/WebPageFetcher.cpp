/*
 * Downloads a page over HTTP or HTTPS and checks the target host before each request. fetch drives
 * the loop: checkHost either refuses the URL or names the address to use, fetchOne makes a single
 * request, and a redirect starts the next round with the new URL. The outcome travels as a Result
 * whose kind tells the cases apart. Lookup and address test come from the Network passed to the
 * constructor, so they can be replaced.
 */
#include "core/ai/tools/WebPageFetcher.h"

#include "core/platform/Bilingual.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

namespace vanti {

WebPageFetcher::Network WebPageFetcher::systemNetwork()
{
    Network network;
    // Blocks until the lookup ends, which is why checkHost runs it on a pool thread. A failed
    // lookup becomes an empty list, and checkHost refuses that.
    network.resolve = [](const QString &host) {
        const QHostInfo info = QHostInfo::fromName(host);
        return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
    };
    network.isRefused = [](const QHostAddress &address, int) { return isLocalAddress(address); };
    return network;
}

WebPageFetcher::WebPageFetcher(Network network)
    : m_network(std::move(network)), m_nam(std::make_unique<QNetworkAccessManager>())
{
    // Redirects must come back to fetch; followed inside Qt, their targets would never pass
    // checkHost.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

WebPageFetcher::~WebPageFetcher() = default;

bool WebPageFetcher::isAllowedScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool WebPageFetcher::isLocalAddress(const QHostAddress &input)
{
    QHostAddress address = input;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    if (address.isNull() || address.isLoopback() || address.isMulticast() || address.isLinkLocal()
        || address.isSiteLocal() || address.isUniqueLocalUnicast() || address.isBroadcast()
        || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 ip = address.toIPv4Address();
        const auto in = [ip](quint32 net, int bits) {
            return (ip >> (32 - bits)) == (net >> (32 - bits));
        };
        return in(0x0A000000, 8)       // 10/8
               || in(0xAC100000, 12)   // 172.16/12
               || in(0xC0A80000, 16)   // 192.168/16
               || in(0x7F000000, 8)    // 127/8
               || in(0xA9FE0000, 16)   // 169.254/16
               || in(0x64400000, 10)   // 100.64/10
               || in(0x00000000, 8)    // 0/8 ("this network")
               || in(0xE0000000, 4)    // multicast
               || in(0xF0000000, 4);   // reserved and broadcast
    }
    return false;
}

// Yields a refusal text, or an empty one with the address to connect to. With local addresses
// allowed there is no address either, and fetchOne connects by name. url is a reference, so the
// caller has to keep it alive until the task is done.
QCoro::Task<WebPageFetcher::Checked> WebPageFetcher::checkHost(const QUrl &url,
                                                               bool allowLocalAddresses)
{
    if (!isAllowedScheme(url))
        co_return Checked{T::pick("只能抓取 HTTP/HTTPS 网址", "Only HTTP/HTTPS URLs can be fetched"), {}};
    const QString host = url.host();
    if (host.isEmpty())
        co_return Checked{T::pick("网址缺少主机名", "The URL has no host"), {}};
    if (allowLocalAddresses)
        co_return Checked{};

    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        // Copied so that the pool thread works on its own function object and does not touch this
        // fetcher.
        const auto resolve = m_network.resolve;
        QFuture<QList<QHostAddress>> lookup = QtConcurrent::run([resolve, host] { return resolve(host); });
        addresses = co_await lookup;
        // Without addresses nothing can be checked: refused, never left to a second lookup.
        if (addresses.isEmpty())
            co_return Checked{T::pick("无法解析主机名: ", "The host name cannot be resolved: ") + host, {}};
    }
    const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    // One refused address is enough to refuse the host, whichever position it has in the list.
    for (const QHostAddress &address : std::as_const(addresses)) {
        if (m_network.isRefused(address, port))
            co_return Checked{T::pick("不允许访问本机或内网地址: ",
                                      "Access to local or private network addresses is not allowed: ")
                                  + host,
                              {}};
    }
    // The list cannot be empty here. Handing on a checked address spares a second lookup, whose
    // answer could differ from the one just tested.
    co_return Checked{{}, addresses.first()};
}

QCoro::Task<WebPageFetcher::Result> WebPageFetcher::fetch(QUrl url, int timeoutSeconds,
                                                          bool allowLocalAddresses)
{
    const int timeoutMs = timeoutSeconds * 1000;
    // Allows one first request plus maxRedirects further ones. The timeout applies to each request
    // anew, not to the whole chain.
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        const Checked checked = co_await checkHost(url, allowLocalAddresses);
        if (!checked.refusal.isEmpty())
            co_return Result{Result::Kind::Refused, 0, {}, {}, checked.refusal};
        Result result = co_await fetchOne(url, timeoutMs, checked.pinned);
        // A 3xx answer without a Location has an empty message and is returned to the caller as it
        // is.
        if (result.kind != Result::Kind::Status || result.status < 300 || result.status > 399
            || result.message.isEmpty())
            co_return result;
        // A redirect: `message` holds the target.
        url = url.resolved(QUrl(result.message));
    }
    co_return Result{Result::Kind::Other, 0, {}, {},
                     T::pick("重定向次数过多", "Too many redirects")};
}

namespace {
// Shared by the signal handlers and the waiting coroutine. The flags record why a request was
// aborted, which the reply's own error would not tell.
struct FetchState
{
    QByteArray body;
    bool headersSeen = false;
    bool connectTimedOut = false;
    bool receiveTimedOut = false;
    bool tooLarge = false;
};
} // namespace

QCoro::Task<WebPageFetcher::Result> WebPageFetcher::fetchOne(const QUrl &url, int timeoutMs,
                                                             std::optional<QHostAddress> pinned)
{
    QNetworkRequest request(url);
    if (pinned) {
        // To the checked address, as the same site: its name in Host and for the certificate.
        QUrl direct = url;
        direct.setHost(pinned->toString());
        request.setUrl(direct);
        QByteArray hostHeader = QUrl::toAce(url.host());
        // The port is named only when the URL spells one out, so default ports stay out of the
        // header.
        if (url.port() != -1)
            hostHeader += ':' + QByteArray::number(url.port());
        request.setRawHeader("Host", hostHeader);
        request.setPeerVerifyName(url.host());
        // HTTP/2 names the site from the URL, not from Host.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    request.setRawHeader("User-Agent",
                         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                         "Gecko) Chrome/91.0.4472.124 Safari/537.36");
    request.setRawHeader("Accept",
                         "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8");
    request.setRawHeader("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8");
    // Accept-Encoding is left to the network layer: it sends "gzip, deflate" and decodes the
    // body, which it would not do for a header set here.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    // Becomes null if the reply is destroyed while the coroutine is suspended; this is tested
    // after the wait.
    QPointer<QNetworkReply> reply = m_nam->get(request);
    auto state = std::make_shared<FetchState>();
    auto *timer = new QTimer;
    timer->setSingleShot(true);

    QNetworkReply *raw = reply.data();
    QObject::connect(timer, &QTimer::timeout, raw, [state, raw] {
        (state->headersSeen ? state->receiveTimedOut : state->connectTimedOut) = true;
        raw->abort();
    });
    // Each sign of progress restarts the timer, so it limits silence and not the total duration.
    // Once headers were seen, a timeout counts as a receive timeout instead of a connect timeout.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, timer, [state, timer, timeoutMs] {
        state->headersSeen = true;
        timer->start(timeoutMs);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, timer, [state, raw, timer, timeoutMs] {
        state->headersSeen = true;
        timer->start(timeoutMs);
        state->body += raw->readAll();
        if (state->body.size() > maxBodyBytes) {
            state->tooLarge = true;
            raw->abort();
        }
    });
    timer->start(timeoutMs);

    // A reply that has already finished will not send the signal again, and waiting for it would
    // never end.
    if (!raw->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);

    timer->stop();
    timer->deleteLater();
    if (!reply) // the manager went away
        co_return Result{Result::Kind::Other, 0, {}, {}, {}};
    // Cuts the handlers off first, so that state no longer changes while the result is built from
    // it.
    reply->disconnect();
    reply->deleteLater();

    Result result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // The recorded causes come before status and error: an aborted request may already carry
    // status 200, and its error would merely say that it was cancelled.
    if (state->connectTimedOut) {
        result.kind = Result::Kind::ConnectTimeout;
        co_return result;
    }
    if (state->receiveTimedOut) {
        result.kind = Result::Kind::ReceiveTimeout;
        co_return result;
    }
    if (state->tooLarge) {
        result.kind = Result::Kind::TooLarge;
        result.message = T::pick("网页内容超过 5 MB", "The page is larger than 5 MB");
        co_return result;
    }
    if (result.status >= 300 && result.status <= 399) {
        result.kind = Result::Kind::Status;
        result.message = QString::fromUtf8(reply->rawHeader("Location"));
        co_return result;
    }
    // Tested before error(), because Qt reports statuses such as 404 as errors too. Status 0 means
    // that no HTTP answer came, and the error below then decides the kind.
    if (result.status != 0 && (result.status < 200 || result.status > 299)) {
        result.kind = Result::Kind::Status;
        co_return result;
    }
    const auto error = reply->error();
    if (error != QNetworkReply::NoError) {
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
    // Picks up bytes not yet taken by the readyRead handler, so the size limit has to be checked
    // once more.
    state->body += reply->readAll();
    if (state->body.size() > maxBodyBytes) {
        result.kind = Result::Kind::TooLarge;
        result.message = T::pick("网页内容超过 5 MB", "The page is larger than 5 MB");
        co_return result;
    }
    result.kind = Result::Kind::Ok;
    result.body = std::move(state->body);
    co_return result;
}

} // namespace vanti
