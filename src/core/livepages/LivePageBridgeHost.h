#pragma once

#include "core/livepages/LivePageConfig.h"
#include "core/livepages/LivePageJsError.h"
#include "core/net/CheckedRequest.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>

namespace vanti {

class ChatService;
class HttpClient;
class StorageService;

struct LivePageBridgeOptions
{
    // How "vanti_fetch" resolves names and which addresses it refuses; tests replace it.
    CheckedRequest::Network network = CheckedRequest::systemNetwork();
};

// The host half of the page bridge: the named handlers a live page's script calls, answered
// with the overlay's chat id and API config. The page is untrusted (imported, or written by a
// model): every handler checks its arguments, and none reaches a file, a key, another chat or
// an address on this machine or the local network. Replies and error texts never carry the
// API config's keys or addresses.
class LivePageBridgeHost
{
public:
    // What the handlers change in the overlay.
    struct Hooks
    {
        // A script error the page reported.
        std::function<void(const LivePageJsError &)> appendError;
        // Show another page (record and its data) in the same view.
        std::function<void(const LivePageConfig &page, const Record &data)> switchPage;
    };

    using Options = LivePageBridgeOptions;

    // The outcome of one call. `value` null with `ok` means "nothing" (a failed fetch, a
    // missing key); `dropped`: the host was closed meanwhile, nothing is to be answered.
    struct Reply
    {
        bool ok = true;
        Record value;
        QString error;
        bool dropped = false;
    };

    static constexpr int maxCallsInFlight = 8;
    static constexpr int maxErrors = 1000;
    static constexpr int maxKeyLength = 256;
    static constexpr qint64 maxValueBytes = 1024 * 1024;
    // What a chat's pages may keep in its key-value store, all categories together (their
    // names, keys and values, in UTF-8 bytes), as a browser limits a site's local storage.
    static constexpr qint64 maxStoreBytes = 10 * 1024 * 1024;
    static constexpr int maxMessages = 200;
    static constexpr qint64 maxMessageBytes = 1024 * 1024;
    static constexpr qint64 maxFetchBodyBytes = 10 * 1024 * 1024;
    static constexpr int maxFetchTimeoutSeconds = 120;

    LivePageBridgeHost(QString chatId, Record apiConfig, Hooks hooks, Options options = {});
    ~LivePageBridgeHost();
    LivePageBridgeHost(const LivePageBridgeHost &) = delete;
    LivePageBridgeHost &operator=(const LivePageBridgeHost &) = delete;

    // The page bridge script: two script elements, put into the page by the injector.
    static QString script();
    // The name the host object is registered under on the page's channel.
    static QString channelObjectName();

    // Runs the handler `name` with the arguments (a JSON array, in the order the page passed
    // them). Never throws.
    QCoro::Task<Reply> handle(QString name, Record arguments);
    // The same from the texts the page's channel carries; the answer is the JSON text
    // {"ok": true, "value": ...} or {"ok": false, "error": "..."}, empty when dropped.
    QCoro::Task<QString> handleText(QString name, QString argumentsJson);

    // Cancels the requests under way; every reply after this is dropped.
    void close();
    bool isClosed() const { return *m_closed; }

    int errorCount() const { return m_errorCount; }
    int callsInFlight() const { return m_inFlight; }

private:
    QCoro::Task<Record> dispatch(const QString &name, const Record &arguments);
    QCoro::Task<Record> jsError(const Record &arguments);
    QCoro::Task<Record> kvGet(const Record &arguments);
    QCoro::Task<Record> kvSet(const Record &arguments);
    QCoro::Task<Record> kvDelete(const Record &arguments);
    QCoro::Task<Record> kvList(const Record &arguments);
    QCoro::Task<Record> aiChat(const Record &arguments);
    QCoro::Task<Record> aiImage(const Record &arguments);
    QCoro::Task<Record> aiAudio(const Record &arguments);
    QCoro::Task<Record> fetch(const Record &arguments);
    QCoro::Task<Record> go(const Record &arguments);
    bool isPreview() const;
    // The text with the API config's keys and addresses masked.
    QString masked(const QString &text) const;

    struct MemoryEntry
    {
        QString value;
        QString createdAt;
        QString updatedAt;
        qint64 bytes = 0; // of category, key and value, toward the store's cap
    };

    QString m_chatId;
    Record m_apiConfig;
    Hooks m_hooks;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<CheckedRequest> m_fetch;
    std::unique_ptr<ChatService> m_chat;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
    // The editor's preview has no chat: its entries live here, for this overlay only.
    QMap<QString, QMap<QString, MemoryEntry>> m_memory;
    qint64 m_memoryBytes = 0; // of all entries in m_memory
    int m_inFlight = 0;
    int m_errorCount = 0;
    bool m_errorsDropped = false;
};

} // namespace vanti
