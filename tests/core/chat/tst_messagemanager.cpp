/*
 * Checks the message manager of one chat against the database, and its upload against a loopback
 * HTTP server. Rows are put in either straight through DbService, past the manager, or through the
 * manager's own writes, which reload its list and can set off indexing and uploading. Results are
 * read from the manager's list, from its memory index and, for the sync and delete flags, by plain
 * SQL. The tables, the manager kept for the chat id, the global page size and the uploader factory
 * all outlive a single test, so init and cleanup put them back.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/TestMain.h"

#include "core/chat/CloudMessageUploader.h"
#include "core/chat/MessageManager.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace vanti;

namespace {

// The tests share this one id, so cleanup has a single manager to release.
const QString kChat = QStringLiteral("mm-chat");

// Gives later times for larger numbers, one second apart: 75 becomes 10:01:15.000. The zero
// padding makes text order equal time order, which holds up to 3599, where the minutes run out.
QString ts(int i)
{
    return QStringLiteral("2024-03-01T10:%1:%2.000")
        .arg(i / 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

// The cloud side spoken over real HTTP to the loopback server: the two calls of the upload.
class HttpUploader : public CloudMessageUploader
{
public:
    explicit HttpUploader(QUrl base) : m_base(std::move(base)) {}

    // Answers true only for status 200 with a JSON object whose "exists" is true. A failed request
    // or an unreadable body counts as "not there", which keeps the upload from sending anything.
    QCoro::Task<bool> checkChatExists(QString chatId) override
    {
        QNetworkRequest request(QUrl(m_base.toString() + QStringLiteral("/api/chats/check/") + chatId));
        // The caller owns a reply from the access manager. The pointer lives in the coroutine's
        // frame, so the reply is still there when the body is read after the wait.
        std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
        co_await reply.get();
        const auto body = json::tryParse(reply->readAll());
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 && body &&
            body->is_object() && body->value("exists", false) == true;
    }

    // Returns the number of messages the service says it took. An answer that is no JSON object
    // gives 0, which is fewer than were sent, so the batch stays unmarked and can be sent again.
    QCoro::Task<int> syncMessages(QString, QList<Record> messages) override
    {
        Record list = Record::array();
        for (const Record &m : messages)
            list.push_back(m);
        QNetworkRequest request(QUrl(m_base.toString() + QStringLiteral("/api/messages/sync")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        std::unique_ptr<QNetworkReply> reply(
            m_nam.post(request, json::dumpUtf8(Record{{"messages", list}})));
        co_await reply.get();
        const auto body = json::tryParse(reply->readAll());
        if (!body || !body->is_object())
            co_return 0;
        co_return int(json::getInt(*body, "syncedCount", 0));
    }

private:
    QUrl m_base;
    // Replies are children of this object, so the uploader has to outlive the calls it has
    // started.
    QNetworkAccessManager m_nam;
};

} // namespace

class TestMessageManager : public QObject
{
    Q_OBJECT

    StorageService *m_storage = nullptr;
    DbService m_db;

    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }

    // The flag is the chat's own upload switch. With it off, runAutoUpload sends no request for
    // the chat.
    void makeChat(bool autoSync = false)
    {
        Record record{{"id", toStd(kChat)}, {"title", "T"}, {"auto_sync_enabled", autoSync}};
        test::wait(m_storage->saveChatRecord(record));
    }

    // Writes rows straight to the database, so nothing is uploaded or indexed and a manager
    // already loaded needs a refresh to see them. Number and time both follow offset + i: fill(1,
    // 0) after fill(150, 10) adds m0, older than m10 to m159.
    void fill(int count, int offset = 0)
    {
        QList<Record> batch;
        for (int i = 0; i < count; ++i)
            batch << Record{{"role", i % 2 ? "assistant" : "user"},
                            {"content", toStd(QStringLiteral("m%1").arg(offset + i))},
                            {"timestamp", toStd(ts(offset + i))}};
        test::wait(m_db.saveChatMessages(kChat, batch));
    }

    // Returns the chat's shared manager with its list reloaded, so rows written by fill()
    // beforehand are in it, up to one page.
    std::shared_ptr<MessageManager> manager()
    {
        auto m = MessageManager::forChat(kChat);
        test::wait(m->refreshMessages());
        return m;
    }

    // Counts over the whole table, which is enough because init empties it. The -1 matches no real
    // count, so a query without a row fails the comparison.
    int syncedCount()
    {
        Statement st(*db(), "SELECT COUNT(*) FROM messages WHERE is_synced = 1");
        return st.step() ? int(st.int64(0)) : -1;
    }

private Q_SLOTS:
    void init()
    {
        m_storage = new StorageService();
        // The object has a name so that it lives to the end of init and covers the deletes below.
        const DiskGuard::Allowed preparing("a test's own preparation");
        db()->exec("DELETE FROM chats");
        db()->exec("DELETE FROM messages");
        db()->exec("DELETE FROM fts_messages");
        // The page size is shared by all managers, and one test sets it to 20.
        MessageManager::setGlobalPageSize(100);
    }
    void cleanup()
    {
        // The manager is kept by chat id and would otherwise be handed to the next test with its
        // list, listener and memory switch. It goes first, while the storage service and the
        // globals are still there.
        MessageManager::releaseInstance(kChat);
        // The factory holds the address of a server that ended with its test.
        CloudMessageUploader::setFactory(nullptr);
        delete m_storage;
        test::resetGlobals();
    }

    // Pages run from the newest backwards: the first load holds m150 to m249, the next call adds
    // m50 to m149 and the last the remaining 50. Each call returns only what it added, and one
    // made after the end returns an empty list.
    void pagesOfOneHundred()
    {
        makeChat();
        fill(250);
        auto m = manager();
        QCOMPARE(m->messages().size(), 100);
        QVERIFY(m->hasMore());
        QCOMPARE(json::getString(m->messages().last(), "content"), QStringLiteral("m249"));
        QCOMPARE(test::wait(m->loadMoreMessages()).size(), 100);
        QVERIFY(m->hasMore());
        QCOMPARE(test::wait(m->loadMoreMessages()).size(), 50);
        QVERIFY(!m->hasMore());
        QVERIFY(test::wait(m->loadMoreMessages()).isEmpty());
        QCOMPARE(m->messages().size(), 250);
        QCOMPARE(json::getString(m->messages().first(), "content"), QStringLiteral("m0"));

        // Three pages loaded: a write reloads all three.
        int calls = 0;
        m->onMessagesChanged = [&](const QList<Record> &) { ++calls; };
        test::wait(m->addMessage(Record{{"role", "user"}, {"content", "new"}}));
        // 250 and the new one. A reload of a single page would have cut the list back to 100.
        QCOMPARE(m->messages().size(), 251);
        // How often the listener is told during one write is left open; it only has to be told.
        QVERIFY(calls >= 1);
    }

    void mergedOlderMessageIsReachable()
    {
        makeChat();
        fill(150, 10);
        auto m = manager();
        // Merged after the first load, with an older time than anything loaded.
        fill(1, 0);
        // The row was written past the manager, so only a refresh can take it into account. The
        // 151 rows then make two pages, and the loop has to reach m0 at the far end.
        test::wait(m->refreshMessages());
        while (m->hasMore())
            test::wait(m->loadMoreMessages());
        QCOMPARE(m->messages().size(), 151);
        QCOMPARE(json::getString(m->messages().first(), "content"), QStringLiteral("m0"));
    }

    void callsUnderWayOutliveEveryHolder()
    {
        // A page closed while its chat loads lets go of the manager; the calls it started
        // still resume into it and must find it there.
        makeChat();
        fill(30);
        // Watches the manager without keeping it alive.
        std::weak_ptr<MessageManager> gone;
        QCoro::Task<QList<Record>> refreshing;
        QCoro::Task<QList<Record>> older;
        {
            auto m = MessageManager::forChat(kChat);
            gone = m;
            // Both calls run up to their first suspension here and are awaited only after the
            // block. By then the local pointer and the chat's entry are gone, so the calls
            // themselves must keep the manager alive.
            refreshing = m->refreshMessages();
            older = m->loadMoreMessages();
            MessageManager::releaseInstance(kChat);
        }
        QCOMPARE(test::wait(std::move(refreshing)).size(), 30);
        // The 30 messages fit in one page, so there is nothing older to load.
        QVERIFY(test::wait(std::move(older)).isEmpty());
        // Polled, because the last reference may be let go a little after the results arrive. A
        // manager that kept itself alive would fail here.
        QTRY_VERIFY_WITH_TIMEOUT(gone.expired(), 10000);
    }

    void callsDuringTheFirstLoadWaitForIt()
    {
        // A chat opened asks for its messages while the first load is under way; once that
        // answer is in, no later load tells the listener anything (it would take back what the
        // page set meanwhile).
        makeChat();
        fill(40);
        // Getting the manager already starts the first load; the listener is set before that load
        // can answer.
        auto m = MessageManager::forChat(kChat);
        QList<int> told;
        m->onMessagesChanged = [&](const QList<Record> &messages) { told << int(messages.size()); };
        QCoro::Task<int> counting = m->getMessagesCount();
        QCOMPARE(test::wait(m->refreshMessages()).size(), 40);
        QCOMPARE(test::wait(std::move(counting)), 40);
        // Keeps what was told up to the two answers. After the workers have settled the list must
        // be unchanged, which shows that no late load came in behind them.
        const QList<int> answered = told;
        test::settleWorkers();
        QCOMPARE(told, answered);
        // The first load, once, and the refresh's own.
        QCOMPARE(told, (QList<int>{40, 40}));
    }

    void pageSizePreferenceBelowOneIsIgnored()
    {
        makeChat();
        fill(30);
        // A stored 0 would make pages of nothing, so it is passed over and the global size of 20
        // applies.
        PreferenceStore::instance().setIntLater(QStringLiteral("chat_message_page_size"), 0);
        MessageManager::setGlobalPageSize(20);
        auto m = manager();
        QCOMPARE(m->messages().size(), 20);
        // A valid preference goes before the global size, and it is read at each refresh: the same
        // manager now loads 25 of the 30.
        PreferenceStore::instance().setIntLater(QStringLiteral("chat_message_page_size"), 25);
        test::wait(m->refreshMessages());
        QCOMPARE(m->messages().size(), 25);
    }

    void clearingAndLastUserTurn()
    {
        makeChat();
        auto m = manager();
        QVERIFY(test::wait(m->getLastUserMessagesToEnd()).isEmpty());
        for (const char *role : {"user", "assistant", "user", "assistant"})
            test::wait(m->addMessage(Record{{"role", role}, {"content", role}}));
        // The last user message and the answer after it; the earlier pair is left out.
        QCOMPARE(test::wait(m->getLastUserMessagesToEnd()).size(), 2);

        const QString second = json::getString(m->messages()[1], "id");
        // The message named is kept and those after it go, which leaves two of the four.
        test::wait(m->clearMessagesSince(second));
        QCOMPARE(m->messages().size(), 2);

        test::wait(m->clearMessages(false));
        QVERIFY(m->messages().isEmpty());
        QVERIFY(!m->hasMore());
        QCOMPARE(test::wait(m_storage->getChatMessagesCount(kChat)), 0);
        QCOMPARE(test::countRowsOf(*db(), "messages"), 4); // soft-deleted, not removed
    }

    void persistentMemoryMirror()
    {
        makeChat();
        auto m = manager();
        // Written while persistent memory is off, so it is not indexed. The rebuild further down
        // picks it up.
        const qint64 off = test::wait(m->addMessage(Record{{"role", "user"}, {"content", "before"}}));
        Q_UNUSED(off);
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(0));
        m->setPersistentMemoryEnabled();
        const qint64 id =
            test::wait(m->addMessage(Record{{"role", "user"}, {"content", "Mountain lake trip"}}));
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(1));
        const QList<Record> hits = test::wait(m->searchPersistentMemory(QStringLiteral("lake"), 5));
        QCOMPARE(hits.size(), 1);
        // The index gives the message id as text, while addMessage returns it as a number.
        QCOMPARE(json::getString(hits[0], "message_id"), QString::number(id));
        // A streamed chunk updates the indexed content only; the final text is indexed in full.
        test::wait(m->updateMessageContentById(QString::number(id), QStringLiteral("river"), true, false));
        QCOMPARE(test::wait(m->searchPersistentMemory(QStringLiteral("river"), 5)).size(), 0);
        test::wait(m->updateMessageContentById(QString::number(id), QStringLiteral("river bank")));
        QCOMPARE(test::wait(m->searchPersistentMemory(QStringLiteral("river"), 5)).size(), 1);
        test::wait(m->deleteMessage(QString::number(id)));
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(0));

        // Rebuild from the visible messages.
        QList<int> done;
        test::wait(m->rebuildPersistentMemoryIndexWithProgress(
            [&](int d, int, const QString &) { done << d; }));
        // The deleted message is not visible and stays out, so the one entry is "before", which
        // was never indexed when it was written.
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(1));
        QVERIFY(!done.isEmpty());

        // A released and re-made manager starts with persistent memory off.
        MessageManager::releaseInstance(kChat);
        QVERIFY(!MessageManager::forChat(kChat)->persistentMemoryEnabled());
    }

    // A restored message is visible again in its place, unsynced, and indexed once, also when
    // its index row was never taken out.
    void restoreTakesADeleteBack()
    {
        makeChat();
        fill(3);
        auto m = manager();
        m->setPersistentMemoryEnabled();
        // fill() goes past the manager, so the three rows reach the index only through this
        // rebuild.
        test::wait(m->rebuildPersistentMemoryIndexWithProgress([](int, int, const QString &) {}));
        const QString middle = json::getString(m->messages().at(1), "id");
        test::wait(m->deleteMessage(middle));
        QCOMPARE(m->messages().size(), 2);
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(2));
        test::wait(m->restoreMessage(middle));
        QCOMPARE(m->messages().size(), 3);
        QCOMPARE(json::getString(m->messages().at(1), "content"), QStringLiteral("m1"));
        // The flags are read from the table itself, since the restored row has to be unsynced
        // there for a later upload to pick it up.
        Statement flags(*db(), "SELECT is_deleted, is_synced FROM messages WHERE id = ?");
        // Parameters are counted from 1, the result columns read below from 0.
        flags.bind(1, std::int64_t(middle.toLongLong()));
        QVERIFY(flags.step());
        QCOMPARE(flags.int64(0), 0);
        QCOMPARE(flags.int64(1), 0);
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(3));
        test::wait(m->restoreMessage(middle)); // the index still holds it
        QCOMPARE(test::wait(m->getPersistentMemoryStats())["indexed_messages"], Record(3));
        QCOMPARE(m->messages().size(), 3);
    }

    void autoUpload()
    {
        test::LoopbackServer server;
        bool exists = false;
        int accept = -1; // -1: all
        QList<int> batchSizes;
        QStringList firstContents;
        // The handlers capture the locals by reference, so changing "exists" or "accept" between
        // steps changes the server's next answer without a new route.
        server.route("GET", "/api/chats/check/" + kChat.toUtf8(), [&](const test::RecordedRequest &) {
            return test::ScriptedReply::json(exists ? R"({"exists":true})" : R"({"exists":false})");
        });
        server.route("POST", "/api/messages/sync", [&](const test::RecordedRequest &request) {
            const Record body = *json::tryParse(request.body);
            const Record &list = body["messages"];
            batchSizes << int(list.size());
            firstContents << json::getString(list[0], "content");
            const int n = accept < 0 ? int(list.size()) : accept;
            return test::ScriptedReply::json(json::dumpUtf8(Record{{"syncedCount", n}}));
        });
        const QUrl base = server.baseUrl();
        CloudMessageUploader::setFactory([base] { return std::make_unique<HttpUploader>(base); });

        makeChat(true);
        // Four more than the ten of one batch, so a complete upload takes two runs.
        fill(14);
        // Not yet in the cloud: nothing is sent or marked.
        test::wait(MessageManager::runAutoUpload(kChat));
        QVERIFY(batchSizes.isEmpty());
        QCOMPARE(syncedCount(), 0);

        // The service confirms fewer than it got: nothing is marked.
        exists = true;
        accept = 3;
        test::wait(MessageManager::runAutoUpload(kChat));
        // The batch did go out, but 3 confirmed of 10 does not say which ones were taken, so none
        // of them is marked.
        QCOMPARE(batchSizes, QList<int>({10}));
        QCOMPARE(syncedCount(), 0);

        // Oldest ten first, then the rest.
        accept = -1;
        test::wait(MessageManager::runAutoUpload(kChat));
        QCOMPARE(batchSizes.last(), 10);
        // The same ten go out again, starting at m0, because the short answer left them unsynced.
        QCOMPARE(firstContents.last(), QStringLiteral("m0"));
        QCOMPARE(syncedCount(), 10);
        test::wait(MessageManager::runAutoUpload(kChat));
        QCOMPARE(batchSizes.last(), 4);
        QCOMPARE(firstContents.last(), QStringLiteral("m10"));
        QCOMPARE(syncedCount(), 14);

        // A write through the manager starts the upload by itself, without waiting.
        auto m = manager();
        // Later checks count from here, so they do not depend on how many batches the steps above
        // sent.
        const int before = int(batchSizes.size());
        test::wait(m->addMessage(Record{{"role", "user"}, {"content", "fresh"}}));
        // Polled, because addMessage returns without waiting for the upload it started.
        QTRY_COMPARE(batchSizes.size(), before + 1);
        QTRY_COMPARE(syncedCount(), 15);

        // Streamed intermediate writes do not upload; the final one does.
        const QString id = json::getString(m->messages().last(), "id");
        test::wait(m->updateMessageContentById(id, QStringLiteral("partial"), true, false));
        // No upload may start within this period (a longer one only makes the test slower).
        QTest::qWait(100);
        QCOMPARE(batchSizes.size(), before + 1);
        test::wait(m->updateMessageContentById(id, QStringLiteral("final")));
        QTRY_COMPARE(batchSizes.size(), before + 2);
        // Still 15: the final text sends a row that was already counted a second time and adds no
        // new one.
        QTRY_COMPARE(syncedCount(), 15);

        // Two triggers close together never send the same batch twice.
        test::wait(m->addMessage(Record{{"role", "user"}, {"content", "a"}}));
        // With the one started by addMessage, these make three triggers for a single unsynced
        // message.
        m->triggerAutoUpload();
        m->triggerAutoUpload();
        QTRY_COMPARE(syncedCount(), 16);
        // A second upload of the same batch may not come within this period (a longer one
        // only makes the test slower).
        QTest::qWait(200);
        // "a" is the only unsynced message, so each batch carrying it would have it first, and
        // counting first contents finds every time it was sent.
        int sentOfA = 0;
        for (const QString &c : firstContents)
            sentOfA += c == QLatin1String("a") ? 1 : 0;
        QCOMPARE(sentOfA, 1);
    }

    void noUploadWithoutTheSwitch()
    {
        test::LoopbackServer server;
        const QUrl base = server.baseUrl();
        CloudMessageUploader::setFactory([base] { return std::make_unique<HttpUploader>(base); });
        makeChat(false);
        fill(3);
        test::wait(MessageManager::runAutoUpload(kChat));
        // Not even the check whether the chat exists may reach the server.
        QCOMPARE(server.requests().size(), 0);
    }
};

VANTI_REGISTER_TEST(TestMessageManager)
#include "tst_messagemanager.moc"
