/*
 * Drives a LivePageBridgeHost the way a page would, by handler name and a JSON argument list, and
 * checks the replies, what ends up in the database and what reaches a loopback HTTP server. Most
 * tests have the same shape: build a host for a chat id (an empty id means a preview), start a
 * call, wait for its coroutine, then compare. The helpers at the top supply a fake name resolver
 * with an address rule, canned provider replies, and separate database connections that measure or
 * change the stored entries without going through the host. Database files are shared state, so
 * they are closed and deleted before a test or data row runs.
 */
#include "tests/support/AiTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestMain.h"
#include "tests/support/WorkerGate.h"

#include "core/livepages/LivePageBridgeHost.h"
#include "core/livepages/LivePageManager.h"
#include "core/platform/Bilingual.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/tools/DbNotebookStore.h"

using namespace vanti;
using namespace vanti::test;

namespace {

using Reply = LivePageBridgeHost::Reply;

// Packs call arguments into the JSON array that the host's handlers take. A single object argument
// still ends up as a one-element list, which aiimage, aiaudio, js_error and vanti_fetch rely on
// here.
Record args(std::initializer_list<Record> values)
{
    // Starting from an explicit array keeps the result an array even when there are no values,
    // where a default Record would be null.
    Record list = Record::array();
    for (const Record &value : values)
        list.push_back(value);
    return list;
}

// Runs one handler to its end: starts the coroutine and blocks in wait() until the reply is there.
// Tests that need calls to overlap must use host.handle() directly and wait later.
Reply call(LivePageBridgeHost &host, const char *name, const Record &arguments)
{
    return wait(host.handle(QString::fromLatin1(name), arguments));
}

// Names resolve as the test says; addresses are refused by the app's own rule, except the
// loopback server's port when `sitePort` is given (it stands for a public site).
CheckedRequest::Network network(QMap<QString, QString> names, quint16 sitePort = 0)
{
    CheckedRequest::Network net;
    // The map is captured by value because the resolver is kept in the returned Network and is
    // used after this function has returned.
    net.resolve = [names](const QString &host) {
        const QString address = names.value(host.toLower());
        // An empty list stands for a name that does not resolve; names missing from the map end
        // here.
        return address.isEmpty() ? QList<QHostAddress>() : QList<QHostAddress>{QHostAddress(address)};
    };
    net.isRefused = [sitePort](const QHostAddress &address, int port) {
        return CheckedRequest::isLocalAddress(address) && (sitePort == 0 || port != sitePort);
    };
    return net;
}

// The loopback server as the public site "public.test".
CheckedRequest::Network publicSite(const LoopbackServer &server)
{
    return network({{QStringLiteral("public.test"), QStringLiteral("127.0.0.1")}}, server.port());
}

// A path the server takes a minute to answer.
void routeSilent(LoopbackServer &server, const QByteArray &path)
{
    ScriptedReply silent = ScriptedReply::text("late");
    silent.firstByteDelayMs = 60000;
    server.route("GET", path, silent);
}

// Builds the argument list of a vanti_fetch call: a plain GET with no body and a time-out of 5,
// over which the members of `extra` are laid.
Record fetchRequest(const QString &url, Record extra = Record::object())
{
    Record request = {{"url", toStd(url)}, {"method", "GET"}, {"headers", Record::object()},
                      {"body", nullptr}, {"timeout", 5}};
    // Members of `extra` replace the defaults as a whole. Passing "headers" swaps the entire
    // header object; nothing is merged inside it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        request[it.key()] = it.value();
    return args({request});
}

// What the chat's entries take as the quota counts them, read by a connection of the test's own.
qint64 storedBytes(const QString &path, const QString &chatId)
{
    Database db(path, Database::Access::ReadOnly);
    // The casts to BLOB make length() count bytes instead of characters. An entry weighs category
    // plus key plus value, so "livepage", "fit" and a 100-byte value give 8 + 3 + 100 = 111.
    // COALESCE turns the NULL sum of a chat without entries into 0.
    Statement st(db, "SELECT COALESCE(SUM(length(CAST(category AS BLOB)) + length(CAST(key AS "
                     "BLOB)) + length(CAST(value AS BLOB))), 0) FROM kvdata WHERE chat_id = ?");
    st.bind(1, chatId);
    // The aggregate yields a row even for an empty chat, so -1 stands apart from a real total of
    // 0.
    return st.step() ? st.int64(0) : -1;
}

// Writes an entry through a connection of the test's own, as a restore or another process does.
void writeElsewhere(const QString &path, const char *chatId, const char *key, qsizetype bytes)
{
    Database db(path, Database::Access::Existing);
    // The category is fixed to 'notes', and an existing entry with the same identity is replaced.
    // The value is `bytes` times the letter r, one byte each, so the entry weighs 5 + the key's
    // length + `bytes`.
    Statement st(db, "INSERT OR REPLACE INTO kvdata (chat_id, category, key, value, created_at, "
                     "updated_at) VALUES (?, 'notes', ?, ?, '', '')");
    st.bind(1, chatId).bind(2, key).bind(3, QString(bytes, u'r')).exec();
}

// The smallest chat completion body the tests need: the answer text sits at
// choices[0].message.content.
Record chatReply(const char *text)
{
    return Record{{"choices", Record::array({Record{{"message", {{"content", text}}}}})}};
}

} // namespace

// Each test function, and each row of a data-driven one, starts with no database files. Tests
// create their own host and server as locals, so the only member they share is the database path.
class TestLivePageBridge : public QObject
{
    Q_OBJECT

    QString m_path;

    // Makes a host with defaults that suit tests of one feature: no provider settings, no hooks,
    // and a network in which no name resolves. A test that fetches must pass its own network. An
    // empty chatId gives the preview kind of host, whose entries are not written to the database.
    std::unique_ptr<LivePageBridgeHost> host(const QString &chatId, Record apiConfig = Record::object(),
                                             LivePageBridgeHost::Hooks hooks = {},
                                             CheckedRequest::Network net = network({}))
    {
        LivePageBridgeHost::Options options;
        options.network = std::move(net);
        return std::make_unique<LivePageBridgeHost>(chatId, std::move(apiConfig), std::move(hooks),
                                                    std::move(options));
    }

private Q_SLOTS:
    // Runs once before the first test, so the path is known when init() first needs it.
    void initTestCase() { m_path = DbService::getDatabasePath(); }

    // Runs before every test function and data row, which is why rows may reuse "chat-1" and the
    // same keys without seeing each other's entries.
    void init()
    {
        // The tests compare English message texts such as "storage full" and "LivePage not found:
        // nope", so the language has to be fixed first.
        T::setChinese(false);
        // The shared connection is closed before its files are deleted; otherwise it could go on
        // working with a database that is no longer at that path.
        closeSharedDatabase(m_path);
        removeDatabaseFiles(m_path);
    }

    void cleanup() { closeSharedDatabase(m_path); }

    // ---- kv ----

    void kvCategory_data()
    {
        QTest::addColumn<Record>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty text") << Record("") << "livepage";
        QTest::newRow("null") << Record() << "livepage";
        QTest::newRow("another category") << Record("preferences") << "preferences";
    }
    // An empty or null category must fall back to "livepage", while another text is kept. The
    // check goes both ways: the entry lies under the expected category in the database, and the
    // page finds it again with the category it originally gave.
    void kvCategory()
    {
        QFETCH(Record, given);
        QFETCH(QString, stored);
        auto bridge = host(QStringLiteral("chat-1"));
        QVERIFY(call(*bridge, "kvdata_set", args({"k", "v", given})).ok);
        DbService db;
        // Read through DbService with the resolved category. A kvdata_get alone could not show
        // where the entry was stored, since it would apply the same fallback.
        const auto row = wait(db.getKvDataByKey(QStringLiteral("chat-1"), stored, QStringLiteral("k")));
        QVERIFY(row.has_value());
        QCOMPARE((*row)["value"], Record("v"));
        const Reply got = call(*bridge, "kvdata_get", args({"k", given}));
        QVERIFY(got.ok);
        QCOMPARE(got.value, Record("v"));
    }

    void kvSetListDelete_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::newRow("chat") << "chat-1";
        QTest::newRow("preview") << "";
    }
    // Runs the same steps for a chat and for a preview, so both kinds of storage must behave alike
    // towards the page.
    void kvSetListDelete()
    {
        QFETCH(QString, chatId);
        auto bridge = host(chatId);
        // "b" is written before "a", yet "a" is expected first in the list below, so the list does
        // not come back in the order of insertion.
        QVERIFY(call(*bridge, "kvdata_set", args({"b", Record{{"n", 1}}, "livepage"})).ok);
        QVERIFY(call(*bridge, "kvdata_set", args({"a", "text", "livepage"})).ok);
        const Reply list = call(*bridge, "kvdata_list", args({"livepage"}));
        QVERIFY(list.ok);
        QCOMPARE(list.value.size(), size_t(2));
        const Record first = list.value[0];
        QCOMPARE(first["key"], Record("a"));
        QCOMPARE(first["value"], Record("text"));
        QVERIFY(first["created_at"].is_string() && first["updated_at"].is_string());
        // A value that is not text is kept as its JSON text.
        QCOMPARE(list.value[1]["value"], Record("{\"n\":1}"));
        // A key that does not exist is answered with null.
        QCOMPARE(call(*bridge, "kvdata_get", args({"missing", "livepage"})).value, Record());
        QVERIFY(call(*bridge, "kvdata_delete", args({"a", "livepage"})).ok);
        QCOMPARE(call(*bridge, "kvdata_get", args({"a", "livepage"})).value, Record());
    }

    // The chat id comes from the host and not from the arguments, so a page has no way to name
    // another chat. The second host uses the same category and key and must see nothing.
    void kvIsConfinedToItsChat()
    {
        auto mine = host(QStringLiteral("chat-1"));
        QVERIFY(call(*mine, "kvdata_set", args({"secret", "1", "notes"})).ok);
        auto other = host(QStringLiteral("chat-2"));
        QCOMPARE(call(*other, "kvdata_get", args({"secret", "notes"})).value, Record());
        QCOMPARE(call(*other, "kvdata_list", args({"notes"})).value, Record::array());
        // Deleting an entry the chat does not have still succeeds; the next check shows that
        // chat-1's entry of the same name was left alone.
        QVERIFY(call(*other, "kvdata_delete", args({"secret", "notes"})).ok);
        QCOMPARE(call(*mine, "kvdata_get", args({"secret", "notes"})).value, Record("1"));
    }

    // A preview's entries live as long as its host. They can be read back while it exists, are
    // gone for the next preview, and leave no row under the empty chat id in the database.
    void previewEntriesEndWithTheOverlay()
    {
        {
            // The inner scope destroys the first host before the second is created, which is what
            // ends the overlay.
            auto preview = host(QString());
            QVERIFY(call(*preview, "kvdata_set", args({"k", "v", "livepage"})).ok);
            QCOMPARE(call(*preview, "kvdata_get", args({"k", "livepage"})).value, Record("v"));
        }
        auto next = host(QString());
        QCOMPARE(call(*next, "kvdata_get", args({"k", "livepage"})).value, Record());
        DbService db;
        QVERIFY(wait(db.getKvDataByKey(QString(), QStringLiteral("livepage"), QStringLiteral("k"))) == std::nullopt);
    }

    void kvStoreHasAQuota_data()
    {
        QTest::addColumn<QString>("chatId");
        QTest::newRow("chat") << "chat-1";
        QTest::newRow("preview") << "";
    }
    // The quota covers all categories of one chat or preview together, and a refused write must
    // leave nothing behind.
    void kvStoreHasAQuota()
    {
        QFETCH(QString, chatId);
        auto bridge = host(chatId);
        // Ten values just under the per-value cap fill the store to just under its quota.
        const std::string big(LivePageBridgeHost::maxValueBytes - 64, 'x');
        // With a one-digit key and "livepage" each entry weighs 1 + 8 + (maxValueBytes - 64), that
        // is maxValueBytes - 55. Ten of them take 550 bytes less than ten values of the full size,
        // which leaves no room for an eleventh.
        for (int i = 0; i < 10; ++i)
            QVERIFY(
                call(*bridge, "kvdata_set", args({toStd(QString::number(i)), big, "livepage"})).ok);
        // One more entry, in any category, is refused with a clear error and not stored.
        const Reply full = call(*bridge, "kvdata_set", args({"more", big, "other"}));
        QVERIFY(!full.ok);
        QVERIFY2(full.error.contains(QStringLiteral("storage full")), qPrintable(full.error));
        // The refused entry reads as null, so the quota is checked before the value is kept.
        QCOMPARE(call(*bridge, "kvdata_get", args({"more", "other"})).value, Record());
        // Replacing an entry counts it once; deleting one makes room.
        QVERIFY(call(*bridge, "kvdata_set", args({"3", big, "livepage"})).ok);
        // Deleting "3" frees exactly what the next write needs: "3" with "livepage" and "more"
        // with "other" both take 9 bytes beside an equally long value.
        QVERIFY(call(*bridge, "kvdata_delete", args({"3", "livepage"})).ok);
        QVERIFY(call(*bridge, "kvdata_set", args({"more", big, "other"})).ok);
        QCOMPARE(call(*bridge, "kvdata_get", args({"more", "other"})).value, Record(big));
        // Another chat has its own quota.
        if (!chatId.isEmpty())
            QVERIFY(
                call(*host(QStringLiteral("chat-2")), "kvdata_set", args({"k", big, "livepage"}))
                    .ok);
    }

    // Writes a page sends together, each awaited only later, are measured one after another:
    // two that fit alone but not together cannot both pass the quota.
    void kvWritesInFlightTogetherKeepTheQuota()
    {
        // Nine big entries are written first, which leaves room for one more but not for two.
        auto bridge = host(QStringLiteral("chat-1"));
        const std::string big(LivePageBridgeHost::maxValueBytes - 64, 'x');
        for (int i = 0; i < 9; ++i)
            QVERIFY(
                call(*bridge, "kvdata_set", args({toStd(QString::number(i)), big, "livepage"})).ok);
        // Both calls are started before either is waited for. If the second were measured against
        // the total from before the first, both would find room and the store would go over its
        // quota.
        auto first = bridge->handle(QStringLiteral("kvdata_set"), args({"a", big, "livepage"}));
        auto second = bridge->handle(QStringLiteral("kvdata_set"), args({"b", big, "livepage"}));
        // The write that was sent first takes the last place, and the later one is refused.
        const Reply a = wait(std::move(first));
        const Reply b = wait(std::move(second));
        QVERIFY(a.ok);
        QVERIFY(!b.ok);
        QVERIFY2(b.error.contains(QStringLiteral("storage full")), qPrintable(b.error));
        QCOMPARE(call(*bridge, "kvdata_get", args({"b", "livepage"})).value, Record());
    }

    // Two pages of one chat (each with its host) write together: the second write is checked
    // against what the first left, also while the writes wait behind others.
    void kvWritesOfTwoHostsKeepTheQuota()
    {
        // Two hosts of one chat share the stored entries but are separate objects, so a total kept
        // in one host alone would miss what the other writes.
        auto first = host(QStringLiteral("chat-1"));
        auto second = host(QStringLiteral("chat-1"));
        const std::string big(LivePageBridgeHost::maxValueBytes - 64, 'x');
        for (int i = 0; i < 9; ++i)
            QVERIFY(
                call(*first, "kvdata_set", args({toStd(QString::number(i)), big, "livepage"})).ok);
        // The gate keeps the writer pool busy so that both writes queue up behind it. It sits in
        // an optional so that reset() can release it at a chosen moment.
        std::optional<WorkerGate> writerBusy(std::in_place, DbService::writerPool());
        auto a = first->handle(QStringLiteral("kvdata_set"), args({"a", big, "livepage"}));
        auto b = second->handle(QStringLiteral("kvdata_set"), args({"b", big, "livepage"}));
        // Whatever they do before writing is done before the writes may start.
        QTRY_COMPARE(DbService::workerPool().activeThreadCount(), 0);
        // Lets continuations posted to this thread run, so both calls have got as far as they can
        // before the writer is released.
        QCoreApplication::processEvents();
        writerBusy.reset();
        const Reply ra = wait(std::move(a));
        const Reply rb = wait(std::move(b));
        QVERIFY(ra.ok);
        QVERIFY(!rb.ok);
        QVERIFY2(rb.error.contains(QStringLiteral("storage full")), qPrintable(rb.error));
        // Measured in the file itself, independently of what either host believes the total to be.
        QVERIFY(storedBytes(m_path, QStringLiteral("chat-1")) <= LivePageBridgeHost::maxStoreBytes);
    }

    // The running total stays what the entries take, whoever changes them and however: a
    // write that fills the store to the byte passes, one byte more is refused.
    void kvQuotaStaysExact_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("page deletes") << "page deletes";
        QTest::newRow("notebook replaces") << "notebook replaces";
        QTest::newRow("notebook renames") << "notebook renames";
        QTest::newRow("notebook clears a category") << "notebook clears a category";
        QTest::newRow("deletes on a worker") << "deletes on a worker";
        QTest::newRow("another connection writes") << "another connection writes";
        QTest::newRow("restore while closed") << "restore while closed";
        QTest::newRow("restart") << "restart";
    }
    // Fills most of the store, changes the entries in the way the row names, then measures the
    // true size in the file and fills the store to the last byte. If the host's idea of the total
    // were off by one in either direction, the write that is too large would pass or the exact one
    // would fail.
    void kvQuotaStaysExact()
    {
        QFETCH(QString, change);
        const QString chat = QStringLiteral("chat-1");
        auto bridge = host(chat);
        const std::string big(LivePageBridgeHost::maxValueBytes - 64, 'x');
        for (int i = 0; i < 9; ++i)
            QVERIFY(
                call(*bridge, "kvdata_set", args({toStd(QString::number(i)), big, "livepage"})).ok);
        // This entry weighs 5 + 4 + 100,000 = 100,009 bytes and is what the notebook rows replace,
        // rename or clear.
        QVERIFY(call(*bridge, "kvdata_set", args({"note", std::string(100'000, 'n'), "notes"})).ok);
        // Another chat's entries count for that chat only.
        QVERIFY(call(*host(QStringLiteral("chat-2")), "kvdata_set", args({"k", big, "notes"})).ok);

        // Changes made through this object or a raw connection bypass the host, yet they have to
        // show in the total the host checks against.
        DbService db;
        if (change == u"page deletes") {
            QVERIFY(call(*bridge, "kvdata_delete", args({"3", "livepage"})).ok);
        } else if (change == u"notebook replaces") {
            // The entry grows from 100,009 to 300,009 bytes. Only the difference may be added to
            // the total.
            wait(db.setKvData(chat, QStringLiteral("notes"), QStringLiteral("note"),
                              QString(300'000, u'n')));
        } else if (change == u"notebook renames") {
            // Key and value change in one step: the entry goes from 100,009 bytes to 5 + 7 +
            // 50,000 = 50,012.
            wait(DbNotebookStore().rename(chat, QStringLiteral("notes"), QStringLiteral("note"),
                                          QStringLiteral("notes"), QStringLiteral("renamed"),
                                          QString(50'000, u'n')));
        } else if (change == u"notebook clears a category") {
            // One row is expected although chat-2 has an entry in the same category, so clearing
            // stays within the chat.
            QCOMPARE(wait(db.deleteKvDataByCategory(chat, QStringLiteral("notes"))), 1);
        } else if (change == u"deletes on a worker") {
            QCOMPARE(wait(db.deleteKvDataByKeys(chat, {{QStringLiteral("livepage"),
                                                        QStringLiteral("3")}})),
                     1);
        } else if (change == u"another connection writes") {
            // Adds 5 + 8 + 200,000 = 200,013 bytes through a second connection while the app's own
            // stays open, so the total has to be brought up to date without any call that
            // announces the change.
            writeElsewhere(m_path, "chat-1", "restored", 200'000);
        } else {
            // A restore writes the file with the app's connections closed; a restart opens them
            // again.
            closeSharedDatabase(m_path);
            if (change == u"restore while closed")
                writeElsewhere(m_path, "chat-1", "restored", 200'000);
            // A new host stands for the page opened again after the restart; its total has to come
            // from what the file now holds.
            bridge = host(chat);
        }

        // The room is taken from the file and not from the host, so the host's total is tested
        // against an independent measure.
        qint64 room = LivePageBridgeHost::maxStoreBytes - storedBytes(m_path, chat);
        // More room than one value fills (after a delete): taken down by entries of the page.
        for (int i = 0; room > LivePageBridgeHost::maxValueBytes; ++i) {
            // Half a big value plus 15 bytes for "livepage" and "filler0" is well below the room
            // that the loop condition guarantees, so a filler cannot overshoot. The loop is needed
            // because a value above maxValueBytes would be refused for its own size, and the quota
            // would go untested.
            const std::string filler(big.size() / 2, 'z');
            QVERIFY(call(*bridge, "kvdata_set",
                         args({toStd(QStringLiteral("filler%1").arg(i)), filler, "livepage"}))
                        .ok);
            room = LivePageBridgeHost::maxStoreBytes - storedBytes(m_path, chat);
        }
        // The names of the last entry take 11 bytes, so the room must exceed that for a value of
        // positive length to be left.
        QVERIFY2(room > 20, qPrintable(QString::number(room)));
        // With a room of 500 the value may have 500 - (8 + 3) = 489 bytes. A value of 490 is the
        // first one that is too large.
        const qsizetype fits = qsizetype(room) - qsizetype(strlen("livepage") + strlen("fit"));
        // The refused attempt uses the same key as the exact one that follows. Had it left
        // anything in the store or in the total, the exact write would no longer fit.
        const Reply over = call(*bridge, "kvdata_set", args({"fit", std::string(size_t(fits) + 1, 'f'), "livepage"}));
        QVERIFY(!over.ok);
        QVERIFY2(over.error.contains(QStringLiteral("storage full")), qPrintable(over.error));
        QVERIFY(call(*bridge, "kvdata_set", args({"fit", std::string(size_t(fits), 'f'), "livepage"})).ok);
        QCOMPARE(storedBytes(m_path, chat), LivePageBridgeHost::maxStoreBytes);
        // Full to the byte: replacing an entry by one a byte larger is refused, by one of the
        // same size taken.
        QVERIFY(!call(*bridge, "kvdata_set", args({"0", std::string(big.size() + 1, 'y'), "livepage"})).ok);
        // With no byte free, this passes only if the old size of entry "0" is deducted before the
        // new one is counted.
        QVERIFY(call(*bridge, "kvdata_set", args({"0", std::string(big.size(), 'y'), "livepage"})).ok);
        QCOMPARE(storedBytes(m_path, chat), LivePageBridgeHost::maxStoreBytes);
    }

    void kvRefusals_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<Record>("arguments");
        // The value is over the per-value cap, so it is refused even though the store is empty.
        QTest::newRow("2 MiB value")
            << "kvdata_set" << args({"k", std::string(2 * 1024 * 1024, 'x'), "livepage"});
        QTest::newRow("long key") << "kvdata_set" << args({std::string(257, 'k'), "v", "livepage"});
        QTest::newRow("key not text") << "kvdata_set" << args({Record{{"a", 1}}, "v", "livepage"});
        QTest::newRow("empty key") << "kvdata_get" << args({"", "livepage"});
        QTest::newRow("category not text") << "kvdata_list" << args({Record::array({1})});
        // A name the host does not know gives an error reply like the other refusals.
        QTest::newRow("unknown handler") << "readFile" << args({"/etc/passwd"});
    }
    // Whatever is wrong with a call, the page gets a reply with a reason, and the database holds
    // no entry for the chat afterwards.
    void kvRefusals()
    {
        QFETCH(QString, handler);
        QFETCH(Record, arguments);
        auto bridge = host(QStringLiteral("chat-1"));
        const Reply reply = wait(bridge->handle(handler, arguments));
        QVERIFY(!reply.ok);
        QVERIFY(!reply.error.isEmpty());
        DbService db;
        QVERIFY(wait(db.getAllKvData(QStringLiteral("chat-1"))).isEmpty());
    }

    // ---- aichat ----

    void aiChatChoosesTheModel_data()
    {
        QTest::addColumn<Record>("type");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("model");
        // A missing type is handled as "chat".
        QTest::newRow("no type") << Record() << QByteArray("/v1/chat/completions") << "main-model";
        QTest::newRow("chat") << Record("chat") << QByteArray("/v1/chat/completions") << "main-model";
        // The summary model has its own base URL in the settings, so both path and model change.
        // The vision row has no URL of its own and stays on the main one with another model.
        QTest::newRow("summary") << Record("summary") << QByteArray("/sum/chat/completions") << "small-model";
        QTest::newRow("vision") << Record("vision") << QByteArray("/v1/chat/completions") << "eye-model";
    }
    // The server answers on the expected path alone, so a request sent to the wrong endpoint fails
    // the call before the model name is even compared.
    void aiChatChoosesTheModel()
    {
        QFETCH(Record, type);
        QFETCH(QByteArray, path);
        QFETCH(QString, model);
        LoopbackServer server;
        server.route("POST", path, ScriptedReply::json(json::dumpUtf8(chatReply("hello"))));
        const Record config = {{"apiSpec", "openai"}, {"apiKey", "k"},
                               {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                               {"chatModel", "main-model"}, {"summaryModel", "small-model"},
                               {"summaryApiUrl", toStd(server.url(QStringLiteral("/sum")))},
                               {"visionModel", "eye-model"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        const Record messages = Record::array({Record{{"role", "system"}, {"content", "be brief"}},
                                               Record{{"role", "user"}, {"content", "hi"}}});
        const Reply reply = call(*bridge, "aichat", args({messages, type}));
        QVERIFY2(reply.ok, qPrintable(reply.error));
        QCOMPARE(reply.value, Record("hello"));
        // One call of the page makes one request to the provider.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.lastRequest().path, path);
        QCOMPARE(bodyOf(server.lastRequest())["model"], Record(toStd(model)));
    }

    // Closing the host in the middle of a provider call must end the coroutine and also cut the
    // HTTP connection.
    void closeEndsTheChatUnderWay()
    {
        LoopbackServer server;
        ScriptedReply held = ScriptedReply::json(json::dumpUtf8(chatReply("too late")));
        held.firstByteDelayMs = 60000;
        server.route("POST", "/v1/chat/completions", held);
        const Record config = {{"apiSpec", "openai"}, {"apiKey", "k"},
                               {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                               {"chatModel", "main-model"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        std::optional<Reply> reply;
        const Record messages = args({Record::array({Record{{"role", "user"}, {"content", "hi"}}})});
        // The lambda captures nothing and gets everything as parameters, because the lambda object
        // is gone after this statement while the coroutine goes on. Parameters live in the
        // coroutine's frame; `bridge` and `reply` are passed by reference and are declared
        // earlier, so they outlive it.
        auto running = [](LivePageBridgeHost &h, Record r, std::optional<Reply> &out) -> QCoro::Task<void> {
            out = co_await h.handle(QStringLiteral("aichat"), r);
        }(*bridge, messages, reply);
        // close() must come after the request has reached the server; otherwise the test would
        // only cover a call that had not begun.
        QVERIFY(server.waitForRequests(1));
        QTRY_COMPARE(server.openConnections(), 1);

        bridge->close();
        QTRY_VERIFY(reply.has_value());
        // A call ended by close() is marked as dropped, which sets it apart from an ordinary error
        // reply.
        QVERIFY(reply->dropped);
        QCOMPARE(bridge->callsInFlight(), 0);
        // The server would hold its answer for a minute, so a connection that closes now was ended
        // by the client.
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void aiChatRefusals_data()
    {
        QTest::addColumn<Record>("arguments");
        QTest::addColumn<QString>("error");
        const Record user = Record{{"role", "user"}, {"content", "hi"}};
        QTest::newRow("vision without a vision model")
            << args({Record::array({user}), "vision"}) << "No vision model is configured";
        QTest::newRow("a tool role")
            << args({Record::array({Record{{"role", "tool"}, {"content", "x"}}}), "chat"}) << "role";
        QTest::newRow("unknown type") << args({Record::array({user}), "embedding"}) << "model type";
        QTest::newRow("not a list") << args({"hi", "chat"}) << "list";
        QTest::newRow("content not text")
            << args({Record::array({Record{{"role", "user"}, {"content", Record::array()}}})}) << "content";
        // 201 is the first count over the limit of 200 that the error text names.
        Record many = Record::array();
        for (int i = 0; i < 201; ++i)
            many.push_back(user);
        QTest::newRow("201 messages") << args({many}) << "200";
        QTest::newRow("more than 1 MB")
            << args({Record::array({Record{{"role", "user"}, {"content", std::string(1024 * 1024 + 1, 'a')}}})})
            << "1 MB";
    }
    // Bad arguments are turned down before a request is made; the error has to contain the
    // fragment given in the row.
    void aiChatRefusals()
    {
        QFETCH(Record, arguments);
        QFETCH(QString, error);
        LoopbackServer server;
        // No visionModel is set here, which the first row depends on.
        const Record config = {{"apiSpec", "openai"}, {"apiKey", "k"},
                               {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}, {"chatModel", "m"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        const Reply reply = call(*bridge, "aichat", arguments);
        QVERIFY(!reply.ok);
        QVERIFY2(reply.error.contains(error), qPrintable(reply.error));
        QCOMPARE(server.requests().size(), 0);
    }

    // The provider's message repeats the key and the base URL. The page must still get an error
    // text, but one that contains neither.
    void providerErrorsAreMasked()
    {
        LoopbackServer server;
        const QByteArray key = "sk-live-0123456789abcdef";
        server.enqueue(ScriptedReply::json("{\"error\":{\"message\":\"Incorrect API key provided: " + key
                                               + " at " + server.url(QStringLiteral("/v1")).toUtf8() + "\"}}",
                                           401));
        const Record config = {{"apiSpec", "openai"}, {"apiKey", key.toStdString()},
                               {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))}, {"chatModel", "m"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        const Reply reply = call(*bridge, "aichat", args({Record::array({Record{{"role", "user"}, {"content", "hi"}}})}));
        QVERIFY(!reply.ok);
        QVERIFY(!reply.error.isEmpty());
        QVERIFY2(!reply.error.contains(QString::fromUtf8(key)), qPrintable(reply.error));
        QVERIFY2(!reply.error.contains(server.url(QStringLiteral("/v1"))), qPrintable(reply.error));
    }

    // ---- aiimage and aiaudio ----

    void aiImage_data()
    {
        QTest::addColumn<Record>("served");
        QTest::addColumn<Record>("expected");
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\nbytes", 13);
        QTest::newRow("base64") << Record{{"data", Record::array({Record{{"b64_json", png.toBase64().toStdString()}}})}}
                                << Record{{"base64", png.toBase64().toStdString()}};
        QTest::newRow("url") << Record{{"data", Record::array({Record{{"url", "https://img.example/1.png"}}})}}
                             << Record{{"url", "https://img.example/1.png"}};
    }
    // An image URL and key of their own take precedence over the main ones, and the two shapes a
    // provider may answer in, base64 data or a link, reach the page as "base64" or "url".
    void aiImage()
    {
        QFETCH(Record, served);
        QFETCH(Record, expected);
        LoopbackServer server;
        server.route("POST", "/img/images/generations", ScriptedReply::json(json::dumpUtf8(served)));
        // The main address is one that must not be used. The image URL ends in a slash, and the
        // route above shows that the joined path has no doubled slash.
        const Record config = {{"apiKey", "main-key"}, {"apiBaseUrl", "https://unused.example/v1"},
                               {"imageApiUrl", toStd(server.url(QStringLiteral("/img/")))},
                               {"imageApiKey", "image-key"}, {"imageModel", "painter"},
                               {"imageModelParams", "quality=hd&steps=4"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        const Reply reply = call(*bridge, "aiimage",
                                 args({Record{{"prompt", "a cat"}, {"options", Record{{"size", "512x512"}}}}}));
        QVERIFY2(reply.ok, qPrintable(reply.error));
        QCOMPARE(reply.value, expected);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.header("authorization"), QByteArray("Bearer image-key"));
        // The body is compared as a whole, so extra members would fail too. "quality=hd&steps=4"
        // is split into members, where "4" becomes a number and "hd" stays text; `n` is added
        // without the page asking for it.
        QCOMPARE(bodyOf(request), (Record{{"model", "painter"}, {"prompt", "a cat"}, {"size", "512x512"},
                                          {"n", 1}, {"quality", "hd"}, {"steps", 4}}));
    }

    // Without image-specific settings the main URL and key are used, and a missing size becomes
    // 1024x1024.
    void aiImageDefaultsAndRefusals()
    {
        LoopbackServer server;
        server.route("POST", "/v1/images/generations",
                     ScriptedReply::json(json::dumpUtf8(Record{{"data", Record::array({Record{{"url", "https://img.example/2.png"}}})}})));
        const Record config = {{"apiKey", "main-key"}, {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                               {"imageModel", "painter"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        QVERIFY(call(*bridge, "aiimage", args({Record{{"prompt", "x"}, {"options", Record::object()}}})).ok);
        QCOMPARE(bodyOf(server.lastRequest())["size"], Record("1024x1024"));
        QCOMPARE(server.lastRequest().header("authorization"), QByteArray("Bearer main-key"));
        QVERIFY(!call(*bridge, "aiimage", args({Record{{"prompt", ""}}})).ok);
        // A size with a line break in it is refused and does not end up in the request.
        QVERIFY(!call(*bridge, "aiimage", args({Record{{"prompt", "x"}, {"options", Record{{"size", "1024x1024\r\nX: y"}}}}})).ok);
        // Still the one request of the first call, so the two refused ones were stopped before the
        // network.
        QCOMPARE(server.requests().size(), 1);
    }

    void aiAudio()
    {
        LoopbackServer server;
        // The length is given because the text contains a zero byte at which a length-less
        // constructor would stop: 5 bytes up to and including the zero, then 12 more, make 17.
        const QByteArray mp3("ID3\x03\x00 audio bytes", 17);
        server.route("POST", "/v1/audio/speech", ScriptedReply::text(mp3, 200, "audio/mpeg"));
        const Record config = {{"apiKey", "k"}, {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                               {"speechModel", "voice-1"}, {"speechModelParams", "speed=1.5"}};
        auto bridge = host(QStringLiteral("chat-1"), config);
        // The voice comes from the role's parameters and the speed from the general speech
        // settings; both must appear in one request.
        const Record role = {{"language_params", "voice=alloy"}, {"filter_mode", "inside_quotes"}};
        const Reply reply = call(*bridge, "aiaudio",
                                 args({Record{{"text", "He said \"hello there\" (waving)"},
                                              {"options", Record{{"enableSpeechFilter", true}}},
                                              {"roleConfig", role}}}));
        QVERIFY2(reply.ok, qPrintable(reply.error));
        // The page receives the audio as base64 text, since its replies are JSON. Decoding it must
        // give back the served bytes, the zero byte included.
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(reply.value["base64"].get<std::string>())), mp3);
        const Record body = bodyOf(server.lastRequest());
        QCOMPARE(body["model"], Record("voice-1"));
        QCOMPARE(body["speed"], Record(1.5));
        QCOMPARE(body["voice"], Record("alloy"));
        QCOMPARE(body["response_format"], Record("mp3"));
        // Checked first because an empty input would also satisfy the next line. Together they
        // show that the filter removes the stage direction outside the quotes and still leaves
        // something to speak.
        QVERIFY2(!body["input"].get<std::string>().empty(), body.dump().c_str());
        QVERIFY2(body["input"].get<std::string>().find("waving") == std::string::npos, body.dump().c_str());
    }

    // ---- vanti_fetch ----

    void fetchRefusesWithoutConnecting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("address"); // what "site.test" resolves to
        QTest::newRow("ftp") << "ftp://x/" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("loopback") << "http://site.test:%1/" << "127.0.0.1";
        QTest::newRow("private") << "http://site.test:%1/" << "10.0.0.5";
        QTest::newRow("cloud metadata") << "http://site.test:%1/" << "169.254.169.254";
        // An IPv4 address written in IPv6 form must be judged by the IPv4 address it carries.
        QTest::newRow("mapped private") << "http://site.test:%1/" << "::ffff:192.168.1.1";
        QTest::newRow("multicast") << "http://site.test:%1/" << "224.0.0.1";
        // The address is stored for site.test, so nowhere.test finds no entry in the map and
        // resolves to nothing.
        QTest::newRow("does not resolve") << "http://nowhere.test:%1/" << "127.0.0.1";
        QTest::newRow("literal loopback") << "http://127.0.0.1:%1/" << "";
        QTest::newRow("localhost") << "http://localhost:%1/" << "";
    }
    // Addresses are checked after the name is resolved, so a harmless-looking name that points to
    // a local address is refused as well. The network here has no site port, which means the
    // loopback server is not exempt.
    void fetchRefusesWithoutConnecting()
    {
        QFETCH(QString, url);
        QFETCH(QString, address);
        LoopbackServer server;
        server.route("GET", "/", ScriptedReply::text("inside"));
        // localhost has to resolve, so that its row is refused because of the address and not
        // because the name is unknown.
        QMap<QString, QString> names{{QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}};
        if (!address.isEmpty())
            names.insert(QStringLiteral("site.test"), address);
        auto bridge = host(QStringLiteral("chat-1"), {}, {}, network(names));
        // The ftp and file rows have no %1, and QString::arg() would warn about a missing place
        // marker.
        const QString target = url.contains(u'%') ? url.arg(server.port()) : url;
        const Reply reply = call(*bridge, "vanti_fetch", fetchRequest(target));
        // A refused fetch is a successful bridge call with the value null, not an error reply.
        QVERIFY(reply.ok);
        QCOMPARE(reply.value, Record());
        // The server does listen on the port in the URL, so a connection made in one of the
        // loopback rows would show up here.
        QCOMPARE(server.requests().size(), 0);
    }

    void fetchPublicSite()
    {
        LoopbackServer server;
        // The route echoes the Host header it got, which lets the test see what name was sent. The
        // unusual status 203 shows that the code is handed on as it is.
        server.route("GET", "/page", [](const RecordedRequest &request) {
            ScriptedReply reply = ScriptedReply::text("hello " + request.header("host"), 203, "text/plain");
            reply.headers.append(qMakePair(QByteArray("X-Custom"), QByteArray("yes")));
            return reply;
        });
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           publicSite(server));
        const QString url = QStringLiteral("http://public.test:%1/page").arg(server.port());
        const Reply reply = call(*bridge, "vanti_fetch", fetchRequest(url));
        QVERIFY(reply.ok);
        QVERIFY2(reply.value.is_object(), reply.value.dump().c_str());
        QCOMPARE(reply.value["ok"], Record(true));
        QCOMPARE(reply.value["status"], Record(203));
        QCOMPARE(reply.value["url"], Record(toStd(url)));
        // The connection went to the checked address, the site's name in Host.
        QCOMPARE(reply.value["body"], Record(toStd(QStringLiteral("hello public.test:%1").arg(server.port()))));
        // The server sent "X-Custom"; header names reach the page in lower case.
        QCOMPARE(reply.value["headers"]["x-custom"], Record("yes"));
        QCOMPARE(reply.value["headers"]["content-type"], Record("text/plain"));
    }

    // An HTTP error status is still an answer: `ok` is false, but status and body are passed on.
    // Null is kept for fetches that got no usable answer.
    void fetchStatusIsAnswered()
    {
        LoopbackServer server;
        server.route("GET", "/gone", ScriptedReply::text("not here", 404));
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           publicSite(server));
        const Reply reply = call(*bridge, "vanti_fetch",
                                 fetchRequest(QStringLiteral("http://public.test:%1/gone").arg(server.port())));
        QCOMPARE(reply.value["ok"], Record(false));
        QCOMPARE(reply.value["status"], Record(404));
        QCOMPARE(reply.value["body"], Record("not here"));
    }

    void fetchRedirects_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("status"); // 0: no answer
        QTest::newRow("to a private address") << QByteArray("GET") << QByteArray("http://10.0.0.5/") << 1 << 0;
        QTest::newRow("to localhost") << QByteArray("GET") << QByteArray("http://localhost/") << 1 << 0;
        QTest::newRow("followed on the site") << QByteArray("GET") << QByteArray("/final") << 2 << 200;
        QTest::newRow("POST answers the 3xx") << QByteArray("POST") << QByteArray("/final") << 1 << 302;
    }
    // The target of a redirect goes through the same address check as the first URL. The request
    // count tells a redirect that was refused (1) from one that was followed (2).
    void fetchRedirects()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, location);
        QFETCH(int, requests);
        QFETCH(int, status);
        LoopbackServer server;
        ScriptedReply redirect = ScriptedReply::text("moved", 302);
        redirect.headers.append(qMakePair(QByteArray("Location"), location));
        server.route(method, "/start", redirect);
        server.route("GET", "/final", ScriptedReply::text("arrived"));
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           network({{QStringLiteral("public.test"), QStringLiteral("127.0.0.1")},
                                    {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}},
                                   server.port()));
        const Reply reply = call(*bridge, "vanti_fetch",
                                 fetchRequest(QStringLiteral("http://public.test:%1/start").arg(server.port()),
                                              Record{{"method", method.toStdString()}}));
        QVERIFY(reply.ok);
        if (status == 0)
            QCOMPARE(reply.value, Record());
        else
            QCOMPARE(reply.value["status"], Record(status));
        QCOMPARE(server.requests().size(), requests);
    }

    void fetchBodies_data()
    {
        QTest::addColumn<Record>("body");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("contentType");
        // An object is sent as JSON text, and its content type replaces the text/plain that the
        // request asks for.
        QTest::newRow("object") << Record{{"a", 1}} << QByteArray("{\"a\":1}") << QByteArray("application/json");
        QTest::newRow("text") << Record("a=1&b=2") << QByteArray("a=1&b=2") << QByteArray("text/plain");
        // Zero is a body like any other and is sent as "0"; a test for truthiness would lose it.
        QTest::newRow("zero") << Record(0) << QByteArray("0") << QByteArray("text/plain");
    }
    // Also covers the method name: the page writes "post" and the server must see "POST".
    void fetchBodies()
    {
        QFETCH(Record, body);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, contentType);
        LoopbackServer server;
        server.route("POST", "/api", ScriptedReply::json("{}"));
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           publicSite(server));
        const Reply reply = call(*bridge, "vanti_fetch",
                                 fetchRequest(QStringLiteral("http://public.test:%1/api").arg(server.port()),
                                              Record{{"method", "post"}, {"body", body},
                                                     {"headers", Record{{"Content-Type", "text/plain"}}}}));
        QCOMPARE(reply.value["status"], Record(200));
        QCOMPARE(server.lastRequest().method, QByteArray("POST"));
        QCOMPARE(server.lastRequest().body, sent);
        QCOMPARE(server.lastRequest().header("content-type"), contentType);
    }

    // An 11 MiB body is over what the bridge hands on. The page gets null and not a part of the
    // body.
    void fetchLargeBodyAnswersNothing()
    {
        LoopbackServer server;
        server.route("GET", "/big", ScriptedReply::text(QByteArray(11 * 1024 * 1024, 'a')));
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           publicSite(server));
        const Reply reply = call(*bridge, "vanti_fetch",
                                 fetchRequest(QStringLiteral("http://public.test:%1/big").arg(server.port())));
        QVERIFY(reply.ok);
        QCOMPARE(reply.value, Record());
    }

    void fetchTimeOutAnswersNothing()
    {
        LoopbackServer server;
        routeSilent(server, "/slow");
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           publicSite(server));
        // 0.01 s is raised to the shortest time-out, 1 s.
        const Reply reply = call(*bridge, "vanti_fetch",
                                 fetchRequest(QStringLiteral("http://public.test:%1/slow").arg(server.port()),
                                              Record{{"timeout", 0.01}}));
        QVERIFY(reply.ok);
        QCOMPARE(reply.value, Record());
        // The request did reach the server, so the null comes from waiting in vain and not from a
        // refusal beforehand.
        QCOMPARE(server.requests().size(), 1);
    }

    // ---- go, limits, closing ----

    void goLaysTheDataOver()
    {
        StorageService storage;
        LivePageManager manager(storage);
        LivePageManager::NewPage page;
        page.name = QStringLiteral("Next");
        page.slug = QStringLiteral("next");
        page.htmlCode = QStringLiteral("<p>next</p>");
        page.dataDemo = QStringLiteral("{\"a\":1,\"b\":1}");
        QVERIFY(wait(manager.createLivePage(page)));

        // These are declared before the host because the hook refers to them for as long as the
        // host exists.
        std::optional<LivePageConfig> shown;
        Record shownData;
        LivePageBridgeHost::Hooks hooks;
        hooks.switchPage = [&](const LivePageConfig &config, const Record &data) {
            shown = config;
            shownData = data;
        };
        auto bridge = host(QStringLiteral("chat-1"), {}, hooks);
        QVERIFY(call(*bridge, "livepage_go", args({"next", Record{{"b", 2}}})).ok);
        QVERIFY(shown.has_value());
        QCOMPARE(shown->htmlCode, QStringLiteral("<p>next</p>"));
        // The page's demo data {"a":1,"b":1} with {"b":2} laid over it: `b` is replaced and `a`
        // stays.
        QCOMPARE(shownData, (Record{{"a", 1}, {"b", 2}}));

        // Cleared so that the check below can tell whether the failed call ran the hook again.
        shown.reset();
        const Reply unknown = call(*bridge, "livepage_go", args({"nope", nullptr}));
        QVERIFY(!unknown.ok);
        QCOMPARE(unknown.error, QStringLiteral("LivePage not found: nope"));
        QVERIFY(!shown.has_value());
        QVERIFY(call(*bridge, "livepage_go", args({""})).error.contains(QStringLiteral("slug required")));
    }

    // Fills all call slots with fetches the server does not answer, shows that one more call is
    // turned away, then closes the host and expects the waiting calls to end.
    void ninthCallIsBusyAndCloseDropsTheRest()
    {
        LoopbackServer server;
        routeSilent(server, "/slow");
        auto bridge = host(QStringLiteral("chat-1"), {}, {},
                           publicSite(server));
        // Created at full size because the coroutines keep references to the elements; appending
        // later could move them.
        QList<std::optional<Reply>> replies(LivePageBridgeHost::maxCallsInFlight);
        // Holds the tasks while the calls run.
        std::vector<QCoro::Task<void>> running;
        const Record request = fetchRequest(QStringLiteral("http://public.test:%1/slow").arg(server.port()));
        for (int i = 0; i < LivePageBridgeHost::maxCallsInFlight; ++i) {
            running.push_back([](LivePageBridgeHost &h, Record r, std::optional<Reply> &out) -> QCoro::Task<void> {
                out = co_await h.handle(QStringLiteral("vanti_fetch"), r);
            }(*bridge, request, replies[i]));
        }
        // Waits until every slot is taken, since the next check depends on it.
        QTRY_COMPARE(bridge->callsInFlight(), LivePageBridgeHost::maxCallsInFlight);
        // A small kv read is refused as well, so the limit counts calls of different handlers
        // together.
        const Reply ninth = call(*bridge, "kvdata_get", args({"k", "livepage"}));
        QVERIFY(!ninth.ok);
        QCOMPARE(ninth.error, QStringLiteral("busy"));

        bridge->close();
        // The replies arrive through the event loop, which QTRY_VERIFY keeps running; only then
        // may they be dereferenced.
        for (const auto &reply : replies)
            QTRY_VERIFY(reply.has_value());
        for (const auto &reply : replies)
            QVERIFY(reply->dropped);
        // A closed host stays closed: later calls are dropped at once, even ones that need no
        // network.
        QVERIFY(call(*bridge, "kvdata_get", args({"k", "livepage"})).dropped);
    }

    // Script errors are passed to the hook with their place, up to a fixed number. A page that
    // fails in a loop cannot grow the list without end.
    void scriptErrorsAreCapped()
    {
        QList<LivePageJsError> errors;
        LivePageBridgeHost::Hooks hooks;
        hooks.appendError = [&errors](const LivePageJsError &error) { errors.append(error); };
        auto bridge = host(QString(), {}, hooks);
        QVERIFY(call(*bridge, "js_error",
                     args({Record{{"type", "error"}, {"message", "boom"}, {"source", "about:blank"},
                                  {"line", 3}, {"column", 7}}}))
                    .ok);
        QCOMPARE(errors.size(), 1);
        // Compared through format(), so the check covers the text that is made from all five
        // fields.
        const LivePageJsError expected{QStringLiteral("error"), QStringLiteral("boom"),
                                       QStringLiteral("about:blank"), 3, 7};
        QCOMPARE(errors[0].format(), expected.format());
        QVERIFY(call(*bridge, "js_error", args({Record{{"type", "console"}, {"message", "x"}}})).ok);
        QVERIFY(!errors[1].line.has_value());
        // Two reports are already in, so the loop brings the calls to maxErrors + 5, and the last
        // five must not be appended.
        for (int i = 2; i < LivePageBridgeHost::maxErrors + 5; ++i)
            call(*bridge, "js_error", args({Record{{"type", "console"}, {"message", "again"}}}));
        QCOMPARE(errors.size(), LivePageBridgeHost::maxErrors);
    }

    // handleText() is the same call with JSON text on both sides: arguments come in as an array,
    // and the reply goes out as an object with `ok` and, on success, `value`.
    void channelTexts()
    {
        auto bridge = host(QString());
        const QString set = wait(bridge->handleText(QStringLiteral("kvdata_set"), QStringLiteral("[\"k\",\"v\",\"livepage\"]")));
        QCOMPARE(json::parse(set), (Record{{"ok", true}, {"value", true}}));
        // Arguments that are valid JSON but not an array give a reply with `ok` false, so the page
        // still gets text it can parse.
        const QString bad = wait(bridge->handleText(QStringLiteral("kvdata_get"), QStringLiteral("{\"k\":1}")));
        QCOMPARE(json::parse(bad)["ok"], Record(false));
        QVERIFY(LivePageBridgeHost::script().contains(QStringLiteral("vantiFetch failed")));
    }
};

VANTI_REGISTER_TEST(TestLivePageBridge)
#include "tst_livepagebridge.moc"
