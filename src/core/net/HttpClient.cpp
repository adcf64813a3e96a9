#include "core/net/HttpClient.h"

#include "core/net/HttpStreamReply.h"
#include "core/platform/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <qcoro/qcorosignal.h>

namespace vanti {

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options)), m_nam(std::make_unique<QNetworkAccessManager>())
{
    m_nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient()
{
    close();
    // The client may be destroyed from inside one of its replies' signals (a stream that ends
    // and lets go of its service). Deleting the manager now would delete that reply under its
    // own feet: let the event loop do it once the replies are done.
    if (!m_nam->findChildren<QNetworkReply *>().isEmpty())
        m_nam.release()->deleteLater();
}

HttpStreamReply *HttpClient::open(const HttpRequest &request, QObject *parent)
{
    return start(request, /*buffered=*/false, parent);
}

HttpStreamReply *HttpClient::start(const HttpRequest &request, bool buffered, QObject *parent)
{
    // A request that is refused before sending still ends through the reply's signal, after
    // the caller has connected to it.
    const auto refused = [&](HttpError::Kind kind, const QString &message) {
        auto *reply = new HttpStreamReply(nullptr, 0, 0, 0, buffered, parent);
        QMetaObject::invokeMethod(
            reply, [reply, kind, message] { reply->failWith(kind, message); }, Qt::QueuedConnection);
        return reply;
    };
    if (m_closed)
        return refused(HttpError::Kind::Closed, QStringLiteral("The HTTP client is closed"));
    // The network manager would also read local files (file:, qrc:) and inline data: an address
    // that came from outside must never reach them.
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return refused(HttpError::Kind::Connection,
                       QStringLiteral("Only http and https addresses can be requested, not \"%1\"")
                           .arg(scheme));

    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &h : m_options.defaultHeaders) {
        if (request.headerValue(h.first).isNull())
            req.setRawHeader(h.first, h.second);
    }
    for (const auto &h : request.headers)
        req.setRawHeader(h.first, h.second);

    qCDebug(lcNet) << request.method << request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    QNetworkReply *raw = nullptr;
    if (request.method == "GET")
        raw = m_nam->get(req);
    else
        raw = m_nam->sendCustomRequest(req, request.method, request.body);

    auto *reply = new HttpStreamReply(raw, m_options.connectTimeoutMs, m_options.idleTimeoutMs,
                                      m_options.maxBodyBytes, buffered, parent);
    m_active.removeAll(nullptr);
    m_active.append(reply);
    return reply;
}

QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request)
{
    // deleteLater: the reply may be the sender of the signal that resumed this coroutine.
    const auto later = [](HttpStreamReply *r) { r->deleteLater(); };
    std::unique_ptr<HttpStreamReply, decltype(later)> reply(start(request, /*buffered=*/true, nullptr),
                                                            later);
    if (!reply->isEnded())
        co_await qCoro(reply.get(), &HttpStreamReply::ended);
    HttpResponse response;
    response.status = reply->status();
    response.error = reply->error();
    response.body = reply->error().kind == HttpError::Kind::Status ? reply->error().body : reply->body();
    response.headers = reply->headers();
    co_return response;
}

void HttpClient::close()
{
    m_closed = true;
    const auto active = std::exchange(m_active, {});
    for (const QPointer<HttpStreamReply> &reply : active) {
        if (reply)
            reply->failWith(HttpError::Kind::Closed, QStringLiteral("The HTTP client was closed"));
    }
}

} // namespace vanti
