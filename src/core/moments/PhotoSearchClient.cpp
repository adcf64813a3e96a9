/*
 * Runs one photo search against the Unsplash-style HTTP interface and sorts the answer into Ok,
 * Status or Failed. search() builds the request, awaits a client made for that single call and
 * passes the response to readReply(), which checks the status, then the JSON, then the result
 * list. The request's URL and the access key travel along to the end, because failure texts have
 * to be cleared of both. Between calls the object keeps just its base address.
 */
#include "core/moments/PhotoSearchClient.h"

#include "core/net/HttpClient.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/tools/ToolSettings.h"

#include <memory>

namespace vanti {

namespace {

constexpr int kConnectTimeoutMs = 15'000;
constexpr int kIdleTimeoutMs = 30'000;
// A result page is a few dozen kilobytes; anything far larger is no result page.
constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

HttpRequest searchRequest(const QUrl &base, const QString &query, const QString &accessKey,
                          int page, std::optional<int> perPage, const std::optional<QString> &lang)
{
    QUrl url = base;
    QString path = url.path();
    // Trailing slashes go first, so a base path of "/api//" gives "/api/search/photos", and an
    // empty one gives "/search/photos".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/search/photos"));
    // A query already present in the base address is dropped, so the parameters below are the
    // whole query.
    url.setQuery(QString());
    HttpRequest request = HttpRequest::get(url);
    request.queryItem(QStringLiteral("page"), QString::number(page));
    if (perPage)
        request.queryItem(QStringLiteral("per_page"), QString::number(*perPage));
    if (lang)
        request.queryItem(QStringLiteral("lang"), *lang);
    request.queryItem(QStringLiteral("query"), query);
    request.queryItem(QStringLiteral("client_id"), accessKey);
    return request;
}

// The network layer's description of a failure may quote the address, which carries the key.
QString scrubbed(QString message, const QUrl &url, const QString &accessKey)
{
    const QString hidden = QStringLiteral("…");
    // Whole addresses are replaced before the bare query. The other way round, the changed text
    // would no longer match the address, and its host and path would stay in the message.
    for (const QString &form : {url.toString(QUrl::FullyEncoded), url.toString(),
                                url.toDisplayString(), url.query(QUrl::FullyEncoded),
                                url.query()}) {
        // Replacing an empty string would insert the mark between all the characters of the
        // message.
        if (!form.isEmpty())
            message.replace(form, hidden);
    }
    if (!accessKey.isEmpty()) {
        message.replace(accessKey, hidden);
        // The key may also be quoted alone in its encoded form: "a+b" appears as "a%2Bb".
        message.replace(QString::fromLatin1(QUrl::toPercentEncoding(accessKey)), hidden);
    }
    return message;
}

QString textAt(const Record &object, const char *key)
{
    // Null, a number or a missing field all give an empty string, so a photo with "description":
    // null is still accepted.
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? toQ(it->get_ref<const std::string &>())
                                                 : QString();
}

FoundPhoto photoOf(const Record &result)
{
    FoundPhoto photo;
    const Record urls = json::valueOrNull(result, "urls");
    photo.small = textAt(urls, "small");
    photo.regular = textAt(urls, "regular");
    photo.description = textAt(result, "description");
    if (photo.description.isEmpty())
        photo.description = textAt(result, "alt_description");
    photo.user = textAt(json::valueOrNull(result, "user"), "name");
    return photo;
}

PhotoSearchReply readReply(const HttpResponse &response, const QUrl &url, const QString &key)
{
    PhotoSearchReply reply;
    reply.status = response.status;
    // Tested before the general failure below, so that an HTTP error reads as Status, not Failed.
    // A success code other than 200, such as 204, lands here too.
    if (response.error.kind == HttpError::Kind::Status
        || (response.ok() && response.status != 200)) {
        reply.outcome = PhotoSearchReply::Outcome::Status;
        return reply;
    }
    if (!response.ok()) {
        // The outcome is still the default Failed here and in the returns below; it turns Ok once
        // the list has been read.
        reply.error = scrubbed(response.error.message, url, key);
        return reply;
    }
    const std::optional<Record> body = json::tryParse(response.body);
    if (!body || !body->is_object()) {
        reply.error = QStringLiteral("the reply is not a JSON object");
        return reply;
    }
    const Record results = json::valueOrNull(*body, "results");
    if (!results.is_array()) {
        reply.error = QStringLiteral("the reply has no \"results\" list");
        return reply;
    }
    for (const Record &result : results) {
        // Entries that are no objects are skipped, so the list can be shorter than the page.
        if (result.is_object())
            reply.photos.append(photoOf(result));
    }
    reply.total = json::getInt(*body, "total", 0);
    reply.totalPages = json::getInt(*body, "total_pages", 0);
    reply.outcome = PhotoSearchReply::Outcome::Ok;
    return reply;
}

} // namespace

QUrl PhotoSearchClient::configuredBaseUrl()
{
    return QUrl(PreferenceStore::instance().string(toolsettings::unsplashApiBaseKey,
                                                   toolsettings::unsplashApiBaseDefault));
}

PhotoSearchClient::PhotoSearchClient(QUrl baseUrl) : m_baseUrl(std::move(baseUrl)) {}

// The strings are taken by value because the coroutine suspends: the key is needed after the wait,
// when a caller's temporary would be gone.
QCoro::Task<PhotoSearchReply> PhotoSearchClient::search(QString query, QString accessKey,
                                                        int page, std::optional<int> perPage,
                                                        std::optional<QString> lang) const
{
    const HttpRequest request = searchRequest(m_baseUrl, query, accessKey, page, perPage, lang);
    HttpClientOptions options;
    options.connectTimeoutMs = kConnectTimeoutMs;
    options.idleTimeoutMs = kIdleTimeoutMs;
    options.maxBodyBytes = kMaxReplyBytes;
    // Shared: the request in flight keeps its client.
    auto client = std::make_shared<HttpClient>(options);
    auto fetching = client->fetch(request);
    const HttpResponse response = co_await std::move(fetching);
    co_return readReply(response, request.url, accessKey);
}

} // namespace vanti
