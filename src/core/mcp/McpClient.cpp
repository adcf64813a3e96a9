#include "core/mcp/McpClient.h"

#include "core/net/HttpClient.h"
#include "core/net/HttpStreamReply.h"
#include "core/net/SseParser.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/NumberText.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace vanti {

namespace {

constexpr const char *kProtocolVersion = "2025-03-26";

static_assert(McpClient::kMaxReplyBytes == SseParser::kMaxEventBytes,
              "a whole reply is one message, as an event of a streamed reply is");

// The server answered that it does not know the session a request named.
struct SessionExpired
{
    QByteArray session; // the one the request named
};

bool onAppThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// The clients alive on the application's thread, whose sessions quitting ends.
QSet<McpClient *> &liveClients()
{
    static QSet<McpClient *> clients;
    return clients;
}

// The goodbyes sent whose answer has not come yet: each leaves the list as it ends (or goes
// unanswered with the application), so the list holds no more than what is under way.
QList<QPointer<HttpStreamReply>> &goodbyes()
{
    static QList<QPointer<HttpStreamReply>> replies;
    return replies;
}

void forgetGoodbye(const HttpStreamReply *reply)
{
    goodbyes().removeIf([reply](const QPointer<HttpStreamReply> &r) { return !r || r == reply; });
}

int pendingGoodbyes()
{
    return int(goodbyes().size());
}

// Whether a refusal says that the session the request named is gone: 404, as the protocol
// has it, or a 400 whose reason speaks of the session (the reference server's "Bad Request:
// No valid session ID provided", as a JSON-RPC error or as text). Any other refusal is about
// the request itself: a new session would be refused alike, or, for a rate limit, make it
// worse.
bool saysSessionIsGone(int status, const QByteArray &body)
{
    if (status == 404)
        return true;
    if (status != 400)
        return false;
    QString reason = QString::fromUtf8(body.left(4096));
    if (const auto parsed = json::tryParse(body.left(4096)); parsed && parsed->is_object()) {
        const auto error = parsed->find("error");
        reason = error != parsed->end() && error->is_object() ? json::getString(*error, "message")
                 : error != parsed->end() && error->is_string() ? json::toText(*error)
                                                                : QString();
    }
    return reason.contains(QLatin1String("session"), Qt::CaseInsensitive);
}

HttpClientOptions httpOptions()
{
    HttpClientOptions options;
    options.connectTimeoutMs = 30'000;
    options.idleTimeoutMs = 120'000;
    options.maxBodyBytes = McpClient::kMaxReplyBytes;
    return options;
}

QString shortBody(const QByteArray &body)
{
    QString text = QString::fromUtf8(body).simplified();
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    return text;
}

// The response to request `id` in one message.
std::optional<Record> matchMessage(const Record &message, qint64 id)
{
    if (!message.is_object())
        return std::nullopt;
    const auto it = message.find("id");
    if (it == message.end() || !it->is_number_integer() || it->get<qint64>() != id)
        return std::nullopt;
    if (!message.contains("result") && !message.contains("error"))
        return std::nullopt;
    return message;
}

// The response to request `id` among the messages of one reply body: one message or a batch,
// whose members are messages (a batch holds no batch).
std::optional<Record> matchResponse(const Record &body, qint64 id)
{
    if (!body.is_array())
        return matchMessage(body, id);
    for (const Record &message : body) {
        if (auto found = matchMessage(message, id))
            return found;
    }
    return std::nullopt;
}

Record resultOf(const Record &response)
{
    if (const auto err = response.find("error"); err != response.end() && !err->is_null()) {
        const QString message = err->is_object() ? json::getString(*err, "message") : json::toText(*err);
        const qint64 code = err->is_object() ? json::getInt(*err, "code") : 0;
        throw VantiError(QStringLiteral("MCP error %1: %2").arg(code).arg(message));
    }
    return response.value("result", Record::object());
}

} // namespace

std::shared_ptr<McpClient> McpClient::create(QString displayName, QUrl url,
                                             std::optional<McpServerConfig::Headers> headers)
{
    return std::shared_ptr<McpClient>(new McpClient(std::move(displayName), std::move(url), std::move(headers)));
}

McpClient::McpClient(QString displayName, QUrl url, std::optional<McpServerConfig::Headers> headers)
    : m_displayName(std::move(displayName)), m_url(std::move(url)), m_headers(std::move(headers)),
      m_http(std::make_shared<HttpClient>(httpOptions()))
{
    if (onAppThread())
        liveClients().insert(this);
}

McpClient::~McpClient()
{
    liveClients().remove(this);
    m_http->close();
    // The last holder let go (a chat left, a page closed): the session ends with the client.
    sendGoodbye();
}

bool McpClient::endAllSessions(int waitMs)
{
    const QList<McpClient *> clients(liveClients().cbegin(), liveClients().cend());
    for (McpClient *client : clients)
        client->close();
    if (pendingGoodbyes() == 0)
        return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (const QPointer<HttpStreamReply> &reply : std::as_const(goodbyes())) {
        QObject::connect(reply, &HttpStreamReply::ended, &loop, [&loop] {
            if (pendingGoodbyes() == 0)
                loop.quit();
        }, Qt::QueuedConnection);
    }
    bound.start(std::max(0, waitMs));
    loop.exec();
    const int left = pendingGoodbyes();
    if (left > 0)
        qCInfo(lcAi) << "MCP: quitting without the answer to" << left << "session goodbyes";
    return left == 0;
}

int McpClient::goodbyesUnderWay()
{
    return pendingGoodbyes();
}

QString McpClient::replyTooLargeText(qint64 limitBytes)
{
    return T::pick("MCP 服务器的回复超过 %1 MB", "The MCP server's reply is larger than %1 MB")
        .arg(megabytesText(limitBytes));
}

std::optional<QUrl> McpClient::parseServerUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<void> McpClient::connectServer()
{
    auto self = shared_from_this();
    while (m_connecting) {
        // Another request is connecting: share its outcome.
        co_await qCoro(this, &McpClient::connectAttemptEnded);
        if (m_connected)
            co_return;
        if (!m_connecting)
            throw VantiError(m_connectError);
    }
    if (m_connected)
        co_return;
    m_connecting = true;
    try {
        auto step = initialize();
        co_await step;
        m_connected = true;
        m_connecting = false;
        Q_EMIT connectAttemptEnded();
    } catch (const std::exception &e) {
        m_connecting = false;
        m_connectError = QString::fromUtf8(e.what());
        m_sessionId.clear();
        Q_EMIT connectAttemptEnded();
        throw;
    }
}

QCoro::Task<void> McpClient::initialize()
{
    m_sessionId.clear();
    m_protocolVersion.clear();
    Record params{{"protocolVersion", kProtocolVersion},
                  {"capabilities", Record::object()},
                  {"clientInfo", {{"name", "vanti"}, {"version", "1.0.0"}}}};
    Record message{{"jsonrpc", "2.0"}, {"id", m_nextId++}, {"method", "initialize"}, {"params", std::move(params)}};
    auto hello = post(std::move(message));
    const Record result = co_await hello;
    const QString version = json::getString(result, "protocolVersion");
    m_protocolVersion = version.isEmpty() ? QByteArray(kProtocolVersion) : version.toUtf8();
    Record initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    auto notify = post(std::move(initialized));
    co_await notify;
    qCDebug(lcAi) << "MCP server" << m_displayName << "connected, protocol" << m_protocolVersion;
}

QCoro::Task<Record> McpClient::request(QString method, Record params)
{
    auto self = shared_from_this();
    for (int attempt = 0;; ++attempt) {
        auto connecting = connectServer();
        co_await connecting;
        Record message{{"jsonrpc", "2.0"}, {"id", m_nextId++}, {"method", toStd(method)}, {"params", params}};
        try {
            auto sent = post(std::move(message), attempt == 0);
            co_return co_await sent;
        } catch (const SessionExpired &expired) {
            qCInfo(lcAi) << "MCP server" << m_displayName
                         << "no longer knows the session; connecting again";
            // Another request may have connected again meanwhile: its new session stays.
            if (m_sessionId == expired.session) {
                m_connected = false;
                m_sessionId.clear();
            }
        }
    }
}

QCoro::Task<Record> McpClient::post(Record message, bool sessionRetry)
{
    auto self = shared_from_this();
    std::shared_ptr<HttpClient> http = m_http;
    const bool isRequest = message.contains("id");
    const qint64 id = isRequest ? message["id"].get<qint64>() : 0;
    const QString method = json::getString(message, "method");

    HttpRequest req = HttpRequest::post(m_url, json::dumpUtf8(message));
    req.header("Accept", "application/json, text/event-stream");
    if (m_headers) {
        for (const auto &[name, value] : *m_headers)
            req.header(name.toUtf8(), value.toUtf8());
    }
    if (!m_sessionId.isEmpty())
        req.header("Mcp-Session-Id", m_sessionId);
    if (!m_protocolVersion.isEmpty())
        req.header("MCP-Protocol-Version", m_protocolVersion);
    const QByteArray sentSession = m_sessionId;
    const bool hadSession = !sentSession.isEmpty();

    const auto later = [](HttpStreamReply *r) { r->deleteLater(); };
    std::unique_ptr<HttpStreamReply, decltype(later)> reply(http->open(req), later);
    HttpStreamReply *raw = reply.get();

    std::optional<Record> found;
    bool sse = false;
    QByteArray body;
    SseParser parser([&](const SseEvent &event) {
        if (event.event.isEmpty() || event.event == "message") {
            if (const auto parsed = json::tryParse(event.data); parsed && isRequest)
                found = matchResponse(*parsed, id);
        }
        return !found.has_value();
    });
    QObject::connect(raw, &HttpStreamReply::responseStarted, raw, [&](int) {
        sse = raw->header("Content-Type").trimmed().toLower().startsWith("text/event-stream");
    });
    QObject::connect(raw, &HttpStreamReply::dataReceived, raw, [&](const QByteArray &data) {
        if (!sse) {
            body += data;
            return;
        }
        if (!parser.feed(data) && parser.tooLong()) {
            raw->failWith(HttpError::Kind::TooLarge, replyTooLargeText(parser.maxEventBytes()));
            return;
        }
        // The answer is in: the rest of the stream is not needed.
        if (found)
            raw->failWith(HttpError::Kind::Closed, QStringLiteral("answer received"));
    });
    if (!raw->isEnded())
        co_await qCoro(raw, &HttpStreamReply::ended);

    if (method == u"initialize" && raw->status() >= 200 && raw->status() < 300) {
        const QByteArray session = raw->header("Mcp-Session-Id");
        if (!session.isEmpty())
            m_sessionId = session;
    }
    if (found)
        co_return resultOf(*found);
    const HttpError &error = raw->error();
    if (error.kind == HttpError::Kind::Status) {
        // A session the server has forgotten (after a restart, say) is set up again, once per
        // call: a request without a session is not repeated, and neither is one the server
        // refused for another reason (its session stays).
        if (hadSession && sessionRetry && saysSessionIsGone(error.status, error.body))
            throw SessionExpired{sentSession};
        throw VantiError(QStringLiteral("HTTP %1: %2").arg(error.status).arg(shortBody(error.body)));
    }
    if (error.kind == HttpError::Kind::TooLarge && error.limit > 0)
        throw VantiError(replyTooLargeText(error.limit));
    if (error.isError())
        throw VantiError(error.message);

    if (!isRequest)
        co_return Record();
    if (sse) {
        parser.finish();
        if (found)
            co_return resultOf(*found);
    } else if (const auto parsed = json::tryParse(body)) {
        if (const auto response = matchResponse(*parsed, id))
            co_return resultOf(*response);
    }
    throw VantiError(QStringLiteral("The MCP server sent no answer to %1").arg(method));
}

QCoro::Task<QList<McpToolInfo>> McpClient::listTools()
{
    auto self = shared_from_this();
    QList<McpToolInfo> tools;
    Record params = Record::object();
    // Pages are followed while the server hands out new cursors (a bound guards a server that
    // keeps answering with the same one).
    for (int page = 0; page < 100; ++page) {
        auto listing = request(QStringLiteral("tools/list"), params);
        const Record result = co_await listing;
        const auto list = result.find("tools");
        if (list == result.end() || !list->is_array())
            throw VantiError(QStringLiteral("The MCP server's tool list is not a list"));
        for (const Record &t : *list) {
            if (!t.is_object() || !t.contains("name") || !t["name"].is_string())
                throw VantiError(QStringLiteral("The MCP server listed a tool without a name"));
            McpToolInfo info;
            info.name = json::getString(t, "name");
            info.description = json::getString(t, "description");
            const auto schema = t.find("inputSchema");
            info.inputSchema = schema != t.end() && schema->is_object() ? *schema : Record::object();
            if (!info.inputSchema.contains("type"))
                info.inputSchema["type"] = "object";
            tools << std::move(info);
        }
        const QString cursor = json::getString(result, "nextCursor");
        if (cursor.isEmpty() || (params.contains("cursor") && params["cursor"] == toStd(cursor)))
            break;
        params["cursor"] = toStd(cursor);
    }
    co_return tools;
}

QCoro::Task<QString> McpClient::callTool(QString name, Record arguments)
{
    auto self = shared_from_this();
    Record params{{"name", toStd(name)}, {"arguments", arguments.is_object() ? arguments : Record::object()}};
    auto call = request(QStringLiteral("tools/call"), std::move(params));
    const Record result = co_await call;
    QString text;
    if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
        for (const Record &part : *content) {
            if (part.is_object() && json::getString(part, "type") == u"text")
                text += json::getString(part, "text");
        }
    }
    if (json::getBool(result, "isError"))
        throw VantiError(text.isEmpty() ? QStringLiteral("The tool %1 failed").arg(name) : text);
    co_return text;
}

void McpClient::close()
{
    m_http->close();
    m_http = std::make_shared<HttpClient>(httpOptions());
    sendGoodbye();
    m_sessionId.clear();
    m_protocolVersion.clear();
    m_connected = false;
}

void McpClient::sendGoodbye()
{
    if (m_sessionId.isEmpty() || !QCoreApplication::instance())
        return;
    // The server may drop the session now; a server that does not care answers 405.
    HttpRequest bye;
    bye.method = "DELETE";
    bye.url = m_url;
    if (m_headers) {
        for (const auto &[name, value] : *m_headers)
            bye.header(name.toUtf8(), value.toUtf8());
    }
    bye.header("Mcp-Session-Id", m_sessionId);
    if (!m_protocolVersion.isEmpty())
        bye.header("MCP-Protocol-Version", m_protocolVersion);
    // A connection of its own, which the reply keeps until it ends: a client closed and
    // then dropped at once (a connection test, a disposed chat) would take the request
    // down with it before it was sent. The application owns the reply, so that one still
    // under way at quit goes with it.
    HttpClientOptions options = httpOptions();
    options.connectTimeoutMs = kCloseTimeoutMs;
    options.idleTimeoutMs = kCloseTimeoutMs;
    auto farewell = std::make_shared<HttpClient>(options);
    const bool tracked = onAppThread();
    HttpStreamReply *reply = farewell->open(bye, tracked ? QCoreApplication::instance() : nullptr);
    if (tracked) {
        goodbyes() << QPointer<HttpStreamReply>(reply);
        // Also when the application takes it down unanswered.
        QObject::connect(reply, &QObject::destroyed, [reply] { forgetGoodbye(reply); });
    }
    QObject::connect(reply, &HttpStreamReply::ended, reply, [reply, farewell, tracked] {
        qCDebug(lcAi) << "MCP session goodbye ended with status" << reply->status();
        if (tracked)
            forgetGoodbye(reply);
        reply->deleteLater();
    });
    m_sessionId.clear();
}

} // namespace vanti
