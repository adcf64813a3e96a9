#pragma once

#include "tests/support/LoopbackServer.h"
#include "tests/support/MemorySecureStore.h"

#include "core/backup/CloudCipher.h"
#include "core/platform/Json.h"

#include <QList>
#include <QSet>
#include <functional>
#include <memory>

namespace vanti::test {

// The cloud chat-sync service on the loopback server, for the sync client and the Sync tab:
// it holds the test's E2EE key, decrypts what it is sent and keeps it, confirms stored
// messages (all of them unless told otherwise), answers chat checks and serves downloads of
// the chats it was given. configure() points the preference and a memory secure store at it.
class FakeCloudService
{
public:
    static constexpr const char *kCloudKey = "test-cloud-key";

    FakeCloudService();
    ~FakeCloudService();

    LoopbackServer server;
    MemorySecureStore store;
    QByteArray key;          // 32 bytes
    QSet<QString> chats;     // chats the service holds (metadata uploads add theirs)
    QList<Record> received;  // every uploaded message, decrypted ("content" beside the cipher)
    QList<int> batchSizes;   // messages per message-sync request
    QList<Record> chatUploads; // decrypted chat records of metadata uploads
    // How many of a batch the service says it stored; all of them by default.
    std::function<int(const QList<Record> &batch)> confirm;
    // Called while a message-sync request is being answered (to disturb the client).
    std::function<void()> onMessagesSync;

    // Writes "cloud_api_base_url", "cloud_key", "e2ee_params" and "e2ee_key".
    void configure();
    // Answers "/api/chats/check/<id>" from `chats`.
    void answerChecks(const QString &chatId);
    // Serves these entries (download form on the wire) for the chat's downloads.
    void serveMessages(const QString &chatId, const QList<Record> &entries);
    // Serves "/api/chats": each of `chats` {"id", "title", "record"} on the wire, the record
    // encrypted under the service's key; an entry without "record" carries no cipher text.
    void serveChatList(const QList<Record> &chats);
    // One downloadable entry with its content encrypted under the service's key.
    Record sealedEntry(const QString &id, const QString &role, const QString &content,
                       const QString &timestamp, int isDeleted = 0) const;
    QString decrypt(const Record &sealed, const char *cipherKey = "content_cipher") const;

private:
    std::unique_ptr<CloudCipher> m_cipher;
};

} // namespace vanti::test
