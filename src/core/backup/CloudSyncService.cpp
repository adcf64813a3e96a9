/*
 * Uploads and downloads chats and messages over HTTP, encrypting on the way out and decrypting on
 * the way in. init() loads the base URL, the bearer key, the parameters and the cipher; until all
 * are there, the network operations return their neutral value without sending. Each of them
 * builds a path and body, hands them to send() and turns what is thrown there into a log line.
 * Downloaded bodies pass through chatsOfReply() or messagesOfReply(), static readers that leave
 * out a bad entry and keep the others.
 */
#include "core/backup/CloudSyncService.h"

#include "core/backup/SecureStore.h"
#include "core/net/HttpClient.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <limits>
#include <QUrl>

namespace vanti {

namespace {

const char *const kNotConfigured = "E2EE not configured";

// Shared by the whole process: switching it affects each client whose init() runs afterwards.
std::atomic<bool> s_admitLoopbackHttp{false};

// Roles a downloaded message may carry: the server must not slip in another kind of turn.
bool isKnownRole(const Record &role)
{
    // The kind is tested first because get_ref() needs a string. The match is exact, so "User" is
    // refused.
    if (!role.is_string())
        return false;
    const std::string &text = role.get_ref<const std::string &>();
    return text == "user" || text == "assistant" || text == "system";
}

bool isJsonType(const HttpResponse &response)
{
    // The first Content-Type header decides. Searching the lowered value lets "application/json;
    // charset=utf-8" pass.
    for (const auto &h : response.headers) {
        if (h.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            return h.second.toLower().contains("json");
    }
    return false;
}

// The text form of a wire value; nullopt for an absent or null member.
std::optional<QString> textOf(const Record &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return std::nullopt;
    return json::toText(*it);
}

// A member that must be a text; nullopt when absent or of another kind.
std::optional<QString> stringOf(const Record &entry, const char *key)
{
    // Stricter than textOf(): the number 5 gives nullopt here, while textOf() would turn it into
    // text.
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        return std::nullopt;
    return toQ(it->get_ref<const std::string &>());
}

// A JSON null counts as absent, so a server that sends "is_deleted": null gets the same fallback
// as one that leaves it out.
Record memberOr(const Record &entry, const char *key, Record fallback)
{
    const auto it = entry.find(key);
    return it == entry.end() || it->is_null() ? std::move(fallback) : *it;
}

// The list member of a reply body, taken out of it; absent or null is empty, another kind is
// an error.
Record takeList(Record &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return Record::array();
    if (!it->is_array())
        throw VantiError(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    // Moved, not copied: afterwards the caller holds the only full list, which lets
    // messagesOfReply() release it entry by entry.
    return std::move(*it);
}

} // namespace

CloudSyncService::CloudSyncService(SecureStore &store, RequestLogger logger)
    : requestLogger(std::move(logger)), m_store(store)
{
}

CloudSyncService::~CloudSyncService() = default;

// The HTTP client is built last, so when a first init() throws over the store, the parameters or
// the key, m_http stays unset and isConfigured() stays false. The time-outs are read here too;
// changing them later has no effect on a client already built.
QCoro::Task<void> CloudSyncService::init()
{
    // Straight from the store: no built-in address until the settings page saved one.
    m_baseUrl = PreferenceStore::instance().getString(QStringLiteral("cloud_api_base_url"));
    // Named keys: GCC 12 can destroy temporaries of a co_await expression twice.
    const QString cloudKeyEntry = SecureStore::cloudKeyEntry();
    const QString paramsEntry = SecureStore::e2eeParamsEntry();
    const QString keyEntry = SecureStore::e2eeKeyEntry();
    const std::optional<QString> cloudKey = co_await m_store.read(cloudKeyEntry);
    qCInfo(lcNet) << "CloudSyncService.init - CloudKey loaded:" << cloudKey.has_value();

    const std::optional<QString> params = co_await m_store.read(paramsEntry);
    // An empty entry counts as missing, but text that is not a JSON object is an error the caller
    // gets to see.
    if (params && !params->isEmpty()) {
        auto parsed = json::tryParse(*params);
        if (!parsed || !parsed->is_object())
            throw VantiError(QStringLiteral("Stored E2EE parameters are not a JSON object"));
        m_params = std::move(*parsed);
    }
    std::optional<QString> key = co_await m_store.read(keyEntry);
    if (key && !key->isEmpty()) {
        QByteArray bytes = CloudCipher::decodeBase64(*key);
        m_cipher = std::make_unique<CloudCipher>(bytes);
        // Overwriting has to wait until the cipher has been built from these bytes; done earlier,
        // it would be keyed with zeros.
        bytes.fill('\0');
        key->fill(QChar(0));
    }

    if (m_baseUrl && !isAdmissibleBaseUrl(*m_baseUrl)) {
        // The CloudKey would travel in clear.
        qCWarning(lcNet) << "CloudSyncService.init - the base URL is not https: cloud sync stays off";
    } else if (m_baseUrl && cloudKey) {
        HttpClientOptions options;
        options.connectTimeoutMs = connectTimeoutMs;
        options.idleTimeoutMs = receiveTimeoutMs;
        // These headers belong to the client, so send() never has to handle the CloudKey itself.
        options.defaultHeaders = {{"Authorization", "Bearer " + cloudKey->toUtf8()},
                                  {"Content-Type", "application/json"}};
        m_http = std::make_shared<HttpClient>(std::move(options));
    } else {
        qCInfo(lcNet) << "CloudSyncService.init - cloud sync not configured: base URL present:"
                      << m_baseUrl.has_value() << "CloudKey present:" << cloudKey.has_value();
    }
}

bool CloudSyncService::admitLoopbackHttpForTests(bool admit)
{
    // Sets and reads in one step, so a test can pass the answer back to restore the earlier state:
    // the first call with true returns false.
    return s_admitLoopbackHttp.exchange(admit);
}

bool CloudSyncService::isAdmissibleBaseUrl(const QString &baseUrl)
{
    const QUrl url(baseUrl);
    // Text without a scheme, such as "myserver", parses as a path with an empty host and is
    // refused here.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // QUrl::host() drops the brackets of an IPv6 address, so "[::1]" is compared as "::1". The
    // name "localhost" is not admitted.
    const QString host = url.host();
    return scheme == QLatin1String("http") && s_admitLoopbackHttp.load() &&
        (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1"));
}

bool CloudSyncService::isConfigured() const
{
    // The parameters only have to be present: encryption and decryption work from the cipher
    // alone.
    return m_http && m_cipher && m_params;
}

EncryptedData CloudSyncService::encryptData(const QString &text) const
{
    // Stricter than decryptData(): with a key but no parameters, existing texts can be opened but
    // no new ones sealed.
    if (!m_cipher || !m_params)
        throw VantiError(QString::fromLatin1(kNotConfigured));
    return m_cipher->encrypt(text);
}

QString CloudSyncService::decryptData(const QString &cipher, const QString &nonce,
                                      const QString &alg) const
{
    if (!m_cipher)
        throw VantiError(QString::fromLatin1(kNotConfigured));
    return m_cipher->decrypt(cipher, nonce, alg);
}

CloudSyncService::Decrypt CloudSyncService::ownDecrypt() const
{
    // The closure holds a bare pointer to this object and must not outlive it. listChats() and
    // download() use it only within one synchronous call of a reader.
    return [this](const QString &cipher, const QString &nonce, const QString &alg) {
        return decryptData(cipher, nonce, alg);
    };
}

// The id "a/b?" becomes "a%2Fb%3F" and so stays a single path segment.
QString CloudSyncService::pathSegment(const QString &chatId)
{
    // Ids are plain names; one holding "/", "?" or "#" must not reach another endpoint.
    return QString::fromLatin1(QUrl::toPercentEncoding(chatId));
}

QString CloudSyncService::urlFor(const QString &path) const
{
    // A base URL with or without its trailing "/" gives the same address.
    QString url = m_baseUrl.value_or(QString()) + path;
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype from = scheme < 0 ? 0 : scheme + 3;
    static const QRegularExpression doubled(QStringLiteral("/{2,}"));
    return url.left(from) + url.mid(from).replace(doubled, QStringLiteral("/"));
}

QCoro::Task<CloudSyncService::Reply> CloudSyncService::send(QByteArray method, QString path,
                                                            Record body, QString since)
{
    // A throwing logger is caught on its own, so it cannot make the request fail. It gets the path
    // without the "since" value, which is added further down.
    if (requestLogger) {
        try {
            requestLogger(path, body);
        } catch (const std::exception &e) {
            qCWarning(lcNet).noquote() << "CloudSyncService - request logger failed:" << e.what();
        }
    }
    const QUrl url(urlFor(path));
    // Any method other than "POST" goes out as a GET, and its body is not sent.
    HttpRequest request = method == "POST" ? HttpRequest::post(url, json::dumpUtf8(body))
                                           : HttpRequest::get(url);
    // isNull() and not isEmpty(): an empty text still adds the parameter, while the null default
    // leaves it out.
    if (!since.isNull())
        request.queryItem(QStringLiteral("since"), since);
    // The request names the client: a late reply finds it alive even if this object went.
    const std::shared_ptr<HttpClient> http = m_http;
    const HttpResponse response = co_await http->fetch(std::move(request));
    // Failures leave by exception, so the callers' own status tests only tell successes apart, for
    // example 204 from 200.
    if (!response.ok())
        throw VantiError(QStringLiteral("HTTP %1: %2").arg(response.status).arg(response.error.message));
    Reply reply;
    reply.status = response.status;
    // A body that is no JSON object is not an error here. object stays empty and the caller
    // decides: syncChatMetadata() needs only the status, the other operations fall back to their
    // neutral value.
    if (isJsonType(response)) {
        auto parsed = json::tryParse(response.body);
        if (parsed && parsed->is_object())
            reply.object = std::move(*parsed);
    }
    co_return reply;
}

Record CloudSyncService::cloudMessage(const QString &chatId, const Record &message) const
{
    // A non-empty "uuid" text is preferred. Otherwise "id" is used and turned into text if needed:
    // {"uuid": "", "id": 42} is uploaded as "42".
    Record id = memberOr(message, "uuid", Record());
    if (!id.is_string() || id.get_ref<const std::string &>().empty())
        id = memberOr(message, "id", Record());
    const EncryptedData content = encryptData(json::getString(message, "content"));
    // Members are copied by name, so a field added to local messages stays on the machine until it
    // is listed here.
    Record m = Record::object();
    m["id"] = id.is_string() ? id : Record(toStd(json::toText(id)));
    m["chat_id"] = toStd(chatId);
    m["role"] = memberOr(message, "role", Record());
    m["timestamp"] = memberOr(message, "timestamp", Record());
    m["version"] = 1;
    m["content_cipher"] = toStd(content.cipher);
    m["nonce"] = toStd(content.nonce);
    m["alg"] = toStd(content.alg);
    m["is_deleted"] = memberOr(message, "is_deleted", 0);
    return m;
}

QCoro::Task<bool> CloudSyncService::syncChatMetadata(Record chat)
{
    if (!isConfigured())
        co_return false;
    try {
        // The sealed copy keeps the id and title, which are also sent in clear beside it.
        // chatsOfReply() relies on the sealed id to notice a record filed under another chat.
        Record data = chat;
        data.erase("messages");
        const EncryptedData sealed = encryptData(json::dumpQ(data));
        Record body = Record::object();
        body["id"] = memberOr(chat, "id", Record());
        body["title"] = memberOr(chat, "title", "New Chat");
        body["data_cipher"] = toStd(sealed.cipher);
        body["nonce"] = toStd(sealed.nonce);
        body["alg"] = toStd(sealed.alg);
        const QByteArray method = "POST";
        const QString path = QStringLiteral("/api/chats/sync");
        const Reply reply = co_await send(method, path, body);
        co_return reply.status == 200 || reply.status == 201;
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSyncService.syncChatMetadata - Error:" << describeError(e);
        co_return false;
    }
}

QCoro::Task<int> CloudSyncService::syncMessages(QString chatId, QList<Record> messages)
{
    if (!isConfigured())
        co_return 0;
    try {
        Record list = Record::array();
        // The whole list is built before anything is sent: if one message cannot be encrypted, the
        // exception reaches the catch below and none is uploaded.
        for (const Record &m : messages)
            list.push_back(cloudMessage(chatId, m));
        Record body = Record::object();
        body["messages"] = std::move(list);
        const QByteArray method = "POST";
        const QString path = QStringLiteral("/api/messages/sync");
        const Reply reply = co_await send(method, path, body);
        // Only 200 with an integer count is a success here; a 201, which syncChatMetadata()
        // accepts, answers 0.
        if (reply.status != 200 || !reply.object)
            co_return 0;
        const auto count = reply.object->find("syncedCount");
        if (count == reply.object->end() || !count->is_number_integer())
            co_return 0;
        const qint64 accepted = count->get<qint64>();
        qCInfo(lcNet).noquote() << "CloudSyncService.syncMessages - chat" << chatId << "sent"
                                << messages.size() << "accepted" << accepted;
        // The count comes from the server and may not fit an int: 3000000000 is answered as
        // 2147483647 and -3 as 0.
        co_return int(std::clamp<qint64>(accepted, 0, std::numeric_limits<int>::max()));
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSyncService.syncMessages - Error:" << describeError(e);
        co_return 0;
    }
}

QList<Record> CloudSyncService::chatsOfReply(Record body, const Decrypt &decrypt)
{
    QList<Record> chats;
    for (const Record &entry : takeList(body, "chats")) {
        // Skipped without a log line, unlike entries that fail inside the try block.
        if (!entry.is_object())
            continue;
        try {
            const QString cipher = textOf(entry, "dataCipher").value_or(QString());
            const QString nonce = textOf(entry, "nonce").value_or(QString());
            const QString alg = textOf(entry, "alg").value_or(QString());
            Record record;
            // If any of the three texts is missing or empty, the chat is still listed, with a null
            // "record". Only texts that are present but fail to decrypt or parse cost it its
            // place.
            if (!cipher.isEmpty() && !nonce.isEmpty() && !alg.isEmpty()) {
                auto decoded = json::tryParse(decrypt(cipher, nonce, alg));
                if (!decoded || !decoded->is_object())
                    throw VantiError(QStringLiteral("chat record is not a JSON object"));
                record = std::move(*decoded);
            }
            // Both ids are compared in text form, so a numeric 7 matches "7". A record without an
            // id is accepted, but an entry without one compares as "" and loses a record that
            // names a different id.
            const QString id = textOf(entry, "id").value_or(QString());
            // The record is authenticated by the key, the entry around it is not: a
            // record filed under another chat's id would be imported as that chat.
            if (const auto recordId = record.is_object() ? textOf(record, "id") : std::nullopt;
                recordId && *recordId != id)
                throw VantiError(QStringLiteral("the record belongs to another chat"));
            Record chat = Record::object();
            chat["id"] = toStd(id);
            chat["title"] = toStd(textOf(entry, "title").value_or(QStringLiteral("New Chat")));
            const auto updated = textOf(entry, "updatedAt");
            const auto created = textOf(entry, "createdAt");
            // The keys are there in each result; a missing time is null and not an empty text.
            chat["updatedAt"] = updated ? Record(toStd(*updated)) : Record();
            chat["createdAt"] = created ? Record(toStd(*created)) : Record();
            chat["record"] = std::move(record);
            chats.append(std::move(chat));
        } catch (const std::exception &e) {
            qCWarning(lcNet).noquote()
                << "CloudSyncService.listChats - entry left out:" << describeError(e);
        }
    }
    return chats;
}

QList<Record> CloudSyncService::messagesOfReply(Record body, const Decrypt &decrypt,
                                                const char *operation)
{
    QList<Record> messages;
    Record entries = takeList(body, "messages");
    // The list has been moved out, so the rest of the reply can be released before decryption
    // starts.
    body = Record();
    messages.reserve(qsizetype(entries.size()));
    for (Record &slot : entries) {
        // Each wire entry goes once read (a moved-from value is null): a long download
        // never holds both forms whole.
        const Record entry = std::move(slot);
        // The try block sits inside the loop, so each throw below drops one message and the loop
        // goes on with the next.
        try {
            if (!entry.is_object())
                throw VantiError(QStringLiteral("entry is not a JSON object"));
            const auto cipher = stringOf(entry, "content_cipher");
            const auto nonce = stringOf(entry, "nonce");
            const auto alg = stringOf(entry, "alg");
            // A chat without its cipher texts is still listed, but a message without them has no
            // content to show and is dropped.
            if (!cipher || !nonce || !alg)
                throw VantiError(QStringLiteral("entry without its cipher texts"));
            // What is stored as it comes must have the form the chat's rows take.
            if (!isKnownRole(memberOr(entry, "role", Record())))
                throw VantiError(QStringLiteral("unknown role"));
            if (!memberOr(entry, "timestamp", Record()).is_string())
                throw VantiError(QStringLiteral("timestamp is not a text"));
            const Record deleted = memberOr(entry, "is_deleted", 0);
            // Absent or null has become 0 by now, meaning not deleted; 2, true and "1" are
            // refused.
            if (!deleted.is_number_integer() || (deleted != Record(0) && deleted != Record(1)))
                throw VantiError(QStringLiteral("\"is_deleted\" is neither 0 nor 1"));
            // Decryption comes after the cheaper checks, so a malformed entry costs no cipher
            // work.
            const QString content = decrypt(*cipher, *nonce, *alg);
            Record m = Record::object();
            m["id"] = memberOr(entry, "id", Record());
            m["role"] = memberOr(entry, "role", Record());
            m["content"] = toStd(content);
            m["timestamp"] = memberOr(entry, "timestamp", Record());
            m["is_deleted"] = deleted;
            m["updated_at"] = memberOr(entry, "updated_at", Record());
            messages.append(std::move(m));
        } catch (const std::exception &e) {
            qCWarning(lcNet).noquote() << QStringLiteral("CloudSyncService.%1 - message left out:")
                                              .arg(QLatin1String(operation))
                                       << describeError(e);
        }
    }
    return messages;
}

QCoro::Task<QList<Record>> CloudSyncService::listChats()
{
    QList<Record> chats;
    if (!isConfigured())
        co_return chats;
    try {
        const QByteArray method = "GET";
        const QString path = QStringLiteral("/api/chats");
        const Record none;
        Reply reply = co_await send(method, path, none);
        if (reply.status != 200 || !reply.object)
            co_return chats;
        // If "chats" is not a list, takeList() throws outside the per-entry handling and the catch
        // below ends the whole listing as empty.
        chats = chatsOfReply(std::move(*reply.object), ownDecrypt());
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSyncService.listChats - Error:" << describeError(e);
        chats.clear();
    }
    co_return chats;
}

QCoro::Task<bool> CloudSyncService::checkChatExists(QString chatId)
{
    if (!isConfigured())
        co_return false;
    try {
        const QByteArray method = "GET";
        const QString path = QStringLiteral("/api/chats/check/") + pathSegment(chatId);
        const Record none;
        const Reply reply = co_await send(method, path, none);
        // The comparison is with the JSON value true, so 1 or "true" do not count. A failed
        // request also answers false, so callers cannot tell a missing chat from an unreachable
        // service.
        co_return reply.status == 200 && reply.object &&
            reply.object->value("exists", Record()) == Record(true);
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSyncService.checkChatExists - Error:" << describeError(e);
        co_return false;
    }
}

QCoro::Task<QList<Record>> CloudSyncService::downloadMessages(QString chatId)
{
    const QString path = QStringLiteral("/api/messages/") + pathSegment(chatId);
    // Left null on purpose of send(), which then adds no "since" parameter; an empty but non-null
    // text would add one.
    const QString noQuery;
    co_return co_await download("downloadMessages", path, noQuery);
}

QCoro::Task<QList<Record>> CloudSyncService::downloadUpdatedMessages(QString chatId, QString since)
{
    const QString path =
        QStringLiteral("/api/messages/") + pathSegment(chatId) + QStringLiteral("/updated");
    // A null text would leave the parameter out; the caller always means one.
    const QString query = since.isNull() ? QStringLiteral("") : since;
    co_return co_await download("downloadUpdatedMessages", path, query);
}

// Common body of both downloads, which differ in the path, the "since" value and the label for the
// log. operation is kept as a bare pointer across the co_await, so it must outlive the request, as
// the string literals passed here do.
QCoro::Task<QList<Record>> CloudSyncService::download(const char *operation, QString path,
                                                      QString since)
{
    QList<Record> messages;
    if (!isConfigured())
        co_return messages;
    try {
        const QByteArray method = "GET";
        const Record none;
        Reply reply = co_await send(method, path, none, since);
        if (reply.status != 200 || !reply.object)
            co_return messages;
        messages = messagesOfReply(std::move(*reply.object), ownDecrypt(), operation);
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << QStringLiteral("CloudSyncService.%1 - Error:")
                                          .arg(QLatin1String(operation))
                                   << describeError(e);
        messages.clear();
    }
    co_return messages;
}

} // namespace vanti
