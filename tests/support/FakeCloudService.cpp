/*
 * Plays the server side of chat sync for tests, through routes registered on `server`. The
 * constructor sets the fixed endpoints, while the per-chat and listing routes exist only after a
 * test asks for them. Replies go through answer(), which settles stalling, the key check and
 * misbehaviour at request time, so a test may change `misbehave` or `cloudKey` between requests.
 * Uploads are decrypted with `m_cipher` into the public lists, and downloads are sealed with the
 * same cipher, so both directions depend on `key`.
 */
#include "tests/support/FakeCloudService.h"

#include "core/backup/CloudSyncService.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"

namespace vanti::test {

// `key` is declared before `m_cipher`, so it is filled by the time the cipher is built from it.
// The handlers capture `this`, so the object must outlive its routes. The value returned by the
// loopback switch is kept for the destructor to put back.
FakeCloudService::FakeCloudService()
    : key(CloudCipher::randomBytes(CloudCipher::kKeyBytes)),
      m_cipher(std::make_unique<CloudCipher>(key)),
      m_admittedBefore(CloudSyncService::admitLoopbackHttpForTests(true))
{
    server.route("POST", "/api/chats/sync", [this](const RecordedRequest &request) {
        const auto body = json::tryParse(request.body);
        if (!body || !body->is_object())
            return answer(request, ScriptedReply::json("{\"error\":\"bad body\"}", 400));
        // The answer is settled before anything is recorded, so a 401 or a forced 503 (503 / 100
        // is 5) leaves no trace of the chat.
        const ScriptedReply reply = answer(request, ScriptedReply::json("{\"ok\":true}", 201));
        if (reply.status / 100 != 2)
            return reply;
        chats.insert(json::getString(*body, "id"));
        // A record that does not decrypt to JSON is still appended, as a null Record, so the list
        // keeps one entry per accepted upload.
        const auto record = json::tryParse(decrypt(*body, "data_cipher"));
        chatUploads.append(record ? *record : Record());
        return reply;
    });
    server.route("POST", "/api/messages/sync", [this](const RecordedRequest &request) {
        const auto body = json::tryParse(request.body);
        if (!body || !body->is_object() || !body->contains("messages"))
            return answer(request, ScriptedReply::json("{\"error\":\"bad body\"}", 400));
        // This first answer only probes for a refusal, with a placeholder body; a refused batch is
        // neither stored nor counted in `batchSizes`.
        if (const ScriptedReply refused = answer(request, ScriptedReply::json("{}"));
            refused.status / 100 != 2)
            return refused;
        QList<Record> batch;
        for (Record m : (*body)["messages"]) {
            m["content"] = toStd(decrypt(m));
            batch.append(m);
        }
        batchSizes.append(int(batch.size()));
        received.append(batch);
        if (onMessagesSync)
            onMessagesSync();
        // `confirm` changes only the number reported: if it returns 3 for a batch of 5, the client
        // reads 3 while `received` holds all 5. The reply is settled again afterwards, so a
        // callback that alters `misbehave` affects this very request.
        const int count = confirm ? confirm(batch) : int(batch.size());
        return answer(request, ScriptedReply::json(json::dumpUtf8(Record{{"syncedCount", count}})));
    });
    server.route("GET", "/api/me", [this](const RecordedRequest &request) {
        return answer(request, ScriptedReply::json(json::dumpUtf8(
                                   Record{{"id", userId}, {"email", "someone@example.com"}})));
    });
    server.route("DELETE", "/api/messages/clear-all", [this](const RecordedRequest &request) {
        const ScriptedReply reply = answer(request, ScriptedReply::json("{\"ok\":true}"), true);
        // A stalled answer keeps its 200, so the status alone would not stop the wipe; the stall
        // is tested separately.
        if (reply.status / 100 == 2 && !misbehave.stall) {
            ++clearAllCalls;
            received.clear();
            chats.clear();
        }
        return reply;
    });
}

FakeCloudService::~FakeCloudService()
{
    CloudSyncService::admitLoopbackHttpForTests(m_admittedBefore);
}

// The order matters: a stall comes before the key check, so even a wrong key hangs, and a missing
// key gives 401 whatever `misbehave` says. The overrides are independent, so status 500 alone
// keeps the endpoint's normal body.
ScriptedReply FakeCloudService::answer(const RecordedRequest &request, ScriptedReply normal,
                                       bool keyInHeader) const
{
    if (misbehave.stall) {
        // Long past any client's time-out; the timer goes with the server.
        normal.firstByteDelayMs = 600'000;
        return normal;
    }
    const bool authorised = keyInHeader
        ? request.header("X-Cloud-Key") == cloudKey.toUtf8()
        : request.header("Authorization") == "Bearer " + cloudKey.toUtf8();
    if (!authorised)
        return ScriptedReply::json("{\"error\":\"unauthorized\"}", 401);
    if (misbehave.status != 0)
        normal.status = misbehave.status;
    if (!misbehave.body.isEmpty())
        normal.body = misbehave.body;
    // The whole header list is replaced, so the JSON content type does not remain beside the new
    // one.
    if (!misbehave.contentType.isEmpty())
        normal.headers = {{"Content-Type", misbehave.contentType}};
    return normal;
}

void FakeCloudService::serve(const QByteArray &method, const QByteArray &path,
                             const ScriptedReply &reply)
{
    server.route(method, path, [this, reply](const RecordedRequest &request) {
        return answer(request, reply);
    });
}

void FakeCloudService::configure()
{
    PreferenceStore::instance().setStringLater(QStringLiteral("cloud_api_base_url"),
                                               server.baseUrl().toString());
    // The constant is stored, not the `cloudKey` member: a test that changes `cloudKey` gets a
    // client whose key is refused.
    store.entries.insert(QStringLiteral("cloud_key"), QString::fromLatin1(kCloudKey));
    store.entries.insert(QStringLiteral("e2ee_params"),
                         QStringLiteral("{\"alg\":\"AES-256-GCM\",\"saltDerivedFrom\":\"random\"}"));
    store.entries.insert(QStringLiteral("e2ee_key"), CloudCipher::encodeBase64(key));
}

void FakeCloudService::answerChecks(const QString &chatId)
{
    // `chats` is read when the request arrives, so a chat uploaded after this call is reported as
    // existing.
    server.route("GET", "/api/chats/check/" + chatId.toUtf8(), [this, chatId](const RecordedRequest &request) {
        return answer(request, ScriptedReply::json(json::dumpUtf8(Record{{"exists", chats.contains(chatId)}})));
    });
}

void FakeCloudService::serveMessages(const QString &chatId, const QList<Record> &entries)
{
    Record list = Record::array();
    for (const Record &e : entries)
        list.push_back(e);
    const QByteArray body = json::dumpUtf8(Record{{"messages", list}});
    const QByteArray path = "/api/messages/" + chatId.toUtf8();
    // Both paths get the same body, built once here; "/updated" does no filtering by time.
    serve("GET", path, ScriptedReply::json(body));
    serve("GET", path + "/updated", ScriptedReply::json(body));
}

// The parameter hides the `chats` member: listing a chat here does not make answerChecks() report
// it as existing.
void FakeCloudService::serveChatList(const QList<Record> &chats)
{
    Record list = Record::array();
    for (const Record &chat : chats) {
        Record entry = Record::object();
        for (const char *key : {"id", "title"})
            if (chat.contains(key))
                entry[key] = chat[key];
        entry["updatedAt"] = "2024-03-01T10:00:00.000Z";
        entry["createdAt"] = "2024-03-01T09:00:00.000Z";
        if (chat.contains("record")) {
            const EncryptedData sealed = m_cipher->encrypt(json::dumpQ(chat["record"]));
            entry["dataCipher"] = toStd(sealed.cipher);
            entry["nonce"] = toStd(sealed.nonce);
            entry["alg"] = toStd(sealed.alg);
        }
        // Applied last so that it wins over the fields built above: a "wire" of {"updatedAt": 5}
        // turns the date into a number.
        if (const auto wire = chat.find("wire"); wire != chat.end() && wire->is_object())
            for (auto it = wire->begin(); it != wire->end(); ++it)
                entry[it.key()] = it.value();
        list.push_back(std::move(entry));
    }
    serve("GET", "/api/chats", ScriptedReply::json(json::dumpUtf8(Record{{"chats", list}})));
}

Record FakeCloudService::sealedEntry(const QString &id, const QString &role, const QString &content,
                                     const QString &timestamp, int isDeleted) const
{
    const EncryptedData sealed = m_cipher->encrypt(content);
    Record e = Record::object();
    e["id"] = toStd(id);
    e["role"] = toStd(role);
    e["content_cipher"] = toStd(sealed.cipher);
    e["nonce"] = toStd(sealed.nonce);
    e["alg"] = toStd(sealed.alg);
    e["timestamp"] = toStd(timestamp);
    e["is_deleted"] = isDeleted;
    e["updated_at"] = toStd(timestamp);
    return e;
}

// A failed decryption becomes a marker text instead of an exception leaving the route handler, so
// a test sees it as the message's content.
QString FakeCloudService::decrypt(const Record &sealed, const char *cipherKey) const
{
    try {
        return m_cipher->decrypt(json::getString(sealed, cipherKey), json::getString(sealed, "nonce"),
                                 json::getString(sealed, "alg"));
    } catch (const std::exception &) {
        return QStringLiteral("<undecryptable>");
    }
}

} // namespace vanti::test
