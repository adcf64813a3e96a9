// The full-text index as the Memory tab drives it, over the real FTS5 table: a rebuild of
// 10,000 messages with its progress, rebuilds that fail (the index itself, a missing word
// segmenter) ending in the error toast, clearing that keeps the messages, and an owner that
// goes away meanwhile.
#include "core/chat/MessageManager.h"
#include "core/chatsettings/MemoryIndexState.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbSchema.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"

#include <QRegularExpression>
#include <QtTest/QtTest>

using namespace vanti;

namespace {

// Drives MemoryIndexState over a real database and compares the rows in the full-text table, the
// stored messages, the emitted signals and the toast. makeChat inserts messages by plain SQL, past
// MessageManager, so a new chat has messages but no index rows until a test rebuilds or adds some
// through the manager. Coroutines are run to their end with test::wait before results are read.
// The database, the managers kept per chat, the segmenter switch and the toasts outlive a single
// test, so init and cleanup put them back in order.
int indexRows(Database &db, const QString &chatId)
{
    Statement st(db, "SELECT COUNT(*) FROM fts_messages WHERE chat_id = ?");
    st.bind(1, chatId);
    // A COUNT query gives one row even when nothing matches, so an empty index reads as 0 and -1
    // can only mean that no row came back.
    return st.step() ? int(st.int64(0)) : -1;
}

} // namespace

class TestMemoryIndex : public QObject
{
    Q_OBJECT

    DbService m_db;
    // Ids of the chats made by the current test, kept so that cleanup can release their managers.
    QStringList m_chats;

    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }

    // A stored chat (persistent memory off) with `count` messages, written in one transaction.
    QString makeChat(int count)
    {
        // Static, so ids stay distinct across tests and data rows, and no count picks up rows from
        // an earlier chat.
        static int made = 0;
        const QString chatId = QStringLiteral("memory-index-%1").arg(++made);
        m_chats << chatId;
        StorageService storage;
        Record record{{"id", toStd(chatId)}, {"title", "T"}, {"persistent_memory_enabled", false}};
        test::wait(storage.saveChatRecord(record));
        auto database = db();
        // Lives until the function returns, so it covers the inserts and the commit.
        const DiskGuard::Allowed preparing("a test's own preparation");
        // Without a surrounding transaction SQLite would commit each insert on its own, which is
        // very slow for 10,000 rows.
        Transaction tx(*database);
        Statement insert(*database, "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                                    "VALUES (?, ?, ?, ?, ?)");
        for (int i = 0; i < count; ++i) {
            insert.bind(1, chatId).bind(2, i % 2 ? "assistant" : "user");
            insert.bind(3, QStringLiteral("message %1 about the lake").arg(i));
            // Pads the number to five digits, so message 42 ends in .00042 and sorting the
            // timestamps as text keeps the insertion order.
            insert.bind(4, QStringLiteral("2024-05-01T10:00:00.%1").arg(i, 5, 10, QLatin1Char('0')));
            insert.bind(5, QStringLiteral("%1-%2").arg(chatId).arg(i));
            insert.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            insert.reset();
        }
        tx.commit();
        return chatId;
    }

    // Counts the messages themselves, not the index rows, to show that rebuilding or clearing
    // leaves them in place.
    int storedMessages(const QString &chatId)
    {
        return test::wait(StorageService().getChatMessagesCount(chatId));
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        // Toasts are compared by exact text or expected to be absent, so one left from an earlier
        // test would spoil the result.
        ToastUtils::clearSnackBars();
    }
    void cleanup()
    {
        for (const QString &chatId : std::as_const(m_chats))
            MessageManager::releaseInstance(chatId);
        m_chats.clear();
        // The switch is static and one data row turns it off; left off, it would make later
        // rebuilds fail.
        PersistentMemoryService::setSegmenterAvailable(true);
        auto database = db();
        const DiskGuard::Allowed preparing("a test's own preparation");
        // The row that makes the index fail drops this table. It is made again here, so the next
        // test finds it even if that one stopped at a failed check.
        if (!database->tableExists(QStringLiteral("fts_messages")))
            DbSchema::createFtsTable(*database);
        test::resetGlobals();
    }

    void rebuildTenThousandMessages()
    {
        const QString chatId = makeChat(10000);
        MemoryIndexState index(chatId);
        QStringList texts;
        connect(&index, &MemoryIndexState::progressTextChanged, &index,
                [&texts](const QString &text) { texts << text; });
        QList<bool> rebuilding;
        connect(&index, &MemoryIndexState::rebuildingChanged, &index,
                [&rebuilding](bool on) { rebuilding << on; });

        QVERIFY(test::wait(index.rebuild()));

        QCOMPARE(test::toastText(), QStringLiteral("Rebuild persistent memory index success"));
        // The count held by the state and the rows in the table are checked separately, since
        // either could be right without the other.
        QCOMPARE(index.indexedCount(), 10000);
        QCOMPARE(indexRows(*db(), chatId), 10000);
        QCOMPARE(storedMessages(chatId), 10000);
        QCOMPARE(rebuilding, (QList<bool>{true, false}));
        // The count first, then every report as done/total: (0, 0) while the messages are read,
        // (0, total) before the old rows go, one before each batch of 100, (total, total).
        QCOMPARE(texts.value(0), QString());
        QCOMPARE(texts.value(1), QStringLiteral("Preparing to rebuild index... 10000 messages"));
        static const QRegularExpression report(
            QStringLiteral("^Preparing to rebuild index\\.\\.\\. (\\d+)/(\\d+) messages$"));
        QList<int> done;
        // Skips the empty text and the plain count, which has no slash and would not match the
        // pattern.
        for (const QString &text : texts.mid(2)) {
            const auto match = report.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            done << match.captured(1).toInt();
        }
        // 10,000 messages in batches of 100 give 100 reports, and the three others named above
        // make 103. The range leaves a little room around that.
        QVERIFY2(done.size() >= 100 && done.size() <= 104, qPrintable(QString::number(done.size())));
        // Equal neighbours pass, which matters because several reports start at 0.
        QVERIFY(std::is_sorted(done.begin(), done.end()));
        QCOMPARE(texts.last(), QStringLiteral("Preparing to rebuild index... 10000/10000 messages"));
        QCOMPARE(texts.value(texts.size() - 2),
                 QStringLiteral("Preparing to rebuild index... 9900/10000 messages"));
        // The rebuild left the chat's manager keeping the index in step from now on.
        QVERIFY(MessageManager::forChat(chatId)->persistentMemoryEnabled());
    }

    void failedRebuildsShowTheError_data()
    {
        QTest::addColumn<bool>("noSegmenter");
        QTest::addColumn<QString>("reason");
        // Only a fragment of the database's own error text, which is why the toast is searched for
        // it and not compared whole.
        QTest::newRow("index fails") << false << QStringLiteral("no such table");
        QTest::newRow("no segmenter")
            << true << QStringLiteral("The word segmenter is unavailable, the index rebuild is paused");
    }
    void failedRebuildsShowTheError()
    {
        QFETCH(bool, noSegmenter);
        QFETCH(QString, reason);
        const QString chatId = makeChat(250);
        MemoryIndexState index(chatId);
        // An index of 3 rows from before.
        auto manager = MessageManager::forChat(chatId);
        // Messages added through the manager are indexed from here on. The 250 written by makeChat
        // are not, so the count below is 3 and not 253.
        manager->setPersistentMemoryEnabled();
        for (int i = 0; i < 3; ++i)
            test::wait(manager->addMessage(Record{{"role", "user"}, {"content", "kept"}}));
        test::wait(index.loadCount());
        QCOMPARE(index.indexedCount(), 3);
        // The failure is set up only after the count of 3 was loaded, so the last check can tell a
        // count that was kept from one that was lost.
        if (noSegmenter)
            PersistentMemoryService::setSegmenterAvailable(false);
        else
            {
                const DiskGuard::Allowed preparing("a test's own preparation");
                db()->exec("DROP TABLE fts_messages");
            }

        // A failed rebuild returns false and reports its reason through the toast; no exception is
        // expected to reach the caller.
        QVERIFY(!test::wait(index.rebuild()));

        const QString toast = test::toastText();
        QVERIFY2(toast.startsWith(QStringLiteral("Rebuild persistent memory index failed: ")) &&
                     toast.contains(reason),
                 qPrintable(toast));
        QVERIFY(!index.isRebuilding());
        // The 250 inserted messages plus the 3 added ones: a failed rebuild loses none.
        QCOMPARE(storedMessages(chatId), 253);
        // The count is loaded again: untouched without a segmenter, gone with the table.
        QCOMPARE(index.indexedCount(), noSegmenter ? 3 : 0);
    }

    // An empty chat is a success and not an error: the progress still runs to its end, at 0/0, and
    // the usual toast appears.
    void rebuildWithoutMessages()
    {
        const QString chatId = makeChat(0);
        MemoryIndexState index(chatId);
        QStringList texts;
        connect(&index, &MemoryIndexState::progressTextChanged, &index,
                [&texts](const QString &text) { texts << text; });
        QVERIFY(test::wait(index.rebuild()));
        QCOMPARE(texts.value(1), QStringLiteral("Preparing to rebuild index... 0 messages"));
        QCOMPARE(texts.last(), QStringLiteral("Preparing to rebuild index... 0/0 messages"));
        QCOMPARE(test::toastText(), QStringLiteral("Rebuild persistent memory index success"));
        QCOMPARE(MemoryIndexState::clearButtonText(index.indexedCount()),
                 QStringLiteral("Clear index (0)"));
    }

    void clearKeepsTheMessages()
    {
        // 120 messages take more than one batch of 100, so the rebuild also has to handle a last
        // batch of only 20.
        const QString chatId = makeChat(120);
        MemoryIndexState index(chatId);
        QVERIFY(test::wait(index.rebuild()));
        QCOMPARE(index.indexedCount(), 120);
        // Released and made again: persistent memory is off until clear switches it on.
        MessageManager::releaseInstance(chatId);
        QVERIFY(test::wait(index.clear()));
        QCOMPARE(test::toastText(), QStringLiteral("Permanent memory index cleared"));
        QCOMPARE(index.indexedCount(), 0);
        QCOMPARE(indexRows(*db(), chatId), 0);
        QCOMPARE(storedMessages(chatId), 120);
    }

    void countLoadSetsTheLoadingFlag()
    {
        const QString chatId = makeChat(3);
        MemoryIndexState index(chatId);
        QList<bool> loading;
        connect(&index, &MemoryIndexState::loadingChanged, &index,
                [&loading](bool on) { loading << on; });
        auto manager = MessageManager::forChat(chatId);
        manager->setPersistentMemoryEnabled();
        // Only this message reaches the index. The three from makeChat do not, so the expected
        // count is 1 and not 4.
        test::wait(manager->addMessage(Record{{"role", "user"}, {"content", "indexed"}}));
        test::wait(index.loadCountAsync());
        QCOMPARE(loading, (QList<bool>{true, false}));
        QCOMPARE(index.indexedCount(), 1);
        QVERIFY(!index.isLoading());
    }

    void ownerGoneShowsNothing()
    {
        const QString chatId = makeChat(300);
        auto index = std::make_unique<MemoryIndexState>(chatId);
        // The task is held outside the state, so it can still be waited for once the state is
        // gone.
        auto rebuilding = index->rebuild();
        index.reset(); // the page closes while the rebuild runs
        // The rebuild has to end by itself with false, neither hanging nor touching the destroyed
        // state, and must not raise a toast for a page that is closed.
        QVERIFY(!test::wait(std::move(rebuilding)));
        QCOMPARE(test::toastText(), QString());
    }

    void confirmationText()
    {
        // The texts come from static functions that take the numbers directly, so no chat or index
        // is needed here.
        QCOMPARE(MemoryIndexState::clearConfirmationText(7),
                 QStringLiteral("Are you sure you want to clear the permanent memory index of the "
                                "current conversation? This will delete 7 index records.\n\nAfter "
                                "clearing, you can rebuild the index by \"rebuild index\".\n\nNote: "
                                "This will only clear the index, not delete chat messages."));
        T::setChinese(true);
        QCOMPARE(MemoryIndexState::clearButtonText(12), QStringLiteral("清空索引 (12条)"));
        // The same function shape as the reports of a running rebuild, with done first and total
        // second.
        QCOMPARE(MemoryIndexState::progressText(100, 250),
                 QStringLiteral("正在准备重建索引... 100/250 条消息"));
    }
};

VANTI_REGISTER_TEST(TestMemoryIndex)
#include "tst_memoryindex.moc"
