/*
 * Runs three searches for the model: over a chat's stored messages, over the full-text index of a
 * chat, and over the Unsplash image service. Each handler follows the same path: read and clamp
 * the arguments, refuse a blank search text, await the source, then build a reply Record. Errors
 * thrown on the way, by argument reading or by checks on the data received, end in the handler's
 * catch block and become a failure reply. The handlers share no state; all they need comes in as
 * parameters taken by value, which stay alive in the coroutine frame across each co_await.
 */
#include "core/tools/ChatDataTools.h"

#include "core/memory/PersistentMemoryService.h"
#include "core/net/HttpClient.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/tools/ToolReply.h"

#include <algorithm>

namespace vanti {

namespace {

// Clamps while the value is still 64 bits wide: 5000000000 with a high of 100 gives 100, where
// narrowing to int first would already have changed the number.
int clampInt(qint64 value, int low, int high)
{
    return int(std::clamp<qint64>(value, low, high));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A leaf of a reply object as a JSON value: null when missing.
Record leaf(const Record &object, const char *name)
{
    auto it = object.find(name);
    return it == object.end() ? Record() : *it;
}

// The result refers into `object`, which must outlive it. A missing member and one of another type
// raise the same error.
const Record &requireObject(const Record &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_object())
        throw std::runtime_error(std::string("the result has no \"") + name + "\" object");
    return *it;
}

// Strings come out without JSON quotes, for use in running text; other values apart from null are
// printed as JSON.
QString textOf(const Record &value)
{
    if (value.is_string())
        return toQ(value.get_ref<const std::string &>());
    if (value.is_null())
        return QStringLiteral("null");
    return json::dumpQ(value);
}

} // namespace

// The row limit is applied here, after the search has returned its matches, not passed to the
// database call.
QCoro::Task<Record> ChatDataTools::queryChatMessages(QString chatId, Record arguments)
{
    try {
        const QString keyword = toolargs::requireString(arguments, "keyword");
        const int limit = clampInt(toolargs::optionalInt(arguments, "limit", queryLimitDefault), 1,
                                   queryLimitMax);
        const QString order = toolargs::optionalString(arguments, "order", QStringLiteral("newest"));
        if (keyword.trimmed().isEmpty())
            co_return toolreply::failure(T::pick("搜索关键词不能为空", "Search keyword cannot be empty"));

        // The store matches the keyword literally ("%" and "_" are escaped), newest first.
        DbService db;
        QList<Record> rows = co_await db.searchChatMessages(chatId, keyword);
        if (rows.size() > limit)
            rows.resize(limit);
        // Reversed after the cut, so the order changes how rows are listed and not which ones are
        // chosen: of 30 matches with a limit of 20, "oldest" lists the 20 newest, starting with
        // the oldest of them. Any other value leaves them newest first.
        if (order == QLatin1String("oldest"))
            std::reverse(rows.begin(), rows.end());

        Record results = Record::array();
        for (const Record &row : std::as_const(rows))
            results.push_back(row);
        Record reply = Record::object();
        reply["results"] = std::move(results);
        // Counted after the cut, so this is the number of rows returned and at most `limit`.
        reply["total_found"] = rows.size();
        reply["keyword"] = toStd(keyword);
        reply["chat_id"] = toStd(chatId);
        reply["order"] = toStd(order);
        co_return toolreply::success(std::move(reply));
    } catch (const std::exception &e) {
        co_return toolreply::failure(T::pick("查询失败: ", "Query failed: ") + QString::fromUtf8(e.what()));
    }
}

// Keeps those index hits whose role passes the filter and copies a fixed set of fields from each;
// a field that a hit lacks becomes null.
QCoro::Task<Record> ChatDataTools::searchChatHistory(
    std::function<QCoro::Task<PersistentMemoryService *>()> memory, QString chatId, Record arguments)
{
    try {
        const QString query = toolargs::requireString(arguments, "query");
        const int limit = clampInt(toolargs::optionalInt(arguments, "limit", historyLimitDefault), 1,
                                   historyLimitMax);
        const QString roleFilter = toolargs::optionalString(arguments, "role_filter", QStringLiteral("all"));
        if (query.trimmed().isEmpty())
            co_return toolreply::failure(T::pick("搜索关键词不能为空", "Search query cannot be empty"));

        // Asked for only once the arguments have passed, so a refused call does not cause the
        // index service to be made.
        PersistentMemoryService *service = co_await memory();
        if (!service)
            throw std::runtime_error("the full-text index is not available");
        const QList<Record> hits = co_await service->searchMessages(chatId, query, limit);

        Record results = Record::array();
        for (const Record &hit : hits) {
            // The index was already asked for at most `limit` hits, so filtering can leave fewer:
            // 10 hits of which 4 have the wanted role give 4 results. Unless the filter is "all",
            // a hit without a text role is skipped.
            if (roleFilter != QLatin1String("all")
                && !(hit.contains("role") && hit["role"].is_string()
                     && toQ(hit["role"].get_ref<const std::string &>()) == roleFilter))
                continue;
            Record entry = Record::object();
            entry["message_id"] = leaf(hit, "message_id");
            entry["role"] = leaf(hit, "role");
            entry["content"] = leaf(hit, "content");
            entry["timestamp"] = leaf(hit, "timestamp");
            // A hit without a numeric score is reported with 1.0 rather than null, so this field
            // is always a number.
            const Record score = leaf(hit, "relevance_score");
            entry["relevance_score"] = score.is_number() ? score.get<double>() : 1.0;
            results.push_back(std::move(entry));
        }
        Record reply = Record::object();
        // The size has to be read before the next line moves the list away.
        reply["total_found"] = results.size();
        reply["results"] = std::move(results);
        reply["query"] = toStd(query);
        reply["chat_id"] = toStd(chatId);
        reply["role_filter"] = toStd(roleFilter);
        // "results" comes first in the reply.
        Record ordered = Record::object();
        for (const char *name : {"results", "total_found", "query", "chat_id", "role_filter"})
            ordered[name] = reply[name];
        co_return toolreply::success(std::move(ordered));
    } catch (const std::exception &e) {
        co_return toolreply::failure(T::pick("搜索失败: ", "Search failed: ") + QString::fromUtf8(e.what()));
    }
}

// Builds the request URL, fetches one page, checks the shape of the JSON and returns the images
// twice: as structured records and as a text message listing them. Both lists are filled in the
// same loop and so agree in order and number.
QCoro::Task<Record> ChatDataTools::searchUnsplashImages(QString apiBase, QString accessKey,
                                                        Record arguments)
{
    try {
        const QString query = toolargs::requireString(arguments, "query");
        const int count = clampInt(toolargs::optionalInt(arguments, "count", imageCountDefault), 1,
                                   imageCountMax);
        if (query.trimmed().isEmpty())
            co_return toolreply::failure(T::pick("搜索关键词不能为空", "Search keywords cannot be empty"));

        QUrl url(apiBase);
        QString path = url.path();
        // Avoids a doubled slash when the base ends in one: the path "/v1/" becomes
        // "/v1/search/photos".
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        url.setPath(path + QStringLiteral("/search/photos"));
        // These characters stay as they are, while separators such as & and = are escaped, so the
        // search text cannot add or end a parameter of the query.
        const QByteArray keep = "-_.!~*'()";
        // The two encoded texts go in through one arg() call, which replaces both places in a
        // single pass. With chained calls, an escape inside the search text could be taken for a
        // placeholder: "a/b" is encoded as "a%2Fb", which contains "%2".
        const QString queryText = QStringLiteral("page=1&per_page=%1&lang=zh-Hans&query=%2&client_id=%3")
                                      .arg(count)
                                      .arg(QString::fromLatin1(QUrl::toPercentEncoding(query, keep)),
                                           QString::fromLatin1(QUrl::toPercentEncoding(accessKey, keep)));
        // The text is percent-encoded already; DecodedMode would escape its % signs a second time.
        url.setQuery(queryText, QUrl::StrictMode);

        auto client = std::make_shared<HttpClient>();
        HttpRequest request = HttpRequest::get(url);
        const HttpResponse response = co_await client->fetch(std::move(request));
        if (!response.ok()) {
            // The network layer's text may quote the URL, which carries the access key.
            QString message = response.error.kind == HttpError::Kind::Status
                ? QStringLiteral("HTTP %1").arg(response.status)
                : response.error.message;
            // The check for an empty key matters because QString::replace() with an empty search
            // text inserts the replacement between all characters. The key is masked both as given
            // and as encoded, since the URL carries the encoded form.
            if (!accessKey.isEmpty())
                message.replace(accessKey, maskSecret(accessKey))
                    .replace(QString::fromLatin1(QUrl::toPercentEncoding(accessKey, keep)), maskSecret(accessKey));
            throw std::runtime_error(toStd(message));
        }
        if (response.status != 200)
            co_return toolreply::failure(T::pick("Unsplash API请求失败：HTTP ", "Unsplash API request failed: HTTP ")
                                         + QString::number(response.status));

        const std::optional<Record> body = json::tryParse(response.body);
        if (!body || !body->is_object())
            throw std::runtime_error("the reply is not a JSON object");
        // Both branches of the conditional yield a temporary, here a copy of the list, and binding
        // it to a const reference keeps it alive to the end of the block.
        const Record &resultsValue = body->contains("results") ? (*body)["results"] : Record();
        if (!resultsValue.is_array())
            throw std::runtime_error("the reply has no \"results\" list");
        const Record totalValue = leaf(*body, "total");
        if (!totalValue.is_number_integer())
            throw std::runtime_error("the reply has no integer \"total\"");
        const qint64 total = totalValue.get<qint64>();

        Record reply = Record::object();
        // No match is a success with an empty list, so the model can tell it from a failed
        // request.
        if (resultsValue.empty()) {
            reply["message"] = toStd(T::pick(QStringLiteral("未找到与") + quoted(query) + QStringLiteral("相关的图片"),
                                             QStringLiteral("No images found for ") + quoted(query)));
            reply["images"] = Record::array();
            reply["total"] = 0;
            reply["query"] = toStd(query);
            co_return toolreply::success(std::move(reply));
        }

        Record images = Record::array();
        QStringList blocks;
        // Applied again although the request names the page size, so a longer list from the
        // service cannot exceed the count.
        const size_t take = std::min(resultsValue.size(), size_t(count));
        for (size_t i = 0; i < take; ++i) {
            const Record &result = resultsValue[i];
            if (!result.is_object())
                throw std::runtime_error("a result is not an object");
            // Each of these objects is required: one entry without them fails the whole search
            // instead of being skipped.
            const Record &urls = requireObject(result, "urls");
            const Record &user = requireObject(result, "user");
            const Record &userLinks = requireObject(user, "links");
            const Record &links = requireObject(result, "links");
            Record description = leaf(result, "description");
            // A null, missing or empty description falls back to the alternative text, and if that
            // is no string either, to "". So `description` is a string from here on, which the
            // get_ref call below relies on.
            if (!description.is_string() || description.get_ref<const std::string &>().empty())
                description = leaf(result, "alt_description");
            if (!description.is_string())
                description = "";

            Record image = Record::object();
            image["id"] = leaf(result, "id");
            image["url"] = leaf(urls, "regular");
            image["thumb_url"] = leaf(urls, "thumb");
            image["description"] = description;
            image["author"] = leaf(user, "name");
            image["author_url"] = leaf(userLinks, "html");
            image["download_url"] = leaf(links, "download_location");

            // Only the message gets the placeholder title; the image record keeps its empty
            // description.
            const QString text = toQ(description.get_ref<const std::string &>());
            blocks << QStringLiteral("- ") + (text.isEmpty() ? T::pick("无标题图片", "Untitled Image") : text)
                          + QStringLiteral("\n  ") + T::pick("图片链接", "Image URL") + QStringLiteral(": ")
                          + textOf(image["url"]) + QStringLiteral("\n  ") + T::pick("作者", "Author")
                          + QStringLiteral(": ") + textOf(image["author"]);
            images.push_back(std::move(image));
        }
        // The message gives two numbers: how many images are listed here and how many the service
        // reports in all, as in "Found 3 images (total 250)".
        const QString n = QString::number(images.size());
        const QString head = T::pick(QStringLiteral("找到") + n + QStringLiteral("张图片（共") + QString::number(total)
                                         + QStringLiteral("张）- 搜索关键词：") + query,
                                     QStringLiteral("Found ") + n + QStringLiteral(" images (total ")
                                         + QString::number(total) + QStringLiteral(") - Search: ") + query);
        reply["message"] = toStd(head + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n")));
        reply["images"] = std::move(images);
        reply["total"] = total;
        reply["query"] = toStd(query);
        co_return toolreply::success(std::move(reply));
    } catch (const std::exception &e) {
        co_return toolreply::failure(T::pick("图片搜索失败：", "Image search failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vanti
