/*
 * Sends chat requests to Gemini and returns the text of the replies, whole or streamed. Both ways
 * build their JSON with buildBody and their HTTP request with generateRequest, which
 * GeminiAgentModel uses as well. createChatCompletion waits for the full reply and, if that is
 * empty for no stated reason, sends a small second request to choose its error message. Streaming
 * takes two steps: prepareStream makes the body, then openPreparedStream sends it and ties an SSE
 * parser to the AIChatStream it returns. Both ways go through the client in m_http, which dispose
 * closes.
 */
#include "core/ai/gemini/GeminiService.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/gemini/GeminiWire.h"
#include "core/net/HttpStreamReply.h"
#include "core/net/SseParser.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

namespace vanti {

GeminiService::GeminiService(QString apiKey, QString baseUrl, QString model, HttpClientOptions options)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model)),
      m_http(std::make_shared<HttpClient>(std::move(options)))
{
}

// Closes the client without releasing it: a createChatCompletion still waiting holds its own
// reference, so the object stays alive for it.
void GeminiService::dispose()
{
    m_http->close();
}

// Asks for no blocking in each of the four categories. Chat body and probe both carry these
// settings, so the probe is judged under the same terms as the request it helps explain.
Record GeminiService::safetySettings()
{
    Record out = Record::array();
    for (const char *category : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
                                 "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT"})
        out.push_back({{"category", category}, {"threshold", "BLOCK_NONE"}});
    return out;
}

// Works in two passes: the first joins the system messages, the second builds the contents and
// puts that text before the first user message, where GeminiAgentModel uses a separate instruction
// field. With system "Be brief" and user "Hi" the text sent is "Be brief", a blank line, then
// "Hi". Roles other than system and assistant go out as "user".
Record GeminiService::_convertMessages(const QList<AIMessage> &messages)
{
    QString systemText;
    for (const AIMessage &m : messages) {
        if (m.role == AIMessageRole::system)
            systemText += m.content + u'\n';
    }
    Record contents = Record::array();
    for (const AIMessage &m : messages) {
        if (m.role == AIMessageRole::system)
            continue;
        if (m.role == AIMessageRole::assistant) {
            contents.push_back({{"role", "model"}, {"parts", Record::array({{{"text", toStd(m.content)}}})}});
            continue;
        }
        QString text = m.content;
        if (!systemText.isEmpty()) {
            text = systemText + u'\n' + m.content;
            // Emptied once used, so later user messages do not repeat the system text.
            systemText.clear();
        }
        Record parts = Record::array();
        parts.push_back({{"text", toStd(text)}});
        if (m.imageUrls) {
            for (const QString &url : *m.imageUrls) {
                // Only images held in the URL itself can be sent inline; other addresses are
                // passed over without an error.
                if (!url.startsWith(u"data:image/"))
                    continue;
                const QStringList pieces = url.split(u',');
                // Exactly one comma must part the header from the data, otherwise the image is
                // skipped.
                if (pieces.size() != 2)
                    continue;
                const QString head = pieces[0];
                const qsizetype colon = head.indexOf(u':');
                const qsizetype semicolon = head.indexOf(u';', colon + 1);
                // In "data:image/png;base64" the colon is at 4 and the semicolon at 14, so 9
                // characters from position 5 give "image/png". Without a semicolon the length -1
                // takes the rest of the header.
                const QString mime = head.mid(colon + 1, semicolon < 0 ? -1 : semicolon - colon - 1);
                // Decoding is strict, so damaged data throws and stops the whole request, unlike
                // the skipped URLs above. The bytes are encoded again below, which gives the API
                // uniform base64.
                const auto decoded = QByteArray::fromBase64Encoding(pieces[1].toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    throw VantiError(QStringLiteral("Invalid base64 image data"));
                parts.push_back({{"inlineData", {{"mimeType", toStd(mime)}, {"data", decoded.decoded.toBase64().toStdString()}}}});
            }
        }
        contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    }
    return contents;
}

// Temperature is always sent, 0.0 when the request names none. Of the options only the names read
// here are passed on, and a number of the wrong type throws before anything is sent.
Record GeminiService::buildBody(const AIChatRequest &request)
{
    Record config = Record::object();
    config["temperature"] = request.temperature.value_or(0.0);
    if (request.options && request.options->is_object()) {
        const Record &o = *request.options;
        // A missing or null option leaves its key out, so the API's own default applies; a value
        // such as 0.5 throws.
        auto whole = [&](const char *key) {
            const auto it = o.find(key);
            if (it == o.end() || it->is_null())
                return;
            if (!it->is_number_integer())
                throw VantiError(QStringLiteral("The option \"%1\" must be a whole number").arg(QLatin1String(key)));
            config[key] = it->get<qint64>();
        };
        whole("maxOutputTokens");
        if (const auto it = o.find("topP"); it != o.end() && !it->is_null()) {
            if (!it->is_number())
                throw VantiError(QStringLiteral("The option \"topP\" must be a number"));
            config["topP"] = it->get<double>();
        }
        whole("topK");
        whole("candidateCount");
        // Unlike the numbers, a value that is not an array is ignored rather than refused, and an
        // empty list is left out. Entries are turned into text one by one.
        if (const auto it = o.find("stopSequences"); it != o.end() && it->is_array() && !it->empty()) {
            Record stops = Record::array();
            for (const Record &s : *it)
                stops.push_back(toStd(json::toText(s)));
            config["stopSequences"] = std::move(stops);
        }
    }
    Record body = Record::object();
    body["contents"] = _convertMessages(request.messages);
    body["safetySettings"] = safetySettings();
    body["generationConfig"] = std::move(config);
    return body;
}

// Builds the address from the base path, collection, model and action. A plain name belongs to
// "models"; a name with a slash brings its own collection, so "tunedModels/abc" is used as given.
// With base path "/v1beta", model "gemini-2.5-pro" and stream set, the path is
// "/v1beta/models/gemini-2.5-pro:streamGenerateContent".
HttpRequest GeminiService::generateRequest(const QString &baseUrl, const QString &model,
                                           const QString &apiKey, const QByteArray &body,
                                           bool stream)
{
    QString collection = QStringLiteral("models");
    QString name = model;
    if (const qsizetype slash = name.indexOf(u'/'); slash >= 0) {
        collection = name.left(slash);
        name = name.mid(slash + 1);
    }
    QUrl url(baseUrl);
    url.setPath(url.path() + u'/' + collection + u'/' + name
                + (stream ? QStringLiteral(":streamGenerateContent") : QStringLiteral(":generateContent")));
    // Asks for server-sent events, the format the SseParser in openPreparedStream reads. It
    // replaces a query the base URL may have had.
    if (stream)
        url.setQuery(QStringLiteral("alt=sse"));
    HttpRequest request = HttpRequest::post(url, body);
    // Sent as a header, so the key does not become part of the URL.
    request.header("x-goog-api-key", apiKey.toUtf8());
    return request;
}

HttpRequest GeminiService::makeRequest(const Record &body, bool stream) const
{
    return generateRequest(m_baseUrl, m_model, m_apiKey, json::dumpUtf8(body), stream);
}

QCoro::Task<AIChatResponse> GeminiService::createChatCompletion(AIChatRequest request)
{
    // The client and both requests are made from the members before the first co_await, so nothing
    // after it reads m_http, the model or the key again. That is why the probe is prepared here
    // even though few replies need it.
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpRequest httpRequest = makeRequest(buildBody(request), false);
    Record probeBody = Record::object();
    probeBody["contents"] = Record::array({{{"role", "user"}, {"parts", Record::array({{{"text", "你好"}}})}}});
    probeBody["safetySettings"] = safetySettings();
    probeBody["generationConfig"] = {{"maxOutputTokens", 10}, {"temperature", 0.7}};
    const HttpRequest probeRequest = makeRequest(probeBody, false);

    const HttpResponse response = co_await http->fetch(httpRequest);
    if (!response.ok())
        throw AIServiceError(AIError::fromHttp(response.error));
    const std::optional<Record> reply = json::tryParse(response.body);
    if (!reply || !reply->is_object())
        throw AIServiceError(AIError::unreadable(response.body));
    if (const std::optional<AIError> error = gemini::providerError(*reply))
        throw AIServiceError(*error);
    const gemini::Candidate candidate = gemini::firstCandidate(*reply);
    if (!candidate.present)
        throw AIServiceError(AIError::make(AIError::Kind::Reply, emptyResponseText()));
    // Text wins over the finish reason: a reply stopped for "SAFETY" after some text is still
    // returned as a success. The reasons below are looked at only when there is no text.
    if (const QString text = gemini::partsText(candidate.parts, true); !text.isEmpty())
        co_return AIChatResponse{text};

    if (candidate.finishReason == u"SAFETY")
        throw AIServiceError(AIError::make(AIError::Kind::Reply,
            T::pick("生成的内容被安全过滤拦截，请修改请求或尝试减少敏感内容", "Generated content filtered by safety")));
    if (candidate.finishReason == u"RECITATION")
        throw AIServiceError(AIError::make(AIError::Kind::Reply,
            T::pick("生成的内容被检测为背诵或大量重复，请尝试使用不同的提示", "Generated content detected as recitation")));
    if (candidate.finishReason == u"OTHER")
        throw AIServiceError(AIError::make(AIError::Kind::Reply,
            T::pick("生成的内容被其他原因拦截，可能是违反了使用政策", "Generated content filtered by other")));

    // No reason given: a tiny probe tells a working key from a broken set-up.
    const HttpResponse probe = co_await http->fetch(probeRequest);
    // The probe only picks the wording, and an error is thrown whatever it brings. A failed or
    // unreadable probe points to connection or configuration, a probe with text points to the
    // request itself, and an empty probe points to key and configuration.
    QString message;
    const std::optional<Record> probeReply = probe.ok() ? json::tryParse(probe.body) : std::nullopt;
    if (!probe.ok() || !probeReply || !probeReply->is_object() || gemini::providerError(*probeReply)) {
        message = T::pick("API连接或配置有问题，请检查API密钥和网络连接",
                          "The API connection or configuration has a problem. Please check the API "
                          "key and the network connection");
    } else if (!gemini::partsText(gemini::firstCandidate(*probeReply).parts, false).isEmpty()) {
        message = T::pick(
            "API正常工作，但您的特定请求生成了空内容。可能是输入过长或复杂度过高，请尝试简化请求",
            "The API works, but your request produced empty content. The input may be too long or "
            "too complex; please try a simpler request");
    } else {
        message = T::pick("API返回空内容，请检查API密钥和配置是否正确",
                          "The API returned empty content. Please check that the API key and "
                          "configuration are correct");
    }
    throw AIServiceError(AIError::make(AIError::Kind::Reply, message));
}

AIChatStream *GeminiService::createChatCompletionStream(const AIChatRequest &request)
{
    return openPreparedStream(prepareStream(request));
}

// The lambda refers to the local request, so it has to run before this method returns.
AIService::PreparedStream GeminiService::prepareStream(AIChatRequest request) const
{
    return preparedBody([&request] { return json::dumpUtf8(buildBody(request)); });
}

AIChatStream *GeminiService::openPreparedStream(PreparedStream prepared)
{
    AIChatStream *stream = nullptr;
    // bodyToOpen fills in the stream as well as the body. Without a body no request is sent, and
    // the caller gets that stream as it stands.
    const std::optional<QByteArray> body = bodyToOpen(std::move(prepared), stream);
    if (!body)
        return stream;
    HttpStreamReply *reply =
        m_http->open(generateRequest(m_baseUrl, m_model, m_apiKey, *body, true), stream);

    // The last chunk of a complete reply names why the model stopped; a stream that ends
    // without one was cut off (the HTTP layer cannot always tell a dropped connection apart).
    auto finished = std::make_shared<bool>(false);
    // The handler and the end callback outlive this call and share the flag, so both hold it
    // through a shared_ptr; a reference to a local would dangle. The handler answers false once
    // the stream is closed or has failed.
    auto parser = std::make_shared<SseParser>([stream, finished](const SseEvent &event) {
        if (stream->isClosed())
            return false;
        if (event.data.trimmed().isEmpty())
            return true;
        const std::optional<Record> chunk = json::tryParse(event.data);
        if (!chunk || !chunk->is_object()) {
            // Quotes at most the first 500 bytes, so a huge chunk does not end up in the message.
            stream->fail(AIError::make(AIError::Kind::Reply,
                                       QStringLiteral("Unreadable stream chunk: %1").arg(QString::fromUtf8(event.data.left(500)))));
            return false;
        }
        if (const std::optional<AIError> error = gemini::providerError(*chunk, event.data)) {
            stream->fail(*error);
            return false;
        }
        const gemini::Candidate candidate = gemini::firstCandidate(*chunk);
        // Comes before the push, so text in a blocked chunk is not shown.
        if (candidate.finishReason == u"SAFETY" || candidate.finishReason == u"RECITATION") {
            stream->fail(gemini::blockedError(candidate.finishReason));
            return false;
        }
        if (const std::optional<QString> reason = gemini::promptBlockReason(*chunk); !candidate.present && reason) {
            stream->fail(gemini::blockedError(*reason));
            return false;
        }
        // Other reasons, "MAX_TOKENS" included, count as a proper end. If none ever arrives, the
        // callback below reports the reply as incomplete.
        if (!candidate.finishReason.isEmpty())
            *finished = true;
        // A chunk without visible text still pushes an empty piece, not marked as the last.
        // Whoever receives it may close the stream in response, so the state is asked for again
        // afterwards.
        stream->push({gemini::partsText(candidate.parts, false), false});
        return !stream->isClosed();
    });

    stream->bindReply(reply, parser, [stream, finished] {
        if (!*finished) {
            stream->failIncomplete();
            return;
        }
        // The end mark is an empty piece with its flag set, and it must be pushed before the
        // stream is closed.
        stream->push({QString(), true});
        stream->close();
    });
    return stream;
}

// Answers from a fixed list without a request, so it needs neither key nor network, and a new
// model appears only once it is added here.
QCoro::Task<QStringList> GeminiService::getModelList()
{
    co_return QStringList{
        QStringLiteral("gemini-2.0-flash"),           QStringLiteral("gemini-2.0-flash-exp"),
        QStringLiteral("gemini-2.0-flash-lite"),      QStringLiteral("gemini-2.0-flash-lite-preview-02-05"),
        QStringLiteral("gemini-2.5-pro-preview-03-25"), QStringLiteral("gemini-2.5-pro-exp-03-25"),
        QStringLiteral("gemini-2.5-pro"),             QStringLiteral("gemini-2.5-flash"),
        QStringLiteral("gemini-1.5-pro"),             QStringLiteral("gemini-1.5-pro-exp-0827"),
        QStringLiteral("gemini-1.5-flash"),           QStringLiteral("gemini-1.5-flash-8b"),
        QStringLiteral("gemini-1.0-pro"),
    };
}

} // namespace vanti
