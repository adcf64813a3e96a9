/*
 * Runs CloudSyncService against a fake cloud server and looks at both ends: the values its
 * operations return and the requests the server received. The usual path is to let
 * FakeCloudService fill the settings, change what the test is about, create a client whose init()
 * reads those settings, and then call the operations. The rules covered are that contents leave
 * encrypted, that wrong, late or foreign answers end in neutral values such as false, 0 or an
 * empty list, and that without complete settings no request goes out. PreferenceStore is
 * process-wide, so the globals are reset after each test.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TestMain.h"

#include "core/backup/CloudSyncService.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

using namespace vanti;
using vanti::test::FakeCloudService;
using vanti::test::ScriptedReply;


namespace {

std::unique_ptr<CloudSyncService> readyClient(FakeCloudService &cloud,
                                              CloudSyncService::RequestLogger logger = {})
{
    // init() has finished when the client is returned, so settings must be in place before the
    // call. The client works on cloud.store; a test therefore declares the cloud first, so that it
    // is destroyed last.
    auto client = std::make_unique<CloudSyncService>(cloud.store, std::move(logger));
    test::wait(client->init());
    return client;
}

Record localMessage(const QString &id, const QString &content)
{
    // For id "5" the uuid is "u-5", which lets the upload test tell the two apart. The sender
    // fields are local data that must not show up in an upload.
    return Record{{"id", toStd(id)}, {"uuid", toStd(QStringLiteral("u-") + id)}, {"role", "user"},
                  {"content", toStd(content)}, {"timestamp", "2024-05-01T10:00:00.000"},
                  {"is_deleted", 0}, {"sender", "Alice"}, {"sender_avatar", "rel://a.png"}};
}

} // namespace

class TestCloudSyncService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void notConfiguredSendsNothing_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("base URL") << QStringLiteral("cloud_api_base_url");
        QTest::newRow("CloudKey") << QStringLiteral("cloud_key");
        QTest::newRow("params") << QStringLiteral("e2ee_params");
        QTest::newRow("key") << QStringLiteral("e2ee_key");
    }
    void notConfiguredSendsNothing()
    {
        QFETCH(QString, missing);
        FakeCloudService cloud;
        cloud.configure();
        // The address lives in PreferenceStore, the other three entries in the key store. Removing
        // the name from both places lets one column serve all four rows. It has to happen before
        // the client starts.
        cloud.store.entries.remove(missing);
        PreferenceStore::instance().removeLater(missing);
        auto client = readyClient(cloud);
        QVERIFY(!client->isConfigured());
        QVERIFY(!test::wait(client->syncChatMetadata(Record{{"id", "c"}})));
        QCOMPARE(test::wait(client->syncMessages("c", {localMessage("1", "x")})), 0);
        QVERIFY(!test::wait(client->checkChatExists("c")));
        QVERIFY(test::wait(client->downloadMessages("c")).isEmpty());
        QVERIFY(test::wait(client->downloadUpdatedMessages("c", "2020")).isEmpty());
        QVERIFY(test::wait(client->listChats()).isEmpty());
        // The neutral results above could also come from failed requests; the count of 0 shows
        // that none was made.
        QCOMPARE(cloud.server.requests().size(), 0);
    }

    void initRefusesDamagedEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("value");
        QTest::newRow("params not an object") << QStringLiteral("e2ee_params") << QStringLiteral("[1]");
        QTest::newRow("key not base64") << QStringLiteral("e2ee_key") << QStringLiteral("%%%");
        // Valid base64, but for 3 bytes, where a key has CloudCipher::kKeyBytes.
        QTest::newRow("key too short") << QStringLiteral("e2ee_key") << QStringLiteral("AAAA");
    }
    void initRefusesDamagedEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, value);
        FakeCloudService cloud;
        cloud.configure();
        cloud.store.entries.insert(entry, value);
        CloudSyncService client(cloud.store);
        // A damaged entry throws, unlike a missing one, which leaves the client unconfigured
        // without an exception. That is why init() runs inside the macro and not through
        // readyClient().
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(client.init()));
    }

    void messageUploadForm()
    {
        FakeCloudService cloud;
        cloud.configure();
        QList<std::pair<QString, Record>> logged;
        // -1 stands for a logger that was not called, which 0, the expected count, could not
        // express.
        qsizetype receivedWhenLogged = -1;
        // The callback writes to logged and receivedWhenLogged, which are declared before the
        // client and so outlive it.
        auto client = readyClient(cloud, [&](const QString &path, const Record &body) {
            logged.append({path, body});
            receivedWhenLogged = cloud.server.requests().size();
        });
        // Without a uuid the message's own id has to go out, and a missing is_deleted has to
        // become 0.
        Record noUuid = localMessage("7", "second");
        noUuid.erase("uuid");
        noUuid.erase("is_deleted");
        Record deleted = localMessage("8", "gone");
        deleted["is_deleted"] = 1;
        QCOMPARE(test::wait(client->syncMessages("chat-1", {localMessage("5", "first"), noUuid, deleted})), 3);

        const auto request = cloud.server.lastRequest();
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer test-cloud-key"));
        QVERIFY(request.header("Content-Type").startsWith("application/json"));
        const Record sent = *json::tryParse(request.body);
        const Record &first = sent["messages"][0];
        QStringList keys;
        for (auto it = first.begin(); it != first.end(); ++it)
            keys << toQ(it.key());
        // An exact list in the order of sending: content, sender or another local member would
        // make it longer. In place of the text go content_cipher, nonce and alg.
        QCOMPARE(keys, (QStringList{"id", "chat_id", "role", "timestamp", "version", "content_cipher",
                                    "nonce", "alg", "is_deleted"}));
        QCOMPARE(first["id"], Record("u-5"));
        QCOMPARE(first["chat_id"], Record("chat-1"));
        QCOMPARE(first["version"], Record(1));
        QCOMPARE(sent["messages"][1]["id"], Record("7"));
        QCOMPARE(sent["messages"][1]["is_deleted"], Record(0));
        QCOMPARE(sent["messages"][2]["is_deleted"], Record(1));
        // The service reads the texts with the key; nothing else of them travels.
        QCOMPARE(json::getString(cloud.received[0], "content"), QStringLiteral("first"));
        QCOMPARE(json::getString(cloud.received[2], "content"), QStringLiteral("gone"));
        QVERIFY(!request.body.contains("first"));
        QVERIFY(!request.body.contains("Alice"));
        QVERIFY(!request.body.contains("a.png"));
        QCOMPARE(logged.size(), 1);
        // Logged before it went out: the service had not seen it yet.
        QCOMPARE(receivedWhenLogged, 0);
        QCOMPARE(cloud.server.requests().size(), 1);
        QCOMPARE(logged[0].first, QStringLiteral("/api/messages/sync"));
        // The logger gets the very body that is sent, so it sees encrypted contents and not the
        // text.
        QCOMPARE(logged[0].second, sent);
    }

    void chatMetadata()
    {
        FakeCloudService cloud;
        cloud.configure();
        auto client = readyClient(cloud);
        // The upload leaves out the messages list, keeps the unknown member x, and sends "New
        // Chat" for the missing title.
        const Record chat{{"id", "chat-9"}, {"messages", Record::array({1, 2})}, {"x", 5}};
        QVERIFY(test::wait(client->syncChatMetadata(chat)));
        const Record sent = *json::tryParse(cloud.server.lastRequest().body);
        QCOMPARE(sent["title"], Record("New Chat"));
        QCOMPARE(cloud.chatUploads.last(), (Record{{"id", "chat-9"}, {"x", 5}}));
    }

    void statusAndShape_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("chatOk");
        QTest::addColumn<int>("synced");
        QTest::addColumn<bool>("exists");
        QTest::newRow("200 object") << ScriptedReply::json("{\"syncedCount\":2,\"exists\":true}") << true << 2 << true;
        // The same good body with 201: the chat upload goes by the success status, while the other
        // two operations accept the body with 200 but not with 201.
        QTest::newRow("201 object") << ScriptedReply::json("{\"syncedCount\":2,\"exists\":true}", 201) << true << 0 << false;
        QTest::newRow("200 list") << ScriptedReply::json("[1,2]") << true << 0 << false;
        // The body would parse, but it is not labelled as JSON, so its count is ignored.
        QTest::newRow("200 text") << ScriptedReply::text("{\"syncedCount\":2}") << true << 0 << false;
        // Neither "2" nor 1 is converted: the count has to be a number and exists a real boolean.
        QTest::newRow("exists not true") << ScriptedReply::json("{\"syncedCount\":\"2\",\"exists\":1}") << true << 0 << false;
        QTest::newRow("500") << ScriptedReply::json("{\"syncedCount\":2,\"exists\":true}", 500) << false << 0 << false;
        // The connection breaks off before a reply, so there is not even a status to go by.
        QTest::newRow("dropped") << [] { ScriptedReply r; r.dropBeforeReply = true; return r; }() << false << 0 << false;
    }
    void statusAndShape()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, chatOk);
        QFETCH(int, synced);
        QFETCH(bool, exists);
        FakeCloudService cloud;
        cloud.configure();
        // A server of its own: the fake service's routes would answer first.
        test::LoopbackServer server;
        server.route("POST", "/api/chats/sync", reply);
        server.route("POST", "/api/messages/sync", reply);
        server.route("GET", "/api/chats/check/c1", reply);
        // Replaces the address that configure() stored, and must precede readyClient(). The key
        // store still comes from the fake service, while the requests go to the local server.
        PreferenceStore::instance().setStringLater("cloud_api_base_url", server.baseUrl().toString());
        auto direct = readyClient(cloud);
        QCOMPARE(test::wait(direct->syncChatMetadata(Record{{"id", "c1"}})), chatOk);
        QCOMPARE(test::wait(direct->syncMessages("c1", {localMessage("1", "x")})), synced);
        QCOMPARE(test::wait(direct->checkChatExists("c1")), exists);
    }

    void downloadsDropWhatCannotBeRead()
    {
        FakeCloudService cloud;
        cloud.configure();
        // Of the six entries served, two survive: m1, and m2, whose missing is_deleted is read as
        // 0. The other four cannot be opened or are not objects, and each is dropped without
        // spoiling the rest of the list.
        Record noDeleted = cloud.sealedEntry("m2", "assistant", "two", "2024-01-01T00:00:02.000");
        noDeleted.erase("is_deleted");
        Record numberNonce = cloud.sealedEntry("m3", "user", "three", "2024-01-01T00:00:03.000");
        numberNonce["nonce"] = 12;
        Record otherKey = cloud.sealedEntry("m4", "user", "four", "2024-01-01T00:00:04.000");
        // Sealed under another key, so the tag check fails although each member has the right
        // type.
        otherKey["content_cipher"] = toStd(CloudCipher(QByteArray(32, 'z')).encrypt("four").cipher);
        Record badAlg = cloud.sealedEntry("m5", "user", "five", "2024-01-01T00:00:05.000");
        badAlg["alg"] = "AES-128-GCM";
        cloud.serveMessages("chat-d", {cloud.sealedEntry("m1", "user", "one", "2024-01-01T00:00:01.000", 1),
                                       noDeleted, numberNonce, otherKey, badAlg, Record("not an object")});
        auto client = readyClient(cloud);
        const QList<Record> all = test::wait(client->downloadMessages("chat-d"));
        QCOMPARE(all.size(), 2);
        // The rows take the local names: content holds the opened text, and the cipher, nonce and
        // alg members are gone. The member updated_at is filled as well.
        QCOMPARE(all[0], (Record{{"id", "m1"}, {"role", "user"}, {"content", "one"},
                                 {"timestamp", "2024-01-01T00:00:01.000"}, {"is_deleted", 1},
                                 {"updated_at", "2024-01-01T00:00:01.000"}}));
        QCOMPARE(all[1]["is_deleted"], Record(0));
        QCOMPARE(all[1]["content"], Record("two"));
    }

    void updatedSinceQuery()
    {
        FakeCloudService cloud;
        cloud.configure();
        cloud.serveMessages("chat-u", {cloud.sealedEntry("m1", "user", "one", "2024-01-01T00:00:01.000")});
        auto client = readyClient(cloud);
        QCOMPARE(test::wait(client->downloadUpdatedMessages("chat-u", "2024-01-01T00:00:00+08:00")).size(), 1);
        const auto request = cloud.server.lastRequest();
        QCOMPARE(request.path, QByteArray("/api/messages/chat-u/updated"));
        // A raw + in a query is commonly read as a blank, which would ruin the time zone offset;
        // it has to go out as %2B, and the colons as %3A.
        QCOMPARE(request.target, QByteArray("/api/messages/chat-u/updated?since=2024-01-01T00%3A00%3A00%2B08%3A00"));
    }

    void trailingSlashGivesSameAddress()
    {
        FakeCloudService cloud;
        cloud.configure();
        cloud.answerChecks("c");
        cloud.chats.insert("c");
        // With the slash kept, joining the address and "/api/chats/check/c" would give a double
        // slash and miss the route.
        PreferenceStore::instance().setStringLater("cloud_api_base_url", cloud.server.baseUrl().toString() + "/");
        QVERIFY(test::wait(readyClient(cloud)->checkChatExists("c")));
        QCOMPARE(cloud.server.lastRequest().target, QByteArray("/api/chats/check/c"));
    }

    void chatIdStaysOneSegment()
    {
        FakeCloudService cloud;
        cloud.configure();
        auto client = readyClient(cloud);
        // Unescaped, this id would climb out of /check/ and add a query. The slash becomes %2F, ?
        // becomes %3F and = becomes %3D, so the server sees one path segment.
        QVERIFY(!test::wait(client->checkChatExists("../chats?x=1")));
        QCOMPARE(cloud.server.lastRequest().path, QByteArray("/api/chats/check/..%2Fchats%3Fx%3D1"));
    }

    // The bearer key goes with every request: only https, or plain http to the loopback
    // address while tests admit it.
    void baseUrlScheme_data()
    {
        QTest::addColumn<QString>("baseUrl"); // %1: the fake service's port
        QTest::addColumn<bool>("admitLoopback");
        QTest::addColumn<bool>("configured");
        QTest::newRow("loopback admitted") << QStringLiteral("http://127.0.0.1:%1") << true << true;
        QTest::newRow("loopback not admitted") << QStringLiteral("http://127.0.0.1:%1") << false << false;
        QTest::newRow("loopback v6 admitted") << QStringLiteral("http://[::1]:%1") << true << true;
        QTest::newRow("http elsewhere") << QStringLiteral("http://cloud.example.com:%1") << true << false;
        // A name is not a loopback address: what localhost resolves to depends on the machine, so
        // the permission does not reach it.
        QTest::newRow("http by name") << QStringLiteral("http://localhost:%1") << true << false;
        // The scheme is compared without regard to case, and https needs no permission.
        QTest::newRow("HTTPS") << QStringLiteral("HTTPS://cloud.example.com:%1") << false << true;
        QTest::newRow("no scheme") << QStringLiteral("cloud.example.com") << false << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1:%1") << true << false;
        QTest::newRow("empty") << QStringLiteral("") << true << false;
    }
    void baseUrlScheme()
    {
        QFETCH(QString, baseUrl);
        QFETCH(bool, admitLoopback);
        QFETCH(bool, configured);
        FakeCloudService cloud;
        cloud.configure();
        cloud.answerChecks("c");
        CloudSyncService::admitLoopbackHttpForTests(admitLoopback);
        // Written after configure(), so the row's address replaces the stored one before the
        // client reads it. arg() is skipped where there is no %1, since Qt warns about a missing
        // place marker.
        PreferenceStore::instance().setStringLater("cloud_api_base_url",
                                                   baseUrl.contains("%1") ? baseUrl.arg(cloud.server.port()) : baseUrl);
        auto client = readyClient(cloud);
        QCOMPARE(client->isConfigured(), configured);
        if (!configured) {
            QVERIFY(!test::wait(client->checkChatExists("c")));
            QVERIFY(test::wait(client->listChats()).isEmpty());
            QCOMPARE(cloud.server.requests().size(), 0);
        } else if (baseUrl.contains("127.0.0.1")) {
            // (The test server listens on IPv4 only.)
            test::wait(client->checkChatExists("c"));
            QCOMPARE(cloud.server.requests().size(), 1);
        }
    }

    // The server must not pass one chat's record off as another's.
    void listLeavesOutRelabelledRecords()
    {
        FakeCloudService cloud;
        cloud.configure();
        // Entry b is dropped because its record says "a", and d because 7 is not "d". The number
        // 42 matches the text "42", and c passes because a record without an id makes no competing
        // claim.
        cloud.serveChatList({Record{{"id", "a"}, {"title", "A"}, {"record", Record{{"id", "a"}, {"x", 1}}}},
                             Record{{"id", "b"}, {"title", "B"}, {"record", Record{{"id", "a"}, {"x", 2}}}},
                             Record{{"id", 42}, {"record", Record{{"id", "42"}}}},
                             Record{{"id", "c"}, {"record", Record{{"x", 3}}}},
                             Record{{"id", "d"}, {"record", Record{{"id", 7}}}},
                             Record{{"id", "e"}, {"wire", Record{{"updatedAt", 5}, {"createdAt", nullptr}}}}});
        const QList<Record> list = test::wait(readyClient(cloud)->listChats());
        QStringList ids;
        for (const Record &chat : list)
            ids << json::getString(chat, "id");
        QCOMPARE(ids, (QStringList{"a", "42", "c", "e"}));
        QCOMPARE(list[0]["record"], (Record{{"id", "a"}, {"x", 1}}));
        // The number 5 arrives as text, while a null date stays null instead of becoming an empty
        // text.
        QCOMPARE(list[3]["updatedAt"], Record("5"));
        QCOMPARE(list[3]["createdAt"], Record());
    }

    // Downloaded rows are stored as they come: only the forms a chat's rows take pass.
    void downloadsKeepOnlyRowForms_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value"); // JSON; empty: the member is removed
        QTest::addColumn<bool>("kept");
        // QByteArray is spelled out because Qt Test stores a bare literal as a QString, which
        // would not match the column's type.
        QTest::newRow("role system") << "role" << QByteArray("\"system\"") << true;
        QTest::newRow("role assistant") << "role" << QByteArray("\"assistant\"") << true;
        QTest::newRow("role tool") << "role" << QByteArray("\"tool\"") << false;
        // Near misses: the role is compared as a whole and with its case, so a prefix match would
        // be too lax.
        QTest::newRow("role system2") << "role" << QByteArray("\"system2\"") << false;
        QTest::newRow("role User") << "role" << QByteArray("\"User\"") << false;
        QTest::newRow("role absent") << "role" << QByteArray() << false;
        QTest::newRow("role number") << "role" << QByteArray("1") << false;
        QTest::newRow("timestamp number") << "timestamp" << QByteArray("1714557600000") << false;
        QTest::newRow("timestamp absent") << "timestamp" << QByteArray() << false;
        QTest::newRow("deleted 1") << "is_deleted" << QByteArray("1") << true;
        // Absence is allowed and read as 0. A value that is present has to be the integer 0 or 1,
        // so the text "1", true and 1.0 are refused.
        QTest::newRow("deleted absent") << "is_deleted" << QByteArray() << true;
        QTest::newRow("deleted 2") << "is_deleted" << QByteArray("2") << false;
        QTest::newRow("deleted \"1\"") << "is_deleted" << QByteArray("\"1\"") << false;
        QTest::newRow("deleted true") << "is_deleted" << QByteArray("true") << false;
        QTest::newRow("deleted 1.0") << "is_deleted" << QByteArray("1.0") << false;
        QTest::newRow("deleted -1") << "is_deleted" << QByteArray("-1") << false;
    }
    void downloadsKeepOnlyRowForms()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(bool, kept);
        FakeCloudService cloud;
        cloud.configure();
        // The odd entry sits between two good ones, so a refusal that ended the loop early would
        // lose m3 and be noticed.
        Record odd = cloud.sealedEntry("odd", "user", "odd one", "2024-01-01T00:00:02.000");
        if (value.isEmpty())
            odd.erase(toStd(member));
        else
            odd[toStd(member)] = *json::tryParse(value);
        cloud.serveMessages("chat-f", {cloud.sealedEntry("m1", "user", "one", "2024-01-01T00:00:01.000"), odd,
                                       cloud.sealedEntry("m3", "assistant", "three", "2024-01-01T00:00:03.000")});
        auto client = readyClient(cloud);
        // Both download routes have to apply the same rules to a row.
        for (const bool updated : {false, true}) {
            const QList<Record> got = updated ? test::wait(client->downloadUpdatedMessages("chat-f", "2024"))
                                              : test::wait(client->downloadMessages("chat-f"));
            QStringList ids;
            for (const Record &m : got)
                ids << json::getString(m, "id");
            QCOMPARE(ids, kept ? (QStringList{"m1", "odd", "m3"}) : (QStringList{"m1", "m3"}));
            // The ids compared equal, so index 1 is the odd row. Its is_deleted has to be an
            // integer even when the server sent none.
            if (kept)
                QVERIFY(got[1]["is_deleted"].is_number_integer());
        }
    }

    // A service that answers wrongly, or not at all, gives each operation its neutral value.
    void misbehavingService_data()
    {
        QTest::addColumn<FakeCloudService::Misbehaviour>("misbehave");
        QTest::addColumn<QString>("cloudKey"); // what the service accepts
        using M = FakeCloudService::Misbehaviour;
        const QString key = QString::fromLatin1(FakeCloudService::kCloudKey);
        // The braces give status, body, content type and stall; 0 or an empty value leaves that
        // part of the normal answer as it is.
        QTest::newRow("status 500") << M{500, {}, {}, false} << key;
        QTest::newRow("status 404") << M{404, {}, {}, false} << key;
        QTest::newRow("status 204") << M{204, {}, {}, false} << key;
        QTest::newRow("body a list") << M{0, "[{\"syncedCount\":1}]", {}, false} << key;
        QTest::newRow("body not JSON") << M{0, "{\"syncedCount\":", {}, false} << key;
        // The members have the expected names but the wrong types: a text count, a text flag, an
        // object for the chat list and a number for the messages.
        QTest::newRow("members of other types")
            << M{0, "{\"syncedCount\":\"1\",\"exists\":\"true\",\"chats\":{},\"messages\":7}", {}, false} << key;
        QTest::newRow("text content type") << M{0, {}, "text/plain", false} << key;
        QTest::newRow("html content type") << M{0, {}, "text/html; charset=utf-8", false} << key;
        QTest::newRow("another CloudKey") << M{} << QStringLiteral("not-ours");
        QTest::newRow("stall") << M{0, {}, {}, true} << key;
    }
    void misbehavingService()
    {
        QFETCH(FakeCloudService::Misbehaviour, misbehave);
        QFETCH(QString, cloudKey);
        FakeCloudService cloud;
        cloud.configure();
        // The service is given a chat, a message and a list entry, so that it has something to
        // return. Neutral results then come from the misbehaviour and not from an empty service.
        cloud.answerChecks("c");
        cloud.chats.insert("c");
        cloud.serveMessages("c", {cloud.sealedEntry("m1", "user", "one", "2024-01-01T00:00:01.000")});
        cloud.serveChatList({Record{{"id", "c"}, {"record", Record{{"id", "c"}}}}});
        cloud.misbehave = misbehave;
        cloud.cloudKey = cloudKey;
        // Made here and not by readyClient(), since the time-out is set between construction and
        // init().
        auto client = std::make_unique<CloudSyncService>(cloud.store);
        // Only the stalled answers need a short time-out (the 30 s default would outlast the
        // test); it runs once a request is on the wire. Connecting to the loopback server never
        // stalls, and the first request of a client also starts its network thread, which on a
        // loaded machine can take longer than any short connect time-out: cutting it would lose
        // the request before the server saw it.
        if (misbehave.stall)
            client->receiveTimeoutMs = 200;
        test::wait(client->init());
        // An unconfigured client would return the same neutral values without sending anything.
        QVERIFY(client->isConfigured());

        // Each operation ends by itself, well within the 30 s default time-out.
        bool done = false;
        std::optional<Record> results;
        // Arguments named outside: GCC 12 cannot keep literals across a lambda's co_await.
        const QString chatId = QStringLiteral("c");
        const QString since = QStringLiteral("2024");
        const Record chatRecord{{"id", "c"}};
        const QList<Record> messages{localMessage(QStringLiteral("1"), QStringLiteral("x"))};
        // The operations run one after another in a single coroutine. The results are filled in
        // after the last one and done is set at the very end, so the wait below cannot see a
        // partial result.
        auto run = [&]() -> QCoro::Task<> {
            const bool chat = co_await client->syncChatMetadata(chatRecord);
            const int synced = co_await client->syncMessages(chatId, messages);
            const bool exists = co_await client->checkChatExists(chatId);
            const QList<Record> listed = co_await client->listChats();
            const QList<Record> downloaded = co_await client->downloadMessages(chatId);
            const QList<Record> updated = co_await client->downloadUpdatedMessages(chatId, since);
            results = Record::object();
            (*results)["chat"] = chat;
            (*results)["synced"] = synced;
            (*results)["exists"] = exists;
            (*results)["listed"] = listed.size();
            (*results)["downloaded"] = downloaded.size();
            (*results)["updated"] = updated.size();
            done = true;
        };
        auto task = run();
        // Allows 2 s for each of the six operations. With the 200 ms time-out, six stalled answers
        // take about 1.2 s.
        QTRY_VERIFY_WITH_TIMEOUT(done, 6 * 2000);
        // The chat upload needs only its status (201), whatever the body.
        const bool chatStored = misbehave.status == 0 && !misbehave.stall &&
            cloudKey == QLatin1String(FakeCloudService::kCloudKey);
        QCOMPARE(*results, (Record{{"chat", chatStored}, {"synced", 0}, {"exists", false}, {"listed", 0},
                                   {"downloaded", 0}, {"updated", 0}}));
        // One request per operation: none is skipped after an earlier failure, and none is sent
        // twice.
        QCOMPARE(cloud.server.requests().size(), 6);
    }

    void listChats()
    {
        FakeCloudService cloud;
        cloud.configure();
        auto client = readyClient(cloud);
        // Sealed by the client's own cipher, so that the first entry below can be opened.
        const EncryptedData sealed = client->encryptData("{\"id\":\"a\",\"x\":1}");
        // Four entries lead to two results. One without a dataCipher stays in the list with a null
        // record, whereas one whose cipher cannot be opened is left out, as is an element that is
        // not an object.
        const Record chats{{"chats", Record::array({
            Record{{"id", "a"}, {"title", "A"}, {"dataCipher", toStd(sealed.cipher)},
                   {"nonce", toStd(sealed.nonce)}, {"alg", toStd(sealed.alg)},
                   {"updatedAt", "u"}, {"createdAt", "c"}},
            Record{{"id", 42}},
            Record{{"id", "bad"}, {"dataCipher", "AAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                   {"nonce", toStd(sealed.nonce)}, {"alg", "AES-256-GCM"}},
            Record("skip")})}};
        cloud.server.route("GET", "/api/chats", ScriptedReply::json(json::dumpUtf8(chats)));
        const QList<Record> list = test::wait(client->listChats());
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0], (Record{{"id", "a"}, {"title", "A"}, {"updatedAt", "u"}, {"createdAt", "c"},
                                  {"record", Record{{"id", "a"}, {"x", 1}}}}));
        QCOMPARE(list[1], (Record{{"id", "42"}, {"title", "New Chat"}, {"updatedAt", nullptr},
                                  {"createdAt", nullptr}, {"record", nullptr}}));
    }
};

VANTI_REGISTER_TEST(TestCloudSyncService)
#include "tst_cloudsyncservice.moc"
