/*
 * Answers the calls a live page's script makes to the app: stored values, model chat, pictures,
 * speech, web requests and page changes. A call arrives as JSON text in handleText, passes the
 * closed and in-flight checks of handle, and is routed by name in dispatch; the result travels
 * back the same way as JSON. Handlers report failure by throwing through fail, and handle turns
 * that into an error text with the API secrets masked. Values go to the database for a real chat
 * and to memory in a preview. After close, replies are dropped and the hooks are no longer called.
 */
#include "core/livepages/LivePageBridgeHost.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ChatService.h"
#include "core/ai/VisionConfig.h"
#include "core/ai/filters/RoleTalkFilter.h"
#include "core/livepages/LivePageManager.h"
#include "core/net/HttpClient.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/KvStoreUsage.h"
#include "core/storage/StorageService.h"
#include "core/voice/SpeechParams.h"
#include "core/voice/SpeechRequest.h"

#include <QFile>
#include <QRegularExpression>
#include <utility>

namespace vanti {

namespace {

// The longest argument text a page may send in one call.
constexpr qint64 kMaxArgumentsBytes = 16 * 1024 * 1024;
// This and the next limit are compared with QString::size(), so they count UTF-16 code units. A
// text of exactly the limit passes.
constexpr int kMaxPromptLength = 32'000;
constexpr int kMaxSpeechLength = 20'000;
constexpr int kMaxHeaders = 100;

[[noreturn]] void fail(const QString &text)
{
    throw VantiError(text);
}

// A missing argument reads as null, so handlers treat "not given" and null alike. The shared
// static null lets the function return a reference in both cases; otherwise the result points into
// the argument list and must not outlive it.
const Record &argument(const Record &arguments, size_t index)
{
    static const Record null;
    return arguments.is_array() && index < arguments.size() ? arguments[index] : null;
}

// Nothing is converted: the number 5 is refused, not stored under "5". The length counts UTF-16
// code units.
QString keyArgument(const Record &value)
{
    if (!value.is_string())
        fail(QStringLiteral("key must be a text"));
    const QString key = json::toText(value);
    if (key.isEmpty())
        fail(QStringLiteral("key required"));
    if (key.size() > LivePageBridgeHost::maxKeyLength)
        fail(QStringLiteral("key longer than %1 characters").arg(LivePageBridgeHost::maxKeyLength));
    return key;
}

// A false value is the page's own default category.
QString categoryArgument(const Record &value)
{
    // Null, which a missing argument also reads as, and "" select the default. The values false
    // and 0 are not texts and fail at the next check.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string &>().empty()))
        return QStringLiteral("livepage");
    if (!value.is_string())
        fail(QStringLiteral("category must be a text"));
    const QString category = json::toText(value);
    if (category.size() > LivePageBridgeHost::maxKeyLength)
        fail(QStringLiteral("category longer than %1 characters").arg(LivePageBridgeHost::maxKeyLength));
    return category;
}

// VantiError carries its text as a QString, which is taken directly; the what() of other
// exceptions is read as UTF-8.
QString errorText(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const VantiError *>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

// "https://host/v1/" -> "https://host/v1"
QString trimmedBase(QString url)
{
    // Repeated slashes all go, so a path such as "/images/generations" can be appended without
    // doubling one.
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// A status other than 0 means the server answered, so its code and the first 500 bytes of its body
// explain the failure; otherwise the transport's message does. The body is filled in last, so a
// "%1" inside it is not taken for a placeholder. With an empty body the trim leaves "Image
// generation failed: HTTP 500". The text can quote the API's own words, which is why handle masks
// it before the page sees it.
[[noreturn]] void httpFailure(const HttpResponse &response, const QString &what)
{
    if (response.error.kind == HttpError::Kind::Status || response.status != 0) {
        QString detail = QString::fromUtf8(response.body.left(500));
        fail(QStringLiteral("%1 failed: HTTP %2 %3").arg(what).arg(response.status).arg(detail).trimmed());
    }
    fail(QStringLiteral("%1 failed: %2").arg(what, response.error.message));
}

} // namespace

// A configuration that is not a map becomes an empty one, so masked can walk it and the handlers
// can look up names in it without checking its type again.
LivePageBridgeHost::LivePageBridgeHost(QString chatId, Record apiConfig, Hooks hooks, Options options)
    : m_chatId(std::move(chatId)),
      m_apiConfig(apiConfig.is_object() ? std::move(apiConfig) : Record::object()),
      m_hooks(std::move(hooks)),
      m_storage(std::make_unique<StorageService>()),
      m_fetch(std::make_unique<CheckedRequest>(std::move(options.network))),
      m_chat(std::make_unique<ChatService>())
{
    HttpClientOptions http;
    http.connectTimeoutMs = 30'000;
    http.idleTimeoutMs = 120'000;
    http.maxBodyBytes = 64 * 1024 * 1024;
    // Shared, because aiImage and aiAudio each hold their own reference while they wait for a
    // reply. The body limit has to leave room for a whole picture, which can arrive as base64
    // inside the JSON.
    m_http = std::make_shared<HttpClient>(http);
}

LivePageBridgeHost::~LivePageBridgeHost()
{
    close();
}

// Returns an empty text, with a warning in the log, when the resource cannot be opened.
QString LivePageBridgeHost::script()
{
    // A compiled-in resource: no disk is read.
    QFile file(QStringLiteral(":/livepages/assets/bridge.html"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcUi) << "[LivePage] the page bridge script is missing";
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString LivePageBridgeHost::channelObjectName()
{
    return QStringLiteral("vantiBridge");
}

// May be called more than once; the destructor calls it again. The flag is set before anything is
// cancelled, so a call that a cancel resumes already finds it set and drops its reply. Database
// work is not cancelled here: it runs on, and handle discards the result.
void LivePageBridgeHost::close()
{
    if (*m_closed)
        return;
    *m_closed = true;
    m_fetch->cancelAll();
    m_chat->cancelAll();
    m_http->close();
}

// Without a real chat there is no row owner for stored values, so the kv handlers keep them in
// m_memory instead of the database.
bool LivePageBridgeHost::isPreview() const
{
    return m_chatId.isEmpty() || m_chatId == u"0";
}

// Goes through the text values of the API configuration and replaces each one found in the message
// whose name ends in "key" or "url", in any letter case ("apiKey", "imageApiUrl"). Values under 4
// characters are skipped, as they would also match parts of ordinary words.
QString LivePageBridgeHost::masked(const QString &text) const
{
    QString out = text;
    for (auto it = m_apiConfig.begin(); it != m_apiConfig.end(); ++it) {
        if (!it.value().is_string())
            continue;
        const QString name = QString::fromStdString(it.key()).toLower();
        const QString value = json::toText(it.value());
        if (value.size() < 4)
            continue;
        if (name.endsWith(u"key"))
            out.replace(value, maskSecret(value));
        else if (name.endsWith(u"url"))
            out.replace(trimmedBase(value), QStringLiteral("[API address]"));
    }
    return out;
}

// Both parameters are taken by value and so live in this coroutine's frame. dispatch and the
// handlers hold only references to them across their waits, which is valid because this coroutine
// waits for them to end.
QCoro::Task<LivePageBridgeHost::Reply> LivePageBridgeHost::handle(QString name, Record arguments)
{
    if (*m_closed)
        co_return Reply{false, {}, {}, true};
    // A call over the limit is answered "busy" at once and is not queued; trying again is up to
    // the page.
    if (m_inFlight >= maxCallsInFlight)
        co_return Reply{false, {}, QStringLiteral("busy"), false};
    // The flag is shared, so this copy shows after the wait whether the host was closed meanwhile.
    // In that case even a finished result is replaced by a dropped reply.
    const std::shared_ptr<bool> closed = m_closed;
    ++m_inFlight;
    Reply reply;
    try {
        auto running = dispatch(name, arguments);
        reply.value = co_await std::move(running);
    } catch (const std::exception &e) {
        // An exception thrown inside a handler surfaces at the co_await above, so one catch serves
        // all of them. The error is never left empty: the page gets at least "aichat failed".
        reply.ok = false;
        reply.error = masked(errorText(e));
        if (reply.error.isEmpty())
            reply.error = QStringLiteral("%1 failed").arg(name);
    }
    // Placed after the try block so that success and failure both free the slot; a path that
    // skipped it would bring the host closer to answering "busy" for good.
    --m_inFlight;
    if (*closed)
        co_return Reply{false, {}, {}, true};
    co_return reply;
}

// The text form of handle. The page gets {"ok": true, "value": ...} or {"ok": false, "error":
// "..."}; an empty text stands for a dropped reply, which the caller can tell apart because it is
// not JSON.
QCoro::Task<QString> LivePageBridgeHost::handleText(QString name, QString argumentsJson)
{
    Record arguments;
    // Checked before parsing, so an oversized text costs no parse.
    if (argumentsJson.size() > kMaxArgumentsBytes) {
        co_return QString::fromUtf8(json::dumpUtf8(
            Record{{"ok", false}, {"error", "The arguments are too large"}}));
    }
    // A call without arguments still has to send "[]"; a bare value or an object is refused.
    const std::optional<Record> parsed = json::tryParse(argumentsJson);
    if (!parsed || !parsed->is_array()) {
        co_return QString::fromUtf8(json::dumpUtf8(
            Record{{"ok", false}, {"error", "The arguments must be a JSON list"}}));
    }
    auto handling = handle(std::move(name), *parsed);
    const Reply reply = co_await std::move(handling);
    if (reply.dropped)
        co_return QString();
    Record out = Record::object();
    out["ok"] = reply.ok;
    if (reply.ok)
        out["value"] = reply.value;
    else
        out["error"] = toStd(reply.error);
    co_return QString::fromUtf8(json::dumpUtf8(out));
}

QCoro::Task<Record> LivePageBridgeHost::dispatch(const QString &name, const Record &arguments)
{
    using Handler = QCoro::Task<Record> (LivePageBridgeHost::*)(const Record &);
    // The names are what the page calls, so changing one breaks the pages that use it. A new
    // handler needs the same signature and one entry here.
    static const std::pair<QStringView, Handler> handlers[] = {
        {u"js_error", &LivePageBridgeHost::jsError},
        {u"kvdata_get", &LivePageBridgeHost::kvGet},
        {u"kvdata_set", &LivePageBridgeHost::kvSet},
        {u"kvdata_delete", &LivePageBridgeHost::kvDelete},
        {u"kvdata_list", &LivePageBridgeHost::kvList},
        {u"aichat", &LivePageBridgeHost::aiChat},
        {u"aiimage", &LivePageBridgeHost::aiImage},
        {u"aiaudio", &LivePageBridgeHost::aiAudio},
        {u"vanti_fetch", &LivePageBridgeHost::fetch},
        {u"livepage_go", &LivePageBridgeHost::go},
    };
    for (const auto &[handlerName, handler] : handlers) {
        if (name == handlerName) {
            auto running = (this->*handler)(arguments);
            co_return co_await std::move(running);
        }
    }
    // The name comes from the page, so only its first 64 characters go into the error.
    fail(QStringLiteral("Unknown handler: %1").arg(name.left(64)));
}

QCoro::Task<Record> LivePageBridgeHost::jsError(const Record &arguments)
{
    const Record &report = argument(arguments, 0);
    if (!report.is_object())
        fail(QStringLiteral("The report must be an object"));
    // The first maxErrors reports are passed on. The next one writes a single warning, and from
    // then on reports are dropped silently, so a script failing in a loop floods neither the panel
    // nor the log. A dropped report still succeeds for the page.
    if (m_errorCount >= maxErrors) {
        if (!m_errorsDropped) {
            m_errorsDropped = true;
            qCWarning(lcUi).noquote() << "[LivePage] more than" << maxErrors
                                      << "script errors: later reports are dropped";
        }
        co_return Record();
    }
    ++m_errorCount;
    const auto text = [&report](const char *key) -> std::optional<QString> {
        const auto it = report.find(key);
        if (it == report.end() || it->is_null())
            return std::nullopt;
        // A page could report megabytes; the panel shows a line.
        return json::toText(*it).left(4000);
    };
    const auto number = [&report](const char *key) -> std::optional<qint64> {
        const auto it = report.find(key);
        if (it == report.end() || !it->is_number())
            return std::nullopt;
        // Scripts may send whole numbers as floating point; a fraction is cut off, so 12.7 becomes
        // 12.
        return it->is_number_float() ? qint64(it->get<double>()) : it->get<qint64>();
    };
    LivePageJsError error;
    error.type = text("type").value_or(QString());
    error.message = text("message").value_or(QString());
    // Source, line and column stay unset when the report lacks them, while a missing type or
    // message becomes an empty text.
    error.source = text("source");
    error.line = number("line");
    error.column = number("column");
    if (m_hooks.appendError && !*m_closed)
        m_hooks.appendError(error);
    co_return Record();
}

// An unknown key gives null, not an error. Values come back in the text form kvSet stored, so a
// page that stored an object has to parse it again.
QCoro::Task<Record> LivePageBridgeHost::kvGet(const Record &arguments)
{
    const QString key = keyArgument(argument(arguments, 0));
    const QString category = categoryArgument(argument(arguments, 1));
    if (isPreview()) {
        const auto entries = m_memory.value(category);
        const auto it = entries.constFind(key);
        co_return it == entries.cend() ? Record() : Record(toStd(it->value));
    }
    auto reading = m_storage->dbService().getKvDataByKey(m_chatId, category, key);
    const std::optional<Record> row = co_await std::move(reading);
    if (!row)
        co_return Record();
    co_return json::valueOrNull(*row, "value");
}

QCoro::Task<Record> LivePageBridgeHost::kvSet(const Record &arguments)
{
    const QString key = keyArgument(argument(arguments, 0));
    // The value stands between key and category, unlike in kvGet and kvDelete. When it is missing
    // it reads as null and is stored as the text "null".
    const Record &value = argument(arguments, 1);
    const QString category = categoryArgument(argument(arguments, 2));
    // Stored as text: a text as it is, any other value as its JSON text.
    const QString text = value.is_string() ? json::toText(value) : json::dumpQ(value);
    // Measured in UTF-8 bytes, not characters: "é" counts as 2. The limit applies to each value,
    // before the limit on the whole store.
    if (text.toUtf8().size() > maxValueBytes)
        fail(QStringLiteral("value larger than 1 MiB"));
    const QString full = QStringLiteral("storage full: a chat's pages keep at most 10 MiB "
                                        "(names, keys and values); delete entries first");
    if (isPreview()) {
        const qint64 bytes = KvStoreUsage::entryBytes(category, key, text);
        // The size of the entry about to be overwritten is given back first: with 100 bytes in
        // use, 30 of them in the old entry, a new entry of 50 makes 120, not 150. The lookup uses
        // constFind because operator[] would insert an empty entry, which a refused write would
        // then leave behind.
        qint64 replaced = 0;
        if (const auto c = m_memory.constFind(category); c != m_memory.cend()) {
            if (const auto e = c->constFind(key); e != c->cend())
                replaced = e->bytes;
        }
        if (m_memoryBytes - replaced + bytes > maxStoreBytes)
            fail(full);
        const QString now = Clock::nowIso();
        MemoryEntry &entry = m_memory[category][key];
        // Has to come before entry.bytes is overwritten, since it needs the old size to keep
        // m_memoryBytes equal to the sum of the entries.
        m_memoryBytes += bytes - entry.bytes;
        entry.bytes = bytes;
        entry.value = text;
        entry.createdAt = now;
        entry.updatedAt = now;
        co_return true;
    }
    // Checked and written in one step on the writer thread, against the chat's running total:
    // writes of the page (or of another page of the chat) in flight together cannot pass the
    // quota between them.
    auto writing = m_storage->dbService().setKvDataWithin(m_chatId, category, key, text,
                                                          maxStoreBytes, DbService::Sync::Soon);
    const bool written = co_await std::move(writing);
    if (!written)
        fail(full);
    co_return true;
}

// Answers whether there was an entry to delete; a missing one gives false, not an error.
QCoro::Task<Record> LivePageBridgeHost::kvDelete(const Record &arguments)
{
    const QString key = keyArgument(argument(arguments, 0));
    const QString category = categoryArgument(argument(arguments, 1));
    if (isPreview()) {
        auto it = m_memory.find(category);
        if (it == m_memory.end() || !it->contains(key))
            co_return false;
        // The size is taken off before the entry goes, because it is stored in the entry itself.
        m_memoryBytes -= it->value(key).bytes;
        it->remove(key);
        co_return true;
    }
    auto deleting = m_storage->dbService().deleteKvDataByKey(m_chatId, category, key);
    const bool deleted = co_await std::move(deleting);
    co_return deleted;
}

// The category is the first argument here, as no key is given. Both branches give entries with the
// same four fields, so a page behaves alike in a preview and in a chat; a category without entries
// gives an empty list in the preview.
QCoro::Task<Record> LivePageBridgeHost::kvList(const Record &arguments)
{
    const QString category = categoryArgument(argument(arguments, 0));
    Record list = Record::array();
    if (isPreview()) {
        const auto entries = m_memory.value(category);
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            list.push_back(Record{{"key", toStd(it.key())},
                                  {"value", toStd(it->value)},
                                  {"created_at", toStd(it->createdAt)},
                                  {"updated_at", toStd(it->updatedAt)}});
        }
        co_return list;
    }
    auto reading = m_storage->dbService().getKvDataByCategory(m_chatId, category);
    const QList<Record> rows = co_await std::move(reading);
    for (const Record &row : rows) {
        list.push_back(Record{{"key", json::valueOrNull(row, "key")},
                              {"value", json::valueOrNull(row, "value")},
                              {"created_at", json::valueOrNull(row, "created_at")},
                              {"updated_at", json::valueOrNull(row, "updated_at")}});
    }
    co_return list;
}

QCoro::Task<Record> LivePageBridgeHost::aiChat(const Record &arguments)
{
    const Record &messages = argument(arguments, 0);
    if (!messages.is_array() || messages.empty())
        fail(QStringLiteral("messages must be a non-empty list"));
    if (messages.size() > size_t(maxMessages))
        fail(QStringLiteral("at most %1 messages").arg(maxMessages));
    // The messages are checked one by one and copied into a new list, and the first bad one fails
    // the whole call before anything is sent. The size adds up the UTF-8 bytes of the contents
    // alone and is tested inside the loop, so the copying stops as soon as the limit is passed.
    Record clean = Record::array();
    qint64 bytes = 0;
    for (const Record &message : messages) {
        if (!message.is_object())
            fail(QStringLiteral("each message must be an object {role, content}"));
        const Record role = json::valueOrNull(message, "role");
        const Record content = json::valueOrNull(message, "content");
        if (!role.is_string()
            || (role != "user" && role != "system" && role != "assistant"))
            fail(QStringLiteral("a message role must be \"user\", \"system\" or \"assistant\""));
        if (!content.is_string())
            fail(QStringLiteral("a message content must be a text"));
        bytes += qint64(content.get_ref<const std::string &>().size());
        if (bytes > maxMessageBytes)
            fail(QStringLiteral("the messages are larger than 1 MB"));
        // Only these two: nothing else of the page's (such as picture paths) is passed on.
        clean.push_back(Record{{"role", role}, {"content", content}});
    }

    const Record &typeArgument = argument(arguments, 1);
    // A missing, null or empty type means "chat". Any other value has to be one of the three
    // names.
    QString type = QStringLiteral("chat");
    if (typeArgument.is_string() && !typeArgument.get_ref<const std::string &>().empty())
        type = json::toText(typeArgument);
    else if (!typeArgument.is_null() && !typeArgument.is_string())
        fail(QStringLiteral("the model type must be \"chat\", \"summary\" or \"vision\""));

    // The page picks only the kind of model; address, key and model name come from the chat's own
    // configuration and are not handed to the page.
    Record config;
    if (type == u"chat") {
        config = m_apiConfig;
    } else if (type == u"summary") {
        config = AIServiceFactory::summaryConfig(m_apiConfig);
    } else if (type == u"vision") {
        const std::optional<Record> vision = VisionConfig::of(m_apiConfig);
        if (!vision)
            fail(T::pick("未配置视觉模型", "No vision model is configured"));
        config = *vision;
    } else {
        fail(QStringLiteral("the model type must be \"chat\", \"summary\" or \"vision\""));
    }
    auto sending = m_chat->sendMessage(std::move(config), std::move(clean));
    const QString reply = co_await std::move(sending);
    co_return toStd(reply);
}

QCoro::Task<Record> LivePageBridgeHost::aiImage(const Record &arguments)
{
    const Record &request = argument(arguments, 0);
    if (!request.is_object())
        fail(QStringLiteral("the image request must be an object {prompt, options}"));
    const Record prompt = json::valueOrNull(request, "prompt");
    if (!prompt.is_string() || prompt.get_ref<const std::string &>().empty())
        fail(QStringLiteral("prompt required"));
    if (json::toText(prompt).size() > kMaxPromptLength)
        fail(QStringLiteral("prompt longer than %1 characters").arg(kMaxPromptLength));
    const Record options = json::valueOrNull(request, "options");
    // This size stays when the options are missing or not an object, or when "size" is empty or
    // not a text.
    QString size = QStringLiteral("1024x1024");
    if (options.is_object()) {
        const Record given = json::valueOrNull(options, "size");
        if (given.is_string() && !given.get_ref<const std::string &>().empty()) {
            // Each side has two to five digits and no leading zero, so it lies between 10 and
            // 99999: "1024x768" fits, "8x8" and "0100x100" do not.
            static const QRegularExpression form(QStringLiteral("^[1-9][0-9]{1,4}x[1-9][0-9]{1,4}$"));
            size = json::toText(given);
            if (!form.match(size).hasMatch())
                fail(QStringLiteral("size must be written like \"1024x1024\""));
        }
    }
    const QString model = json::getString(m_apiConfig, "imageModel");
    if (model.isEmpty())
        fail(T::pick("图像模型配置不完整", "Image model config incomplete"));
    // Address and key fall back to the chat's general ones independently, so a configuration may
    // set just one of them for pictures.
    QString base = json::getString(m_apiConfig, "imageApiUrl");
    if (base.isEmpty())
        base = json::getString(m_apiConfig, "apiBaseUrl");
    QString key = json::getString(m_apiConfig, "imageApiKey");
    if (key.isEmpty())
        key = json::getString(m_apiConfig, "apiKey");

    Record body = Record::object();
    body["model"] = toStd(model);
    body["prompt"] = prompt;
    body["size"] = toStd(size);
    body["n"] = 1;
    const Record params = SpeechParams::convertMapValuesToAppropriateTypes(
        SpeechParams::parse(json::getString(m_apiConfig, "imageModelParams")));
    // Copied in last, so the configured parameters win over the fields above: an entry "size"
    // there replaces the size the page asked for.
    for (auto it = params.begin(); it != params.end(); ++it)
        body[it.key()] = it.value();

    HttpRequest http = HttpRequest::post(QUrl(trimmedBase(base) + QStringLiteral("/images/generations")),
                                         json::dumpUtf8(body));
    http.header("Authorization", "Bearer " + key.toUtf8());
    // The local copy keeps the client alive until the reply is in, whatever happens to m_http.
    const std::shared_ptr<HttpClient> client = m_http;
    auto fetching = client->fetch(http);
    const HttpResponse response = co_await std::move(fetching);
    if (!response.ok())
        httpFailure(response, QStringLiteral("Image generation"));
    const std::optional<Record> parsed = json::tryParse(response.body);
    const Record data = parsed ? json::valueOrNull(*parsed, "data") : Record();
    // Only the first picture is read. A reply that is not JSON or has no "data" list leaves this
    // null and ends in the error at the bottom. An address is preferred to base64 when both are
    // present.
    const Record first = data.is_array() && !data.empty() ? data[0] : Record();
    const Record url = json::valueOrNull(first, "url");
    if (url.is_string() && !url.get_ref<const std::string &>().empty())
        co_return Record{{"url", url}};
    const Record base64 = json::valueOrNull(first, "b64_json");
    if (base64.is_string() && !base64.get_ref<const std::string &>().empty())
        co_return Record{{"base64", base64}};
    fail(QStringLiteral("Image generation failed: the reply holds no image"));
}

QCoro::Task<Record> LivePageBridgeHost::aiAudio(const Record &arguments)
{
    const Record &request = argument(arguments, 0);
    if (!request.is_object())
        fail(QStringLiteral("the speech request must be an object {text, options, roleConfig}"));
    const Record textValue = json::valueOrNull(request, "text");
    if (!textValue.is_string() || textValue.get_ref<const std::string &>().empty())
        fail(QStringLiteral("text required"));
    QString text = json::toText(textValue);
    if (text.size() > kMaxSpeechLength)
        fail(QStringLiteral("text longer than %1 characters").arg(kMaxSpeechLength));
    Record roleConfig = json::valueOrNull(request, "roleConfig");
    // The filter and the request builder both take a role configuration, so a missing or empty one
    // is replaced by a map with an empty "language_params".
    if (!roleConfig.is_object() || roleConfig.empty())
        roleConfig = Record{{"language_params", ""}};
    const Record options = json::valueOrNull(request, "options");
    // Only the JSON value true switches the filter on; 1 or "true" does not. The length limit
    // above applies to the text before filtering. When the filter leaves only blanks, the call
    // fails here and no request is sent.
    if (options.is_object() && json::valueOrNull(options, "enableSpeechFilter") == Record(true)) {
        text = RoleTalkFilter::filter(text, roleConfig);
        if (text.trimmed().isEmpty())
            fail(QStringLiteral("Nothing is left to speak after the filter"));
    }
    if (json::getString(m_apiConfig, "speechModel").isEmpty())
        fail(T::pick("语音模型配置不完整", "Speech model config incomplete"));
    SpeechRequest::Options speech;
    speech.acceptMpeg = true;
    speech.mp3ResponseFormat = true;
    const HttpRequest http = SpeechRequest::build(m_apiConfig, roleConfig, text, speech);
    const std::shared_ptr<HttpClient> client = m_http;
    auto fetching = client->fetch(http);
    const HttpResponse response = co_await std::move(fetching);
    if (!response.ok())
        httpFailure(response, QStringLiteral("Speech synthesis"));
    // A successful status with an empty body would give the page a sound it cannot play, so it
    // counts as a failure.
    if (response.body.isEmpty())
        fail(QStringLiteral("Speech synthesis failed: the reply holds no audio"));
    // JSON cannot carry raw bytes, hence the base64 text.
    co_return Record{{"base64", response.body.toBase64().toStdString()}};
}

// Unlike the other handlers, this one answers bad input with null instead of throwing. The reason
// goes to the log only, so the page cannot read it.
QCoro::Task<Record> LivePageBridgeHost::fetch(const Record &arguments)
{
    const Record &input = argument(arguments, 0);
    // Nothing is the page's sign of failure: it then sees "vantiFetch failed".
    const auto refuse = [](const QString &why) {
        qCInfo(lcNet).noquote() << "[LivePage] fetch refused:" << why;
        return Record();
    };
    if (!input.is_object())
        co_return refuse(QStringLiteral("the request is not an object"));
    const Record urlValue = json::valueOrNull(input, "url");
    if (!urlValue.is_string())
        co_return refuse(QStringLiteral("no address"));
    const QUrl url(json::toText(urlValue));
    if (!url.isValid() || !CheckedRequest::isAllowedScheme(url) || url.host().isEmpty())
        co_return refuse(QStringLiteral("not an http or https address"));

    CheckedRequest::Request request;
    request.url = url;
    const Record method = json::valueOrNull(input, "method");
    if (method.is_string() && !method.get_ref<const std::string &>().empty()) {
        static const QRegularExpression token(QStringLiteral("^[A-Za-z]{1,16}$"));
        // Put in upper case before the checks, so "get" is sent as "GET" and "connect" is refused
        // like "CONNECT". Without a method the request keeps its default.
        const QString text = json::toText(method).toUpper();
        if (!token.match(text).hasMatch() || text == u"CONNECT" || text == u"TRACE" || text == u"TRACK")
            co_return refuse(QStringLiteral("method not allowed"));
        request.method = text.toLatin1();
    }
    const Record headers = json::valueOrNull(input, "headers");
    if (headers.is_object()) {
        if (headers.size() > size_t(kMaxHeaders))
            co_return refuse(QStringLiteral("too many headers"));
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            // Null, list and object values have no plain header form and are left out; numbers and
            // truth values are sent as their text.
            if (it.value().is_null() || it.value().is_structured())
                continue;
            request.headers.append({QByteArray::fromStdString(it.key()), json::toText(it.value()).toUtf8()});
        }
    }
    const Record body = json::valueOrNull(input, "body");
    if (body.is_string()) {
        request.body = json::toText(body).toUtf8();
    } else if (body.is_structured()) {
        request.body = json::dumpUtf8(body);
        // The body is now JSON whatever the page declared, so its own Content-Type goes, in any
        // letter case; otherwise the request would carry two.
        request.headers.removeIf([](const auto &h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    } else if (!body.is_null()) {
        request.body = json::dumpUtf8(body); // a number or a truth value as written
    }
    // Measured after the conversion, so it is the size actually sent. The same limit is set below
    // for the answer.
    if (request.body.size() > maxFetchBodyBytes)
        co_return refuse(QStringLiteral("request body larger than 10 MiB"));
    const Record timeout = json::valueOrNull(input, "timeout");
    double seconds = timeout.is_number() ? timeout.get<double>() : 30.0;
    if (!(seconds > 0)) // 0, negative or not a number
        seconds = 30.0;
    // A timeout of 0.2 is raised to 1 second, that is 1000 ms; a missing one or -5 starts from 30.
    // The upper bound also keeps the product within an int.
    seconds = std::clamp(seconds, 1.0, double(maxFetchTimeoutSeconds));
    request.timeoutMs = int(seconds * 1000);
    request.maxBodyBytes = maxFetchBodyBytes;

    auto sending = m_fetch->send(std::move(request));
    const CheckedRequest::Result result = co_await std::move(sending);
    using Kind = CheckedRequest::Result::Kind;
    // An error status such as 404 is still an answer and goes to the page with "ok" false. Other
    // failures give null, and a cancelled request is not even logged.
    if (result.kind != Kind::Ok && result.kind != Kind::Status) {
        if (result.kind != Kind::Cancelled) {
            qCInfo(lcNet).noquote() << "[LivePage] fetch answered nothing:" << int(result.kind)
                                    << result.message;
        }
        co_return Record();
    }
    Record responseHeaders = Record::object();
    for (const auto &[name, value] : result.headers) {
        // Names are put in lower case so a page finds them however the server wrote them. Repeated
        // headers are joined: "Vary: A" and "vary: B" give "vary": "A, B".
        const std::string lower = name.toLower().toStdString();
        const std::string text = QString::fromUtf8(value).toStdString();
        if (responseHeaders.contains(lower))
            responseHeaders[lower] = responseHeaders[lower].get<std::string>() + ", " + text;
        else
            responseHeaders[lower] = text;
    }
    Record response = Record::object();
    response["ok"] = result.status >= 200 && result.status <= 299;
    response["status"] = result.status;
    response["url"] = toStd(result.url.toString());
    response["headers"] = std::move(responseHeaders);
    response["body"] = toStd(QString::fromUtf8(result.body));
    co_return response;
}

QCoro::Task<Record> LivePageBridgeHost::go(const Record &arguments)
{
    const Record &slugValue = argument(arguments, 0);
    const QString slug = slugValue.is_string() ? json::toText(slugValue) : QString();
    if (slug.isEmpty())
        fail(QStringLiteral("slug required"));
    // A slug this long gets the usual "not found" answer without a database lookup, and the text
    // repeats only its first part.
    if (slug.size() > maxKeyLength)
        fail(QStringLiteral("LivePage not found: %1").arg(slug.left(maxKeyLength)));
    const Record &given = argument(arguments, 1);
    if (!given.is_null() && !given.is_object())
        fail(QStringLiteral("data must be an object"));

    LivePageManager manager(*m_storage);
    auto finding = manager.getLivePageBySlug(slug);
    const std::optional<LivePageConfig> page = co_await std::move(finding);
    if (!page)
        fail(QStringLiteral("LivePage not found: %1").arg(slug));
    // The page's demo data is the base and the given data is laid over it, top level only: {"a":
    // 1, "b": 2} with {"b": 3} gives {"a": 1, "b": 3}. Demo data that does not parse to an object
    // is ignored.
    Record data = Record::object();
    if (page->dataDemo) {
        const std::optional<Record> demo = json::tryParse(*page->dataDemo);
        if (demo && demo->is_object())
            data = *demo;
    }
    if (given.is_object()) {
        for (auto it = given.begin(); it != given.end(); ++it)
            data[it.key()] = it.value();
    }
    // The flag is read after the lookup because the host may have been closed while it ran; the
    // view must not be switched then.
    if (m_hooks.switchPage && !*m_closed)
        m_hooks.switchPage(*page, data);
    co_return Record{{"ok", true}};
}

} // namespace vanti
