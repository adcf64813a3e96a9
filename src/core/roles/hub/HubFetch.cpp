/*
 * Builds the HTTP client for a hub transfer, runs one GET under an overall deadline, words its
 * failure and decodes its body. The same time-out goes to the client's connect and idle limits and
 * to the timer around the whole exchange. A failed fetch comes back as a response with its error
 * set, so a caller checks that before decoding.
 */
#include "core/roles/hub/HubFetch.h"

#include "core/platform/Bilingual.h"
#include "core/platform/VantiError.h"

#include <QTimer>

namespace vanti::hub {

std::shared_ptr<HttpClient> HubFetch::makeClient(int timeoutMs, qint64 maxBodyBytes)
{
    HttpClientOptions options;
    options.connectTimeoutMs = timeoutMs;
    options.idleTimeoutMs = timeoutMs;
    options.maxBodyBytes = maxBodyBytes;
    return std::make_shared<HttpClient>(std::move(options));
}

QCoro::Task<HttpResponse> HubFetch::get(std::shared_ptr<HttpClient> client, QString url,
                                        int timeoutMs)
{
    // The idle time-out alone would let a server that sends a byte now and then run on.
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    // Weak, so the timer's handler does not keep the client alive by itself.
    std::weak_ptr<HttpClient> weak = client;
    QObject::connect(&deadline, &QTimer::timeout, [weak, &timedOut] {
        timedOut = true;
        if (auto c = weak.lock())
            c->close();
    });
    deadline.start(timeoutMs);
    auto fetching = client->fetch(HttpRequest::get(QUrl(url)));
    HttpResponse response = co_await fetching;
    deadline.stop();
    // Closing the client ends the fetch as Closed, which would read as a cancellation. The flag
    // tells the deadline's close from another one, and a different error kind stays as it is.
    if (timedOut && response.error.kind == HttpError::Kind::Closed) {
        response.error.kind = HttpError::Kind::Timeout;
        response.error.message = QStringLiteral("timed out");
    }
    co_return response;
}

QString HubFetch::describe(const HttpResponse &response, qint64 maxBodyBytes)
{
    switch (response.error.kind) {
    case HttpError::Kind::Status:
        return QStringLiteral("HTTP %1").arg(response.status);
    case HttpError::Kind::Timeout:
        return T::pick("请求超时", "the request timed out");
    case HttpError::Kind::TooLarge:
        // Whole MiB: a cap of 16777216 bytes reads as 16.
        return T::pick("文件大于 %1 MiB", "the file is larger than %1 MiB")
            .arg(maxBodyBytes / (1024 * 1024));
    case HttpError::Kind::Incomplete:
        return T::pick("下载在完成前中断", "the download ended before it was complete");
    default:
        return response.error.message;
    }
}

HubBody HubFetch::decode(const HttpResponse &response)
{
    HubBody body;
    body.status = response.status;
    if (response.body.isEmpty())
        return body;
    // A substring match, so "application/json; charset=utf-8" counts too. The empty body has
    // already returned, so it cannot fail as invalid JSON.
    if (QString::fromLatin1(response.header("content-type")).toLower().contains(QLatin1String("json"))) {
        auto value = json::tryParse(response.body);
        if (!value)
            throw VantiError(T::pick("无效的JSON数据", "Invalid JSON data"));
        body.json = std::move(*value);
    } else {
        body.text = response.body;
    }
    return body;
}

} // namespace vanti::hub
