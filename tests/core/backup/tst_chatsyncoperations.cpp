/*
 * Runs chat upload and download against a fake cloud service and a real message table, then judges
 * each run by what the user, the database and the service see: toast text, is_synced flags, batch
 * sizes and received requests. A test stores messages, sets up how the fake answers, waits for one
 * operation to finish and then compares. The fake cloud is shared by the helpers and the tests and
 * is rebuilt around each one. Hooks on it have to be set before the operation starts, because they
 * act while a batch is being handled.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include "core/backup/ChatSyncOperations.h"
#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"

#include <QSignalSpy>

using namespace vanti;
using vanti::test::FakeCloudService;

namespace {

// Every helper and test works on this one chat id; it also appears literally in the endpoint paths
// the tests expect.
const QString kSyncChat = QStringLiteral("sync-chat");

// Gives message i its own second after 08:00, so stamp(75) is 08:01:15.000. The zero padding keeps
// the width fixed, so comparing the strings in SQL orders them by time. This holds for i from 0 to
// 3599; beyond that the minutes pass 59.
QString stamp(int i)
{
    return QStringLiteral("2024-06-01T08:%1:%2.000")
        .arg(i / 60, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test runs init and cleanup around each test and each data row, so no test may count on rows
// or cloud state left by another. Objects from operations() point into m_cloud and must not be
// used after cleanup resets it.
class TestChatSyncOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeCloudService> m_cloud;

    // A fresh service each time: one test closes the shared connection on purpose.
    static std::shared_ptr<Database> db() { return test::wait(DbService().database()); }
    static void save(const QList<Record> &messages)
    {
        test::wait(DbService().saveChatMessages(kSyncChat, messages));
    }

    // Message i gets its role, text, time and uuid from i alone: even numbers are the user's, odd
    // ones the assistant's. Tests can therefore name a row or a time without reading it back. A
    // count of 0 saves an empty list.
    void addMessages(int count, int offset = 0)
    {
        QList<Record> batch;
        for (int i = offset; i < offset + count; ++i)
            batch << Record{{"role", i % 2 ? "assistant" : "user"},
                            {"content", toStd(QStringLiteral("message %1").arg(i))},
                            {"timestamp", toStd(stamp(i))},
                            {"uuid", toStd(QStringLiteral("uuid-%1").arg(i))}};
        save(batch);
    }

    // The condition is pasted into the SQL as it stands, so pass only literals from the tests; "1"
    // counts every row of the chat. The -1 for a missing result row can't be mistaken for a real
    // count.
    int count(const std::string &where)
    {
        Statement st(*db(), std::string("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND ") + where);
        st.bind(1, kSyncChat);
        return st.step() ? int(st.int64(0)) : -1;
    }

    // The object gets a raw pointer to the fake's store, so m_cloud must outlive it. The title is
    // there to be looked for later in the request log, where it must not appear in plain text.
    std::shared_ptr<ChatSyncOperations> operations()
    {
        const Record record{{"id", toStd(kSyncChat)}, {"title", "Sync test"}};
        return std::make_shared<ChatSyncOperations>(record, &m_cloud->store);
    }

    // Returns a null Record when no row has the uuid, which is how a test shows that a message was
    // not stored. NULL sender columns become null values rather than empty strings, so the two
    // stay distinct in comparisons.
    Record row(const QString &uuid)
    {
        Statement st(*db(), "SELECT role, content, timestamp, sender, sender_avatar, is_deleted, "
                            "is_synced FROM messages WHERE chat_id = ? AND uuid = ?");
        st.bind(1, kSyncChat).bind(2, uuid);
        if (!st.step())
            return Record();
        return Record{{"role", toStd(st.text(0))}, {"content", toStd(st.text(1))},
                      {"timestamp", toStd(st.text(2))},
                      {"sender", st.isNull(3) ? Record() : Record(toStd(st.text(3)))},
                      {"sender_avatar", st.isNull(4) ? Record() : Record(toStd(st.text(4)))},
                      {"is_deleted", st.int64(5)}, {"is_synced", st.int64(6)}};
    }

private Q_SLOTS:
    void init()
    {
        // The toast checks compare English wording, so the language is fixed before anything can
        // show a text.
        T::setChinese(false);
        const DiskGuard::Allowed preparing("a test's own preparation");
        db()->exec("DELETE FROM messages");
        m_cloud = std::make_unique<FakeCloudService>();
        m_cloud->configure();
        m_cloud->answerChecks(kSyncChat);
    }
    void cleanup()
    {
        MessageManager::releaseInstance(kSyncChat);
        m_cloud.reset();
        test::resetGlobals();
    }

    void fullUploadInBatches()
    {
        addMessages(25);
        auto ops = operations();
        // The spies must be attached before the upload begins, or the first progress signal would
        // be missed.
        QSignalSpy shown(ops.get(), &ChatSyncOperations::progressShown);
        QSignalSpy closed(ops.get(), &ChatSyncOperations::progressClosed);
        QVERIFY(!ops->lastSyncTime());
        test::wait(ops->performFullUpload());
        QCOMPARE(m_cloud->batchSizes, (QList<int>{10, 10, 5}));
        QCOMPARE(m_cloud->server.requests().size(), 4); // the chat, then three batches
        QList<int> figures;
        for (const auto &args : shown) {
            QCOMPARE(args.at(1).toInt(), 25);
            figures << args.at(0).toInt();
        }
        // Progress starts at 0 before any batch is through, then grows by each batch: 10, 20, and
        // 25 after the last five.
        QCOMPARE(figures, (QList<int>{0, 10, 20, 25}));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(count("is_synced = 1"), 25);
        QCOMPARE(test::toastText(), QStringLiteral("Full sync complete! Synced 25 messages"));
        QVERIFY(ops->lastSyncTime());
        QVERIFY(!ops->isSyncing());
        // The service read every text with the shared key.
        QCOMPARE(json::getString(m_cloud->received.last(), "content"), QStringLiteral("message 24"));
    }

    void partlyConfirmedBatchStaysUnsynced()
    {
        addMessages(20);
        // The fake has already recorded the batch size when it asks for the confirmed number, so a
        // size of 1 means the first batch: 7 of its 10 are confirmed, and the second batch in
        // full.
        m_cloud->confirm = [this](const QList<Record> &batch) {
            return m_cloud->batchSizes.size() == 1 ? 7 : int(batch.size());
        };
        auto ops = operations();
        test::wait(ops->performFullUpload());
        QCOMPARE(count("is_synced = 1"), 10);
        // The first ten (oldest) wait for the next upload, under the same ids.
        QCOMPARE(count("is_synced = 0 AND timestamp <= '" + stamp(9).toStdString() + "'"), 10);
        // The toast adds up what the service confirmed, 7 + 10 = 17, while only 10 rows are
        // marked. A batch is marked as a whole or not at all, since a bare number doesn't tell
        // which messages were taken.
        QCOMPARE(test::toastText(), QStringLiteral("Full sync complete! Synced 17 messages"));

        m_cloud->confirm = nullptr;
        const QStringList firstIds = [this] {
            QStringList ids;
            for (int i = 0; i < 10; ++i)
                ids << json::getString(m_cloud->received[i], "id");
            return ids;
        }();
        // With every message confirmed again, this sends just the ten unmarked rows, which brings
        // the total to 20. The ids must equal those of the first attempt, so that the service can
        // recognise the seven it already confirmed.
        test::wait(ops->performIncrementalUpload());
        QCOMPARE(count("is_synced = 1"), 20);
        QStringList again;
        for (qsizetype i = m_cloud->received.size() - 10; i < m_cloud->received.size(); ++i)
            again << json::getString(m_cloud->received[i], "id");
        QCOMPARE(again, firstIds);
    }

    void zeroConfirmedBatchIsSkipped()
    {
        addMessages(15);
        // A batch with nothing confirmed doesn't end a full upload: the second batch of 5 still
        // goes out, and only those five are marked and counted.
        m_cloud->confirm = [this](const QList<Record> &batch) {
            return m_cloud->batchSizes.size() == 1 ? 0 : int(batch.size());
        };
        auto ops = operations();
        test::wait(ops->performFullUpload());
        QCOMPARE(m_cloud->batchSizes, (QList<int>{10, 5}));
        QCOMPARE(count("is_synced = 1"), 5);
        QCOMPARE(test::toastText(), QStringLiteral("Full sync complete! Synced 5 messages"));
    }

    void incrementalUploadOfFourteen()
    {
        addMessages(14);
        // An incremental upload needs the chat to exist in the cloud already; no full upload has
        // run here to create it.
        m_cloud->chats.insert(kSyncChat);
        auto ops = operations();
        // One incremental run sends at most one batch of ten, so 14 messages take two runs, 10 and
        // then 4.
        test::wait(ops->performIncrementalUpload());
        QCOMPARE(m_cloud->batchSizes, (QList<int>{10}));
        QCOMPARE(count("is_synced = 1"), 10);
        QCOMPARE(test::toastText(), QStringLiteral("Incremental sync complete! Synced 10 messages"));
        test::wait(ops->performIncrementalUpload());
        QCOMPARE(m_cloud->batchSizes, (QList<int>{10, 4}));
        QCOMPARE(count("is_synced = 1"), 14);
        const std::optional<QString> time = ops->lastSyncTime();
        QVERIFY(time);
        // Nothing left: nothing sent, and the time stays.
        test::wait(ops->performIncrementalUpload());
        QCOMPARE(m_cloud->batchSizes.size(), 2);
        QCOMPARE(test::toastText(), QStringLiteral("No messages to sync"));
        QCOMPARE(ops->lastSyncTime(), time);
    }

    void incrementalUploadPartlyConfirmed()
    {
        addMessages(6);
        m_cloud->chats.insert(kSyncChat);
        // Four of six is a failure here, unlike in a full upload, where a short batch still counts
        // toward the total. No row is marked and no sync time is set, so all six remain for the
        // next run.
        m_cloud->confirm = [](const QList<Record> &) { return 4; };
        auto ops = operations();
        test::wait(ops->performIncrementalUpload());
        QCOMPARE(count("is_synced = 1"), 0);
        QCOMPARE(test::toastText(), QStringLiteral("Incremental sync failed"));
        QVERIFY(!ops->lastSyncTime());
    }

    void chatMissingInTheCloud()
    {
        addMessages(3);
        auto ops = operations();
        test::wait(ops->performIncrementalUpload());
        QCOMPARE(test::toastText(),
                 QStringLiteral("Chat record not exists in cloud, please perform full sync first"));
        QVERIFY(m_cloud->batchSizes.isEmpty());
        QVERIFY(!ops->isSyncing());
    }

    void notConfigured()
    {
        // The key goes after init has configured the fake, so it is the only setting missing. The
        // upload must stop before its first request.
        m_cloud->store.entries.remove("e2ee_key");
        addMessages(3);
        auto ops = operations();
        test::wait(ops->performFullUpload());
        QCOMPARE(test::toastText(),
                 QStringLiteral("Cloud sync not configured, please configure the key first"));
        QCOMPARE(m_cloud->server.requests().size(), 0);
    }

    void downloadMatchesByUuidOnly()
    {
        // Local: a message with a sender, and an unrelated one at the instant a cloud message has.
        save({
            Record{{"role", "user"}, {"content", "local"}, {"timestamp", toStd(stamp(1))},
                   {"uuid", "shared"}, {"sender", "Alice"}, {"sender_avatar", "rel://alice.png"}},
            Record{{"role", "user"}, {"content", "unrelated"}, {"timestamp", toStd(stamp(5))},
                   {"uuid", "local-only"}, {"sender", "Bob"}}});
        // Three cases: a uuid known locally, a new uuid at the same instant as an unrelated local
        // row, and an entry whose ciphertext is replaced so that it can't be opened. The trailing
        // 1 on the second marks it as deleted.
        m_cloud->serveMessages(kSyncChat, {
            m_cloud->sealedEntry("shared", "assistant", "from cloud", stamp(2)),
            m_cloud->sealedEntry("cloud-new", "user", "same instant", stamp(5), 1),
            [this] { Record broken = m_cloud->sealedEntry("broken", "user", "x", stamp(6));
                     broken["content_cipher"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAA"; return broken; }()});
        auto ops = operations();
        test::wait(ops->performFullDownload());

        // Role, text and time come from the cloud, while the sender and avatar, which the cloud
        // entry lacks, keep their local values.
        QCOMPARE(row("shared"), (Record{{"role", "assistant"}, {"content", "from cloud"},
                                        {"timestamp", toStd(stamp(2))}, {"sender", "Alice"},
                                        {"sender_avatar", "rel://alice.png"}, {"is_deleted", 0},
                                        {"is_synced", 1}}));
        QCOMPARE(json::getString(row("local-only"), "content"), QStringLiteral("unrelated"));
        QCOMPARE(json::getString(row("local-only"), "sender"), QStringLiteral("Bob"));
        QCOMPARE(row("cloud-new")["is_deleted"], Record(1));
        QVERIFY(row("broken").is_null()); // undecryptable: dropped
        // The three rows are shared, local-only and cloud-new; the deleted one is stored too.
        // Merged counts only the two taken from the cloud.
        QCOMPARE(count("1"), 3);
        QCOMPARE(test::toastText(), QStringLiteral("Full download complete! Merged 2 messages"));
        const Record log = *json::tryParse(*ops->getLastSyncRequestLog());
        QCOMPARE(log, (Record{{"action", "full_download"}, {"chatId", toStd(kSyncChat)},
                              {"endpoint", "/api/messages/sync-chat"}, {"messages_count", 2}}));
        QVERIFY(ops->lastSyncTime());
    }

    // With no stored messages the request falls back to a fixed early date; with three, it asks
    // from the newest one, stamp(2).
    void incrementalDownloadAsksSince_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("since");
        QTest::newRow("empty chat") << 0 << QStringLiteral("2020-01-01T00:00:00Z");
        QTest::newRow("newest stored") << 3 << stamp(2);
    }
    void incrementalDownloadAsksSince()
    {
        QFETCH(int, stored);
        QFETCH(QString, since);
        addMessages(stored);
        m_cloud->serveMessages(kSyncChat, {});
        auto ops = operations();
        test::wait(ops->performIncrementalDownload());
        const auto request = m_cloud->server.lastRequest();
        QCOMPARE(request.path, QByteArray("/api/messages/sync-chat/updated"));
        // The target holds only path and query, so a dummy host makes it a full URL. Full decoding
        // makes the comparison independent of how the colons were escaped.
        QCOMPARE(QUrlQuery(QUrl::fromEncoded("http://x" + request.target)).queryItemValue(
                     "since", QUrl::FullyDecoded),
                 since);
        QCOMPARE(test::toastText(), QStringLiteral("No new updates"));
        const Record log = *json::tryParse(*ops->getLastSyncRequestLog());
        QCOMPARE(log["query"]["since"], Record(toStd(since)));
        QCOMPARE(log["messages_count"], Record(0));
        // An answer without messages leaves the sync time unset, though the request itself is
        // logged.
        QVERIFY(!ops->lastSyncTime());
    }

    void logOfTwelveMessages()
    {
        addMessages(12);
        auto ops = operations();
        test::wait(ops->performFullUpload());
        const Record log = *json::tryParse(*ops->getLastSyncRequestLog());
        QCOMPARE(log.size(), 3u);
        QCOMPARE(log[0]["type"], Record("chat_sync"));
        QVERIFY(log[0]["data_cipher"].is_string());
        QCOMPARE(log[1]["type"], Record("messages_sync"));
        // Twelve messages go out as 10 and 2. The log shows the first three of the ten plus an
        // ellipsis entry, hence 4; the batch of two is shown whole.
        QCOMPARE(log[1]["messages"].size(), 4u);
        QVERIFY(log[1]["messages"][2].contains("content_cipher"));
        QCOMPARE(log[1]["messages"][3], (Record{{"ellipsis", "..."}}));
        QCOMPARE(log[2]["messages"].size(), 2u);
        // Only ciphertexts: no title, no text.
        QVERIFY(!ops->getLastSyncRequestLog()->contains("message 1"));
        QVERIFY(!ops->getLastSyncRequestLog()->contains("Sync test"));
        // A later download keeps showing the upload's requests.
        m_cloud->serveMessages(kSyncChat, {});
        test::wait(ops->performFullDownload());
        QCOMPARE(json::tryParse(*ops->getLastSyncRequestLog())->size(), 3u);
        ops->clearLastRawSyncRequests();
        QVERIFY(!ops->getLastSyncRequestLog());
    }

    void secondPressWarns()
    {
        addMessages(3);
        auto ops = operations();
        // Unlike the awaited calls elsewhere, start returns while the upload is still under way,
        // so the second press meets a running operation.
        ops->start(ChatSyncOperations::Operation::FullUpload);
        QVERIFY(ops->isSyncing());
        QCOMPARE(ops->running(), ChatSyncOperations::Operation::FullUpload);
        ops->start(ChatSyncOperations::Operation::FullDownload);
        QCOMPARE(test::toastText(), QStringLiteral("Syncing in progress, please wait"));
        // Keeps the event loop turning until the upload ends; the requests are complete only then.
        QTRY_VERIFY(!ops->isSyncing());
        QCOMPARE(m_cloud->batchSizes, (QList<int>{3}));
        for (const auto &request : m_cloud->server.requests())
            QVERIFY(request.method != "GET"); // the download never ran
    }

    void exceptionClosesProgress()
    {
        addMessages(15);
        // The database goes away while the first batch is at the service: marking it throws.
        m_cloud->onMessagesSync = [] { test::closeSharedDatabase(DbService::getDatabasePath()); };
        auto ops = operations();
        QSignalSpy closed(ops.get(), &ChatSyncOperations::progressClosed);
        test::wait(ops->performFullUpload());
        // The progress display must close exactly once on the error path too, or it would stay
        // open over a failed sync.
        QCOMPARE(closed.size(), 1);
        QVERIFY(test::toastText().startsWith(QStringLiteral("Sync failed: ")));
        QVERIFY(!ops->isSyncing());
        QVERIFY(!ops->lastSyncTime());
    }

    void pageGoneStopsBatches()
    {
        addMessages(30);
        auto ops = operations();
        // The page is hidden while the first batch is being handled. That batch completes, and the
        // remaining 20 messages are not sent. The hook refers to a local variable, so it must not
        // fire after this test returns.
        m_cloud->onMessagesSync = [&ops] { ops->setShown(false); };
        test::wait(ops->performFullUpload());
        QCOMPARE(m_cloud->batchSizes, (QList<int>{10}));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included below for its
// signals and slots to link.
VANTI_REGISTER_TEST(TestChatSyncOperations)
#include "tst_chatsyncoperations.moc"
