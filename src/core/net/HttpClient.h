#pragma once

#include "core/net/HttpError.h"
#include "core/net/HttpRequest.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <memory>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vanti {

class HttpStreamReply;

struct HttpClientOptions
{
    int connectTimeoutMs = 30'000; // until the request has been sent
    int idleTimeoutMs = 300'000;   // longest wait for further data, also between stream pieces
    QList<QPair<QByteArray, QByteArray>> defaultHeaders; // sent unless the request sets them
    // Longest reply body accepted, error bodies and streamed bodies included; a longer one ends
    // the request with a TooLarge error (a streamed one after handing on what fits). 0: no cap.
    qint64 maxBodyBytes = 0;
};

// A whole reply.
struct HttpResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    HttpError error; // kind None when the reply is complete with a 2xx status

    bool ok() const { return !error.isError(); }
    // A reply header's value (names compare case-insensitively); empty when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

// The one HTTP layer: requests with headers, connect and idle time-outs, streamed or whole
// bodies, cancellation that closes the socket. Only http and https addresses are requested:
// any other scheme (file, data, qrc, ...) ends the request unsent with a Connection error.
// Lives on the thread that made it; results are delivered there. Share it through
// std::shared_ptr so that a request in flight keeps it alive.
class HttpClient
{
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    const HttpClientOptions &options() const { return m_options; }

    // Starts the request; the body arrives through the reply's signals. The caller owns the
    // reply (or gives it a parent); deleting it cancels the request.
    HttpStreamReply *open(const HttpRequest &request, QObject *parent = nullptr);
    // Sends the request and completes with the whole reply. Never throws.
    QCoro::Task<HttpResponse> fetch(HttpRequest request);

    // Ends every request in flight with a Closed error and refuses new ones.
    void close();
    bool isClosed() const { return m_closed; }

private:
    HttpStreamReply *start(const HttpRequest &request, bool buffered, QObject *parent);

    HttpClientOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    QList<QPointer<HttpStreamReply>> m_active;
    bool m_closed = false;
};

} // namespace vanti
