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
// Every endpoint wants the bearer CloudKey (401 otherwise), "/api/messages/clear-all" wants it
// as "X-Cloud-Key". While it lives, the sync client admits plain http to the loopback address.
class FakeCloudService
{
public:
    static constexpr const char *kCloudKey = "test-cloud-key";

    // A service that misbehaves: applied to every answer while set.
    struct Misbehaviour
    {
        int status = 0;         // this status instead of the endpoint's own (0: its own)
        QByteArray body;        // this body instead of the endpoint's (not empty: replaces)
        QByteArray contentType; // this content type instead of JSON (not empty: replaces)
        bool stall = false;     // nothing is answered within any test's time
    };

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
    Misbehaviour misbehave;
    QString cloudKey = QString::fromLatin1(kCloudKey); // the key the service accepts
    Record userId = 42;      // "id" of the GET "/api/me" answer
    int clearAllCalls = 0;   // accepted DELETE "/api/messages/clear-all" requests

    // Writes "cloud_api_base_url", "cloud_key", "e2ee_params" and "e2ee_key".
    void configure();
    // Answers "/api/chats/check/<id>" from `chats`.
    void answerChecks(const QString &chatId);
    // Serves these entries (download form on the wire) for the chat's downloads.
    void serveMessages(const QString &chatId, const QList<Record> &entries);
    // Serves "/api/chats": each of `chats` {"id", "title", "record"} on the wire, the record
    // encrypted under the service's key; an entry without "record" carries no cipher text.
    // The members of a chat's "wire" object are put over its entry as they stand (odd types,
    // a swapped cipher).
    void serveChatList(const QList<Record> &chats);
    // One downloadable entry with its content encrypted under the service's key.
    Record sealedEntry(const QString &id, const QString &role, const QString &content,
                       const QString &timestamp, int isDeleted = 0) const;
    QString decrypt(const Record &sealed, const char *cipherKey = "content_cipher") const;

private:
    // The endpoint's answer as the service gives it: refused without the key, misbehaving
    // when told to.
    ScriptedReply answer(const RecordedRequest &request, ScriptedReply normal,
                         bool keyInHeader = false) const;
    void serve(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply);

    std::unique_ptr<CloudCipher> m_cipher;
    bool m_admittedBefore = false;
};

} // namespace vanti::test

// Rows of data-driven tests carry misbehaviours.
Q_DECLARE_METATYPE(vanti::test::FakeCloudService::Misbehaviour)
