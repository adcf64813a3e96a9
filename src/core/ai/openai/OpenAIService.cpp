/*
 * Sends chat requests to a chat-completions endpoint and reads the answers, whole or streamed, as
 * well as the model list. Streaming has two steps: prepareStream builds and serialises the body,
 * then openPreparedStream opens the connection and ties an SSE parser to the stream it returns. A
 * flag shared by the parser and the end-of-reply handler tells a finished answer from one cut off.
 * The awaited methods report failure by throwing AIServiceError, the stream by failing itself.
 */
#include "core/ai/openai/OpenAIService.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/openai/OpenAIWire.h"
#include "core/net/HttpStreamReply.h"
#include "core/net/SseParser.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <cmath>

namespace vanti {

namespace {

std::optional<double> parseReal(const Record &value)
{
    bool ok = false;
    const double d = json::toText(value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

// Only whole numbers that fit 64 bits pass: "256" gives 256, while "256.5" and "1e3" give nullopt.
std::optional<qint64> parseWhole(const Record &value)
{
    bool ok = false;
    const qint64 n = json::toText(value).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

// Treats a JSON null like a missing key, which matters for "finish_reason": null in running
// streams. The pointer leads into the map, so it must not outlive it.
const Record *member(const Record &map, const char *key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

OpenAIService::OpenAIService(std::shared_ptr<OpenAIClient> client, std::optional<Record> extraParams)
    : m_client(std::move(client)), m_extraParams(std::move(extraParams))
{
}

// The client is shared, so any other holder of it loses its connections as well.
void OpenAIService::dispose()
{
    m_client->http()->close();
}

Record OpenAIService::_convertMessages(const QList<AIMessage> &messages)
{
    Record out = Record::array();
    for (const AIMessage &m : messages) {
        Record msg = Record::object();
        switch (m.role) {
        case AIMessageRole::system:
            msg["role"] = "system";
            msg["content"] = toStd(m.content);
            break;
        case AIMessageRole::assistant:
            msg["role"] = "assistant";
            msg["content"] = toStd(m.content);
            break;
        case AIMessageRole::user:
            msg["role"] = "user";
            // A message without images is sent as a plain string; one with images becomes a list
            // of parts, the text first and then the images in their order.
            if (!m.hasImages()) {
                msg["content"] = toStd(m.content);
            } else {
                Record parts = Record::array();
                parts.push_back({{"type", "text"}, {"text", toStd(m.content)}});
                for (const QString &url : *m.imageUrls) {
                    parts.push_back({{"type", "image_url"},
                                     {"image_url", {{"url", toStd(url)}, {"detail", "high"}}}});
                }
                msg["content"] = std::move(parts);
            }
            break;
        }
        out.push_back(std::move(msg));
    }
    return out;
}

Record OpenAIService::buildBody(const AIChatRequest &request, bool stream,
                                const std::optional<Record> &extraParams)
{
    std::optional<double> temperature = request.temperature;
    std::optional<qint64> maxTokens;
    std::optional<double> topP, frequencyPenalty, presencePenalty;

    // Extra parameters typed by the user; a value that does not parse is left out (for the
    // temperature, the request's own stays). Other keys and nested maps are ignored.
    if (extraParams && extraParams->is_object() && !extraParams->empty()) {
        const Record &p = *extraParams;
        if (const Record *v = member(p, "temperature")) {
            // The test keeps a bad value from wiping the request's temperature: with 0.7 in the
            // request, "0.2" gives 0.2 but "hot" leaves 0.7. The other options have no earlier
            // value to protect.
            if (auto t = parseReal(*v))
                temperature = t;
        }
        if (const Record *v = member(p, "max_tokens"))
            maxTokens = parseWhole(*v);
        if (const Record *v = member(p, "top_p"))
            topP = parseReal(*v);
        if (const Record *v = member(p, "frequency_penalty"))
            frequencyPenalty = parseReal(*v);
        if (const Record *v = member(p, "presence_penalty"))
            presencePenalty = parseReal(*v);
    }

    Record body = Record::object();
    body["model"] = toStd(request.model);
    body["messages"] = _convertMessages(request.messages);
    // Options without a value are left out of the body, which leaves the choice to the provider's
    // default.
    if (temperature)
        body["temperature"] = *temperature;
    if (maxTokens)
        body["max_tokens"] = *maxTokens;
    if (topP)
        body["top_p"] = *topP;
    if (frequencyPenalty)
        body["frequency_penalty"] = *frequencyPenalty;
    if (presencePenalty)
        body["presence_penalty"] = *presencePenalty;
    body["stream"] = stream;
    return body;
}

// The request is taken by value because a reference could dangle once the coroutine is suspended.
QCoro::Task<AIChatResponse> OpenAIService::createChatCompletion(AIChatRequest request)
{
    // Everything used after the await is held by this frame, not by the service.
    const std::shared_ptr<OpenAIClient> client = m_client;
    const Record body = buildBody(request, false, m_extraParams);
    const HttpResponse response = co_await client->http()->fetch(client->post(QStringLiteral("/chat/completions"), body));
    if (!response.ok())
        throw AIServiceError(AIError::fromHttp(response.error));

    const std::optional<Record> reply = json::tryParse(response.body);
    if (!reply || !reply->is_object())
        throw AIServiceError(AIError::unreadable(response.body));
    // A provider may send an error object even with a successful HTTP status, so the body is
    // checked as well.
    if (const QString error = openai::providerErrorText(*reply); !error.isEmpty()) {
        AIError e = AIError::make(AIError::Kind::Provider, error);
        e.body = response.body;
        throw AIServiceError(e);
    }
    const Record *choices = member(*reply, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
        const Record *message = member(choices->front(), "message");
        const Record *content = message ? member(*message, "content") : nullptr;
        // An empty string still counts as an answer; content that is missing, null or not text
        // falls through to the throw below.
        if (content && content->is_string())
            co_return AIChatResponse{toQ(content->get_ref<const std::string &>())};
    }
    throw AIServiceError(AIError::make(AIError::Kind::Reply, emptyResponseText()));
}

AIChatStream *OpenAIService::createChatCompletionStream(const AIChatRequest &request)
{
    return openPreparedStream(prepareStream(request));
}

// The lambda refers to the local request, so it has to run before this method returns.
AIService::PreparedStream OpenAIService::prepareStream(AIChatRequest request) const
{
    return preparedBody(
        [this, &request] { return json::dumpUtf8(buildBody(request, true, m_extraParams)); });
}

AIChatStream *OpenAIService::openPreparedStream(PreparedStream prepared)
{
    AIChatStream *stream = nullptr;
    // When there is no body to send, bodyToOpen has set the stream to return, and no connection is
    // opened.
    const std::optional<QByteArray> body = bodyToOpen(std::move(prepared), stream);
    if (!body)
        return stream;

    HttpStreamReply *reply = m_client->http()->open(
        m_client->postBytes(QStringLiteral("/chat/completions"), *body), stream);

    // Only pieces of the first choice count; chunks without choices (usage reports, filter
    // results) are skipped rather than ending the reply.
    auto finished = std::make_shared<bool>(false); // "[DONE]" or a finish reason was seen
    auto parser = std::make_shared<SseParser>([stream, finished](const SseEvent &event) {
        // The stream can be closed between two events; from then on nothing more may be pushed to
        // it.
        if (stream->isClosed())
            return false;
        const QByteArray data = event.data.trimmed();
        if (data.isEmpty())
            return true;
        // Tested ahead of the JSON parsing, which this marker would fail.
        if (data == "[DONE]") {
            *finished = true;
            stream->close();
            return false;
        }
        const std::optional<Record> chunk = json::tryParse(data);
        if (!chunk || !chunk->is_object()) {
            // Only the first 500 bytes of the chunk are quoted, which keeps the message short
            // however large the chunk is.
            stream->fail(AIError::make(AIError::Kind::Reply,
                                       QStringLiteral("Unreadable stream chunk: %1").arg(QString::fromUtf8(data.left(500)))));
            return false;
        }
        if (const QString error = openai::providerErrorText(*chunk); !error.isEmpty()) {
            AIError e = AIError::make(AIError::Kind::Provider, error);
            e.body = data;
            stream->fail(e);
            return false;
        }
        const Record *choices = member(*chunk, "choices");
        if (!choices || !choices->is_array() || choices->empty())
            return true;
        const Record &first = choices->front();
        AIStreamChatResponse piece;
        if (const Record *delta = member(first, "delta")) {
            if (const Record *content = member(*delta, "content"); content && content->is_string())
                piece.content = toQ(content->get_ref<const std::string &>());
        }
        // The piece that carries the finish reason may hold the last text too, so it is pushed
        // like the others, with done set.
        piece.done = member(first, "finish_reason") != nullptr;
        if (piece.done)
            *finished = true;
        stream->push(piece);
        // Asked again after the push, because handling the piece may have closed the stream.
        return !stream->isClosed();
    });

    // The end of the connection alone does not prove a whole answer: without "[DONE]" or a finish
    // reason the stream fails as incomplete. The flag lives on the heap because both handlers run
    // after this method has returned.
    stream->bindReply(reply, parser, [stream, finished] {
        if (*finished)
            stream->close();
        else
            stream->failIncomplete();
    });
    return stream;
}

QCoro::Task<QStringList> OpenAIService::getModelList()
{
    const std::shared_ptr<OpenAIClient> client = m_client;
    const HttpResponse response = co_await client->http()->fetch(client->get(QStringLiteral("/models")));
    if (!response.ok())
        throw AIServiceError(AIError::fromHttp(response.error));
    const std::optional<Record> reply = json::tryParse(response.body);
    // A reply that is not JSON and one without a "data" list end in the same error, which quotes
    // the start of the body.
    const Record *data = reply ? member(*reply, "data") : nullptr;
    if (!data || !data->is_array())
        throw AIServiceError(AIError::make(AIError::Kind::Reply,
                                           QStringLiteral("Unreadable model list: %1").arg(QString::fromUtf8(response.body.left(500)))));
    QStringList ids;
    for (const Record &entry : *data)
        ids << json::getString(entry, "id");
    co_return ids;
}

} // namespace vanti
