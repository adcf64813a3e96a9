/*
 * Sends single chat requests on a config, either for a whole reply or for one cut into sentences.
 * Both ways build the service through AIServiceFactory and the request through buildRequest().
 * sendMessage() awaits the reply and lists its service in m_running, where cancelAll() finds it.
 * sendMessageStream() hands service and source to a SentenceStream, which buffers the incoming
 * pieces, emits finished sentences and releases both at the end; m_closed guards it against
 * anything that arrives later.
 */
#include "core/ai/ChatService.h"

#include "core/ai/AIChatStream.h"
#include "core/ai/AIServiceFactory.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"

#include <QRegularExpression>

namespace vanti {

namespace {

QString streamErrorText(const QString &cause)
{
    return T::pick("流式请求出错: ", "Stream message error: ") + cause;
}

QString sendErrorText(const QString &cause)
{
    return T::pick("发送消息出错: ", "Send message error: ") + cause;
}

} // namespace

// ---- SentenceStream ----

SentenceStream::SentenceStream(std::unique_ptr<AIService> service, AIChatStream *source, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_source(source)
{
    m_source->setParent(this);
    connect(m_source, &AIChatStream::piece, this, &SentenceStream::onPiece);
    connect(m_source, &AIChatStream::failed, this, [this](const AIError &error) {
        if (m_closed)
            return;
        // Set before the signals go out, so a slot that calls cancel() changes nothing. Text still
        // in the buffer is not emitted after a failure.
        m_closed = true;
        release();
        Q_EMIT failed(streamErrorText(error.message));
        Q_EMIT closed();
    });
    connect(m_source, &AIChatStream::closed, this, [this] { finish(); });
}

SentenceStream::~SentenceStream()
{
    m_closed = true;
    release();
}

// Ends the stream silently: neither failed() nor closed() follows.
void SentenceStream::cancel()
{
    if (m_closed)
        return;
    m_closed = true;
    release();
}

// "Hi! How are you?! I" gives "Hi!" and " How are you?!" and leaves " I". The ASCII full stop is
// no end mark, so "2.5" is not split. A run of marks divided between two pieces is cut twice:
// "What?" and then "!".
QStringList SentenceStream::cutSentences(QString &buffer)
{
    static const QRegularExpression endMarks(QStringLiteral("([。！？!?])+"));
    QStringList out;
    qsizetype start = 0;
    auto it = endMarks.globalMatch(buffer);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString sentence = buffer.mid(start, m.capturedEnd() - start);
        if (!sentence.trimmed().isEmpty())
            out << sentence;
        start = m.capturedEnd();
    }
    // Removed after the loop, because the match positions refer to the unchanged buffer.
    buffer.remove(0, start);
    return out;
}

void SentenceStream::onPiece(const AIStreamChatResponse &piece)
{
    if (m_closed)
        return;
    if (!piece.content.isEmpty()) {
        m_buffer += piece.content;
        for (const QString &s : cutSentences(m_buffer)) {
            Q_EMIT sentence(s);
            // A slot may have cancelled the stream, in which case the remaining sentences are
            // dropped.
            if (m_closed)
                return;
        }
    }
    if (piece.done)
        flush();
}

void SentenceStream::flush()
{
    if (m_buffer.trimmed().isEmpty())
        return;
    // The buffer is emptied before the signal, so the flush in finish() does not repeat text
    // already given out at the done piece.
    Q_EMIT sentence(std::exchange(m_buffer, QString()));
}

void SentenceStream::finish()
{
    if (m_closed)
        return;
    // A reply that ended without its done piece still gives out its last words.
    flush();
    if (m_closed)
        return;
    m_closed = true;
    release();
    Q_EMIT closed();
}

// Can be called repeatedly, since both members are cleared. The source is disconnected before
// cancel() so that its signals no longer reach this object, and deleted later because this may run
// inside one of those signals. The service goes last, after the stream it created.
void SentenceStream::release()
{
    if (m_source) {
        AIChatStream *source = std::exchange(m_source, nullptr);
        source->disconnect(this);
        source->cancel();
        source->deleteLater();
    }
    if (m_service) {
        m_service->dispose();
        m_service.reset();
    }
}

// ---- ChatService ----

AIChatRequest ChatService::buildRequest(const Record &config, const Record &messages,
                                        std::optional<double> temperature, bool stream)
{
    AIChatRequest request;
    // An explicit temperature wins. The config's own counts only when "enableTemperature" is
    // "true" and the text is a number; otherwise none is set.
    if (temperature) {
        request.temperature = temperature;
    } else if (json::getString(config, "enableTemperature") == u"true" && config.contains("temperature")) {
        bool ok = false;
        const double t = json::toText(config["temperature"]).trimmed().toDouble(&ok);
        if (ok)
            request.temperature = t;
    }
    if (!messages.is_array())
        throw VantiError(QStringLiteral("The messages must be a list"));
    for (const Record &m : messages)
        request.messages << AIMessage::fromMap(m);

    const auto model = config.is_object() ? config.find("chatModel") : config.end();
    if (model == config.end() || !model->is_string())
        throw VantiError(QStringLiteral("The config has no \"chatModel\" text"));
    request.model = json::toText(*model);

    Record options = Record::object();
    options["max_tokens"] = 1000;
    if (config.contains("maxTokens")) {
        // Config values are text: a whole number in it is sent as a number.
        const Record &value = config["maxTokens"];
        bool ok = false;
        const qint64 n = value.is_string() ? json::toText(value).trimmed().toLongLong(&ok) : 0;
        // "2048" is sent as the number 2048; text that is no whole number, or a value that is not
        // text, goes out unchanged.
        options["max_tokens"] = ok ? Record(n) : value;
    }
    if (stream)
        options["stream"] = true;
    request.options = std::move(options);
    return request;
}

QCoro::Task<QString> ChatService::sendMessage(Record config, Record messages, std::optional<double> temperature)
{
    // The call's own share of the list, which keeps it valid if the ChatService is deleted during
    // the wait.
    const std::shared_ptr<Running> running = m_running;
    const auto forget = [&running](const AIService *service) {
        std::erase_if(*running, [service](const std::weak_ptr<AIService> &entry) {
            const std::shared_ptr<AIService> held = entry.lock();
            return !held || held.get() == service;
        });
    };
    std::shared_ptr<AIService> service;
    QString failure;
    try {
        service = AIServiceFactory::createChatService(config, m_limits);
        const AIChatRequest request = buildRequest(config, messages, temperature, false);
        // Listed before the wait, so that cancelAll() can reach it.
        running->push_back(service);
        const AIChatResponse response = co_await service->createChatCompletion(request);
        forget(service.get());
        service->dispose();
        co_return response.content;
    } catch (const VantiError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Null when creating the service itself failed.
    if (service) {
        forget(service.get());
        service->dispose();
    }
    throw VantiError(sendErrorText(failure));
}

void ChatService::cancelAll()
{
    // Held here while they close: a call ending inside dispose() drops its own reference.
    std::vector<std::shared_ptr<AIService>> services;
    // The list is emptied first, because a call that ends during dispose() removes its entry from
    // the same list.
    for (const std::weak_ptr<AIService> &entry : std::exchange(*m_running, {})) {
        if (std::shared_ptr<AIService> service = entry.lock())
            services.push_back(std::move(service));
    }
    for (const std::shared_ptr<AIService> &service : services)
        service->dispose();
}

SentenceStream *ChatService::sendMessageStream(const Record &config, const Record &messages,
                                               std::optional<double> temperature)
{
    std::unique_ptr<AIService> service = AIServiceFactory::createChatService(config, m_limits);
    AIChatStream *source = nullptr;
    try {
        source = service->createChatCompletionStream(buildRequest(config, messages, temperature, true));
    } catch (const VantiError &e) {
        source = new AIChatStream;
        // Reports the failure later, so the caller can connect to the returned stream first.
        source->failLater(AIError::make(AIError::Kind::Request, e.message()));
    }
    // Has no parent, so the caller must delete it.
    return new SentenceStream(std::move(service), source);
}

} // namespace vanti
