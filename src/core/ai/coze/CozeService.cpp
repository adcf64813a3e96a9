/*
 * Runs chats against one Coze bot over HTTP. A whole reply takes three stages tied together by the
 * ids from the first: create the chat, poll its status until it ends or time runs out, then pick
 * the answer from the message list. A streamed reply sends one create call and turns its events
 * into pieces on an AIChatStream. The stop signal is shared with waiting coroutines, so that
 * dispose() and the destructor can wake them.
 */
#include "core/ai/coze/CozeService.h"

#include "core/ai/AIChatStream.h"
#include "core/net/HttpStreamReply.h"
#include "core/net/SseParser.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <qcoro/qcorotimer.h>

namespace vanti {

namespace {

AIServiceError cozeError(const QString &message)
{
    return AIServiceError(AIError::make(AIError::Kind::Reply, message));
}

// Status 202 with the body "busy" reads "202 busy".
QString statusAndBody(const HttpResponse &r)
{
    return QString::number(r.status) + u' ' + QString::fromUtf8(r.body);
}

// A failed exchange: the HTTP layer's own error, or the Coze wording for a 2xx other than 200.
void checkOk(const HttpResponse &r, const char *zh, const char *en)
{
    if (!r.ok())
        throw AIServiceError(AIError::fromHttp(r.error));
    if (r.status != 200)
        throw cozeError(T::pick(zh, en) + statusAndBody(r));
}

} // namespace

CozeService::CozeService(QString apiKey, QString baseUrl, QString botId, CozeOptions options)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_botId(std::move(botId)),
      m_options(options), m_stop(std::make_shared<CozeStopSignal>())
{
    // Paths are appended with their own leading slash, so the slashes at the end have to go:
    // "host/v3//" plus "/chat" gives "host/v3/chat".
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    m_baseUrl.remove(trailingSlashes);
    HttpClientOptions http;
    http.connectTimeoutMs = options.connectTimeoutMs;
    http.idleTimeoutMs = options.idleTimeoutMs;
    http.maxBodyBytes = options.maxReplyBytes;
    // Reads the member, because the apiKey parameter has already been moved from. As defaults of
    // the client, these headers need not be set on each request.
    http.defaultHeaders = {{"Authorization", "Bearer " + m_apiKey.toUtf8()},
                           {"Content-Type", "application/json"}};
    m_http = std::make_shared<HttpClient>(std::move(http));
}

CozeService::~CozeService()
{
    // Polls hold their own reference to the signal and can outlive the service, so they are told
    // to stop here too.
    m_stop->stop();
}

void CozeService::dispose()
{
    m_stop->stop();
    m_http->close();
}

Record CozeService::buildBody(const AIChatRequest &request, bool stream) const
{
    Record messages = Record::array();
    for (const AIMessage &m : request.messages) {
        // Roles other than assistant, system among them, are sent as user messages.
        messages.push_back({{"role", m.role == AIMessageRole::assistant ? "assistant" : "user"},
                            {"content", toStd(m.content)},
                            {"content_type", "text"}});
    }
    Record body = Record::object();
    body["bot_id"] = toStd(m_botId);
    body["user_id"] = "vanti_user_" + std::to_string(Clock::nowMs());
    // The whole-reply path reads the chat and its messages back by id in later requests, so the
    // history has to be saved for it. A stream takes the answer from its events and does without.
    body["auto_save_history"] = !stream;
    if (stream)
        body["stream"] = true;
    body["additional_messages"] = std::move(messages);
    return body;
}

QCoro::Task<AIChatResponse> CozeService::createChatCompletion(AIChatRequest request)
{
    // After the first co_await the code reads these copies instead of the members, because the
    // service can be destroyed while the coroutine is suspended.
    const std::shared_ptr<HttpClient> http = m_http;
    const std::shared_ptr<CozeStopSignal> stop = m_stop;
    const QString base = m_baseUrl;
    const CozeOptions options = m_options;

    const HttpResponse created = co_await http->fetch(
        HttpRequest::post(QUrl(base + QStringLiteral("/chat")), json::dumpUtf8(buildBody(request, false))));
    checkOk(created, "创建聊天失败: ", "Create chat failed: ");
    // A body that is not JSON and a literal null are both reported as an empty response.
    const std::optional<Record> reply = json::tryParse(created.body);
    if (!reply || reply->is_null())
        throw cozeError(T::pick("API 响应为空", "API response empty"));
    if (!reply->is_object() || !reply->contains("data") || !(*reply)["data"].is_object())
        throw cozeError(T::pick("API 响应中缺少 data 字段", "API response missing data field"));
    const Record &data = (*reply)["data"];
    if (!data.contains("id") || !data.contains("conversation_id"))
        throw cozeError(T::pick("API 响应中缺少必要的 id 或 conversation_id 字段",
                                "API response missing id or conversation id field"));
    const QString chatId = json::toText(data["id"]);
    const QString conversationId = json::toText(data["conversation_id"]);

    auto withIds = [&](const QString &path) {
        return HttpRequest::get(QUrl(base + path))
            .queryItem(QStringLiteral("conversation_id"), conversationId)
            .queryItem(QStringLiteral("chat_id"), chatId);
    };

    // Poll until the chat ends, the wait bound is reached, or the service is disposed.
    QElapsedTimer waited;
    // The clock starts once the chat is created and is read only at the top of the loop, so a
    // status request already under way can run past the limit. With the defaults, 300000 ms and a
    // pause of 2000 ms allow about 150 status requests.
    waited.start();
    QString status;
    while (true) {
        if (waited.elapsed() >= options.maxWaitMs) {
            throw cozeError(T::pick("聊天未完成，状态: ", "Chat not completed, status: ") + status);
        }
        QTimer pause;
        pause.setSingleShot(true);
        // Restarting the timer at 0 ms lets the waiting coroutine resume from the event loop soon
        // after the stop, instead of sitting out the pause. The timer is the connection's context
        // object, so the connection ends with it on each round.
        QObject::connect(stop.get(), &CozeStopSignal::stopped, &pause, [&pause] { pause.start(0); });
        pause.start(options.pollIntervalMs);
        // A stop that came before the connection was made, for instance during the last request,
        // would not wake the timer, so the flag is tested before waiting.
        if (!stop->isStopped())
            co_await pause;
        // Tested again after the pause, so that no status request goes out once the service is
        // stopped.
        if (stop->isStopped())
            throw AIServiceError(AIError::make(AIError::Kind::Transport, QStringLiteral("The HTTP client was closed")));

        const HttpResponse polled = co_await http->fetch(withIds(QStringLiteral("/chat/retrieve")));
        checkOk(polled, "获取聊天状态失败: ", "Get chat status failed: ");
        const std::optional<Record> statusReply = json::tryParse(polled.body);
        // A reply without a readable status leaves it empty, which counts as not finished, and
        // polling goes on.
        status = statusReply && statusReply->is_object() && statusReply->contains("data")
            ? json::getString((*statusReply)["data"], "status")
            : QString();
        // requires_action ends the loop as well, because nothing here can supply the action; like
        // failed, it is then thrown as an error.
        if (status == u"completed" || status == u"failed" || status == u"requires_action")
            break;
    }
    if (status != u"completed")
        throw cozeError(T::pick("聊天未完成，状态: ", "Chat not completed, status: ") + status);

    const HttpResponse listed = co_await http->fetch(withIds(QStringLiteral("/chat/message/list")));
    checkOk(listed, "获取消息列表失败: ", "Get messages list failed: ");
    const std::optional<Record> list = json::tryParse(listed.body);
    if (list && list->is_object() && list->contains("data") && (*list)["data"].is_array()) {
        // The first assistant message of type "answer" wins; messages with other roles or types
        // are passed over.
        for (const Record &message : (*list)["data"]) {
            if (json::getString(message, "role") == u"assistant" && json::getString(message, "type") == u"answer")
                co_return AIChatResponse{json::toText(message.value("content", Record())).trimmed()};
        }
    }
    throw cozeError(T::pick("未找到助手回复消息", "No assistant reply message"));
}

AIChatStream *CozeService::createChatCompletionStream(const AIChatRequest &request)
{
    return openPreparedStream(prepareStream(request));
}

AIService::PreparedStream CozeService::prepareStream(AIChatRequest request) const
{
    // Unlike a plain conversion of the request, the body needs the service for its bot id.
    return preparedBody([this, &request] { return json::dumpUtf8(buildBody(request, true)); });
}

AIChatStream *CozeService::openPreparedStream(PreparedStream prepared)
{
    AIChatStream *stream = nullptr;
    const std::optional<QByteArray> body = bodyToOpen(std::move(prepared), stream);
    if (!body)
        return stream;
    HttpRequest httpRequest = HttpRequest::post(QUrl(m_baseUrl + QStringLiteral("/chat")), *body);
    httpRequest.header("Accept", "text/event-stream");
    HttpStreamReply *reply = m_http->open(httpRequest, stream);

    // Singles out 2xx statuses other than 200: 202 fails the stream here, while 200 and 404 pass
    // this test untouched.
    QObject::connect(reply, &HttpStreamReply::responseStarted, stream, [stream](int status) {
        if (status >= 200 && status < 300 && status != 200)
            stream->fail(AIError::make(AIError::Kind::Status,
                                       T::pick("流式请求出错: ", "Stream message error: ") + QString::number(status)));
    });

    auto parser = std::make_shared<SseParser>([stream](const SseEvent &event) {
        if (stream->isClosed())
            return false;
        // Stateless makes a character cut off at the end of the event an error instead of holding
        // it over for a next call. Building the QString forces the conversion, which has to happen
        // before hasError() is asked.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString data = QString(decoder(event.data)).trimmed();
        if (decoder.hasError()) {
            stream->fail(AIError::make(AIError::Kind::Reply, QStringLiteral("Malformed UTF-8 in the reply")));
            return false;
        }
        if (data.isEmpty())
            return true;
        const QString name = QString::fromUtf8(event.event).trimmed();
        // Any one of the three markers ends the reply. They are tested before any JSON decoding,
        // since "[DONE]" is not valid JSON.
        if (data == u"[DONE]" || name == u"conversation.chat.completed" || name == u"done") {
            stream->push({QString(), true});
            stream->close();
            return false;
        }
        // A delta that does not decode, or whose content is missing, empty or not a string, is
        // skipped without failing the stream.
        if (name == u"conversation.message.delta") {
            const std::optional<Record> json = json::tryParse(data);
            if (json && json->is_object()) {
                const auto content = json->find("content");
                if (content != json->end() && content->is_string() && !content->get_ref<const std::string &>().empty())
                    stream->push({toQ(content->get_ref<const std::string &>()), false});
            }
        } else if (name == u"ERROR") {
            // The message is taken from error_information.err_msg, then from the top-level
            // message, then from the fixed text, so the error is never blank.
            const std::optional<Record> json = json::tryParse(data);
            QString message;
            if (json && json->is_object()) {
                if (json->contains("error_information"))
                    message = json::getString((*json)["error_information"], "err_msg");
                if (message.isEmpty())
                    message = json::getString(*json, "message");
            }
            if (message.isEmpty())
                message = QStringLiteral("Unknown error");
            AIError e = AIError::make(AIError::Kind::Provider, message);
            e.body = event.data;
            stream->fail(e);
            return false;
        }
        return !stream->isClosed();
    });

    // Without an end marker the reply was cut off: never passed off as complete.
    stream->bindReply(reply, parser, [stream] { stream->failIncomplete(); });
    return stream;
}

QCoro::Task<QStringList> CozeService::getModelList()
{
    // The bot takes the place of a model, so its id is the only entry.
    co_return QStringList{m_botId};
}

} // namespace vanti
