#pragma once

#include "core/backup/CloudCipher.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class HttpClient;
struct HttpRequest;
class SecureStore;

// The client of the cloud chat-sync service. Chat records and message texts leave the machine
// only encrypted (AES-256-GCM, CloudCipher) under the key of the E2EE set-up; the service never
// sees the key. Each caller makes its own object, awaits init(), checks isConfigured() and then
// runs its operations; no operation throws: each answers its neutral value (false, 0, an
// empty list) on any failure, logged with the operation's name but never with the CloudKey,
// the key or any message text.
class CloudSyncService
{
public:
    // Called with the path and body (null for a GET) of every request, just before it is sent.
    using RequestLogger = std::function<void(const QString &path, const Record &body)>;

    // The default of both time-outs below.
    static constexpr int kTimeoutMs = 30'000;

    explicit CloudSyncService(SecureStore &store, RequestLogger logger = {});
    ~CloudSyncService();
    CloudSyncService(const CloudSyncService &) = delete;
    CloudSyncService &operator=(const CloudSyncService &) = delete;

    // Reads the base URL (preference "cloud_api_base_url", no built-in default), the CloudKey
    // ("cloud_key"), the E2EE parameters ("e2ee_params", a JSON object) and the key
    // ("e2ee_key", base64) from the secure store. Missing values are no error. Throws only
    // when the secure store fails, the parameters are not a JSON object or the key is not
    // base64 of 32 bytes. A base URL that is not https (see admitLoopbackHttpForTests) leaves
    // the client unconfigured.
    QCoro::Task<void> init();
    // An HTTP client (an admissible base URL and a CloudKey), the E2EE parameters and a cipher.
    bool isConfigured() const;

    RequestLogger requestLogger;
    // How long a connection may take to be made, and the longest wait for the next part of a
    // reply; init() builds the HTTP client with them.
    int connectTimeoutMs = kTimeoutMs;
    int receiveTimeoutMs = kTimeoutMs;

    // The bearer key goes with every request, so only an https base URL counts as configured.
    // Tests switch this on to admit plain http to 127.0.0.1 and [::1], where their services
    // listen; answers the setting it replaces.
    static bool admitLoopbackHttpForTests(bool admit);
    // Whether init() accepts this base URL.
    static bool isAdmissibleBaseUrl(const QString &baseUrl);

    // Throws VantiError "E2EE not configured" without the cipher or the parameters.
    EncryptedData encryptData(const QString &text) const;
    // Throws "E2EE not configured" without the cipher, and what CloudCipher::decrypt throws.
    QString decryptData(const QString &cipher, const QString &nonce, const QString &alg) const;

    // POST "/api/chats/sync": the record without "messages", encrypted, with its title in
    // clear ("New Chat" when absent). True on status 200 or 201.
    QCoro::Task<bool> syncChatMetadata(Record chat);
    // POST "/api/messages/sync", all messages in one request, contents encrypted; sender and
    // sender avatar stay local. The service's "syncedCount", 0 on any failure.
    QCoro::Task<int> syncMessages(QString chatId, QList<Record> messages);
    // GET "/api/chats": {"id", "title", "updatedAt", "createdAt", "record"} per chat; an
    // entry that cannot be read or decrypted, or whose record names another chat id, is left
    // out.
    QCoro::Task<QList<Record>> listChats();
    // GET "/api/chats/check/<id>": true only for a JSON object whose "exists" is true.
    QCoro::Task<bool> checkChatExists(QString chatId);
    // GET "/api/messages/<id>": {"id", "role", "content", "timestamp", "is_deleted",
    // "updated_at"} per message, decrypted; entries that cannot be decrypted, or whose role is
    // not "user", "assistant" or "system", whose timestamp is not a text or whose "is_deleted"
    // is not 0 or 1, are dropped.
    QCoro::Task<QList<Record>> downloadMessages(QString chatId);
    // GET "/api/messages/<id>/updated?since=<since>", the same form.
    QCoro::Task<QList<Record>> downloadUpdatedMessages(QString chatId, QString since);

    // The upload form of one local message (tests and benchmarks see what is sent).
    Record cloudMessage(const QString &chatId, const Record &message) const;

    // How the readers below open an encrypted text: decryptData, or a cipher of its own.
    using Decrypt =
        std::function<QString(const QString &cipher, const QString &nonce, const QString &alg)>;
    // The chats of a reply body of "/api/chats" as listChats answers them.
    static QList<Record> chatsOfReply(Record body, const Decrypt &decrypt);
    // The messages of a reply body of "/api/messages/..." as downloadMessages answers them;
    // `operation` names the caller in the log.
    static QList<Record> messagesOfReply(Record body, const Decrypt &decrypt,
                                         const char *operation);

private:
    struct Reply
    {
        int status = 0;
        std::optional<Record> object; // the body when it is a JSON object of a JSON type
    };
    // Sends one request (the logger first); throws for transport errors and statuses outside
    // 200-299.
    QCoro::Task<Reply> send(QByteArray method, QString path, Record body, QString since = {});
    QCoro::Task<QList<Record>> download(const char *operation, QString path, QString since);
    QString urlFor(const QString &path) const;
    Decrypt ownDecrypt() const;
    static QString pathSegment(const QString &chatId);

    SecureStore &m_store;
    std::shared_ptr<HttpClient> m_http;
    std::optional<QString> m_baseUrl;
    std::optional<Record> m_params;
    std::unique_ptr<CloudCipher> m_cipher;
};

} // namespace vanti
