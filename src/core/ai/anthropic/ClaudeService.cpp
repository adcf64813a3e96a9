/*
 * Sends chats to the Anthropic messages endpoint and reads the answer whole or as server-sent
 * events. Both ways share buildBody for the JSON and makeRequest for the address and headers. A
 * stream is opened in two steps: prepareStream serialises the body, then openPreparedStream sends
 * it and translates each event into pieces, an end or a failure on an AIChatStream.
 */
#include "core/ai/anthropic/ClaudeService.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/anthropic/AnthropicWire.h"
#include "core/ai/anthropic/ClaudeModels.h"
#include "core/net/HttpStreamReply.h"
#include "core/net/SseParser.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// The media type named in a data URL's head ("data:image/png;base64").
QString mediaTypeOf(const QString &head)
{
    // Without a colon indexOf gives -1, so mid(0) keeps the whole head. "data:image/png;base64" is
    // cut to "image/png" by the two steps.
    const qsizetype colon = head.indexOf(u':');
    QString type = head.mid(colon + 1);
    const qsizetype semicolon = type.indexOf(u';');
    if (semicolon >= 0)
        type = type.left(semicolon);
    // Matches by substring, so the informal "image/jpg" is also sent as "image/jpeg".
    if (type.contains(u"jpeg") || type.contains(u"jpg"))
        return QStringLiteral("image/jpeg");
    if (type.contains(u"png"))
        return QStringLiteral("image/png");
    if (type.contains(u"gif"))
        return QStringLiteral("image/gif");
    if (type.contains(u"webp"))
        return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

} // namespace

ClaudeService::ClaudeService(QString apiKey, QString baseUrl, HttpClientOptions options)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)),
      m_http(std::make_shared<HttpClient>(std::move(options)))
{
}

void ClaudeService::dispose()
{
    m_http->close();
}

Record ClaudeService::_convertMessages(const QList<AIMessage> &messages)
{
    QString systemText;
    Record out = Record::array();
    for (const AIMessage &m : messages) {
        if (m.role == AIMessageRole::system) {
            systemText = m.content; // only the last system text survives
            continue;
        }
        Record blocks = Record::array();
        // Empty text adds no block, so a message with images alone carries only image blocks.
        if (!m.content.isEmpty())
            blocks.push_back({{"type", "text"}, {"text", toStd(m.content)}});
        if (m.imageUrls) {
            for (const QString &url : *m.imageUrls) {
                if (!url.startsWith(u"data:image/"))
                    continue;
                // Base64 data holds no comma, so a well-formed URL splits into exactly two pieces,
                // the head and the data. An image URL of another shape is left out while the rest
                // of the message is still sent.
                const QStringList pieces = url.split(u',');
                if (pieces.size() != 2)
                    continue;
                blocks.push_back({{"type", "image"},
                                  {"source",
                                   {{"type", "base64"},
                                    {"media_type", toStd(mediaTypeOf(pieces[0]))},
                                    {"data", toStd(pieces[1])}}}});
            }
        }
        out.push_back({{"role", m.role == AIMessageRole::user ? "user" : "assistant"},
                       {"content", std::move(blocks)}});
    }
    // Inserted after the loop, so the system text comes first wherever its message stood in the
    // list.
    if (!systemText.isEmpty())
        out.insert(out.begin(), Record{{"role", "user"}, {"content", toStd(systemText)}});
    return out;
}

Record ClaudeService::buildBody(const AIChatRequest &request, bool stream)
{
    // Stays 1024 when there are no options, when they are not an object, or when they lack the
    // key.
    qint64 maxTokens = 1024;
    if (request.options && request.options->is_object()) {
        const auto it = request.options->find("max_tokens");
        if (it != request.options->end()) {
            // The JSON type decides, not the value: 2048 is accepted, while 2048.0 and "2048"
            // throw.
            if (!it->is_number_integer())
                throw VantiError(QStringLiteral("The option \"max_tokens\" must be a whole number"));
            maxTokens = it->get<qint64>();
        }
    }
    Record body = Record::object();
    body["model"] = toStd(ClaudeModels::getModel(request.model));
    body["max_tokens"] = maxTokens;
    body["messages"] = _convertMessages(request.messages);
    if (request.temperature)
        body["temperature"] = *request.temperature;
    body["stream"] = stream;
    return body;
}

HttpRequest ClaudeService::makeRequest(const QByteArray &body) const
{
    HttpRequest request = HttpRequest::post(QUrl(m_baseUrl + QStringLiteral("/messages")), body);
    if (!m_apiKey.isEmpty())
        request.header("x-api-key", m_apiKey.toUtf8());
    request.header("anthropic-version", "2023-06-01");
    return request;
}

QCoro::Task<AIChatResponse> ClaudeService::createChatCompletion(AIChatRequest request)
{
    // This copy keeps the HTTP client alive across the co_await, even if the service is destroyed
    // in the meantime.
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpRequest httpRequest = makeRequest(json::dumpUtf8(buildBody(request, false)));
    const HttpResponse response = co_await http->fetch(httpRequest);
    if (!response.ok())
        throw AIServiceError(AIError::fromHttp(response.error));
    const std::optional<Record> reply = json::tryParse(response.body);
    if (!reply || !reply->is_object())
        throw AIServiceError(AIError::unreadable(response.body));
    // Tested before the content, because an error object has none and would otherwise be reported
    // as an empty response, losing the provider's message.
    if (json::getString(*reply, "type") == u"error")
        throw AIServiceError(anthropic::errorFromEvent(*reply, response.body));
    const auto content = reply->find("content");
    if (content == reply->end() || !content->is_array() || content->empty())
        throw AIServiceError(AIError::make(AIError::Kind::Reply, emptyResponseText()));
    QString text;
    // Text blocks are joined without a separator, so "Hel" and "lo" give "Hello"; blocks of other
    // types are skipped.
    for (const Record &block : *content) {
        if (json::getString(block, "type") == u"text")
            text += json::getString(block, "text");
    }
    co_return AIChatResponse{text};
}

AIChatStream *ClaudeService::createChatCompletionStream(const AIChatRequest &request)
{
    return openPreparedStream(prepareStream(request));
}

AIService::PreparedStream ClaudeService::prepareStream(AIChatRequest request) const
{
    return preparedBody([&request] { return json::dumpUtf8(buildBody(request, true)); });
}

AIChatStream *ClaudeService::openPreparedStream(PreparedStream prepared)
{
    AIChatStream *stream = nullptr;
    // bodyToOpen also sets the stream pointer. Without a body no request is sent and the caller
    // gets that stream as it stands.
    const std::optional<QByteArray> body = bodyToOpen(std::move(prepared), stream);
    if (!body)
        return stream;
    HttpStreamReply *reply = m_http->open(makeRequest(*body), stream);

    // The handler returns true to go on with the next event and false once the stream has closed
    // or failed.
    auto parser = std::make_shared<SseParser>([stream](const SseEvent &event) {
        if (stream->isClosed())
            return false;
        const std::optional<Record> data = json::tryParse(event.data);
        if (!data || !data->is_object()) {
            // An event with blank data is skipped; other data that is not a JSON object fails the
            // stream, quoting at most its first 500 bytes to keep the message short.
            if (event.data.trimmed().isEmpty())
                return true;
            stream->fail(AIError::make(AIError::Kind::Reply,
                                       QStringLiteral("Unreadable stream event: %1").arg(QString::fromUtf8(event.data.left(500)))));
            return false;
        }
        QString type = json::getString(*data, "type");
        // The type inside the JSON takes precedence; the event name of the SSE frame only stands
        // in when that is missing.
        if (type.isEmpty())
            type = QString::fromUtf8(event.event);
        if (type == u"content_block_delta") {
            const Record delta = data->value("delta", Record::object());
            AIStreamChatResponse piece;
            // A delta of another type leaves the content empty, and the piece is pushed all the
            // same.
            if (json::getString(delta, "type") == u"text_delta")
                piece.content = json::getString(delta, "text");
            stream->push(piece);
        } else if (type == u"message_stop") {
            // The final piece has to go out before close(). Only message_stop ends the stream
            // normally; a reply that ends without it goes to failIncomplete.
            stream->push({QString(), true});
            stream->close();
            return false;
        } else if (type == u"error") {
            stream->fail(anthropic::errorFromEvent(*data, event.data));
            return false;
        } else if (type == u"message_start" || type == u"message_delta" || type == u"content_block_start"
                   || type == u"content_block_stop" || type == u"ping") {
            // These events carry no answer text, so an empty piece is pushed. Types not named in
            // this chain push nothing and are passed over.
            stream->push({});
        }
        // Asked again here because the stream may have been closed since the check at the top.
        return !stream->isClosed();
    });

    stream->bindReply(reply, parser, [stream] { stream->failIncomplete(); });
    return stream;
}

QCoro::Task<QStringList> ClaudeService::getModelList()
{
    // Answered from the fixed list, without a network request.
    co_return ClaudeModels::modelList();
}

} // namespace vanti
