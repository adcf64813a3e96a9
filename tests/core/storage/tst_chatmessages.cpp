/*
 * Checks how chat messages are stored, merged, paged, hidden, searched and marked for upload, by
 * driving the storage services against a real database and reading the outcome back. Before each
 * test both tables are emptied and the row of one chat is created, so counts over a whole table
 * are exact. test::wait turns an asynchronous call into its result, which keeps the steps of a
 * test strictly in order. Two service objects work on the same rows, so what one writes the other
 * has to see, and raw SQL confirms columns that the services do not return.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QRegularExpression>

using namespace vanti;

namespace {

// The chat that init() creates. Tests that need a second chat use the id "other", which gets no
// row in chats.
const QString kChat = QStringLiteral("chat");

// The time is a required argument, so a test decides the age order itself instead of leaving it to
// the clock. No uuid is set here; mergeSave adds one where the match depends on it.
Record msg(const QString &content, const QString &timestamp, const char *role = "user")
{
    return Record{{"role", role}, {"content", toStd(content)}, {"timestamp", toStd(timestamp)}};
}


} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each data row of a
// data-driven one, so mergeSave starts from emptied tables five times.
class TestChatMessages : public QObject
{
    Q_OBJECT

    StorageService *m_storage = nullptr;
    // Lives as long as the test object, while m_storage is made anew for each test. It gives
    // direct access to calls such as saveChatMessages and getUnsyncedMessages.
    DbService m_db;

    // For raw checks and preparation. Statements that write through it are wrapped in a
    // DiskGuard::Allowed scope; plain reads are not.
    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }

    // A chat whose row exists, so that record bookkeeping runs.
    void makeChat()
    {
        // A named variable, because saveChatRecord writes the updated_at stamp back into the
        // record it is given.
        Record record{{"id", toStd(kChat)}, {"title", "T"}};
        test::wait(m_storage->saveChatRecord(record));
    }

    // Reads the row anew on each call, so it shows what the last write left. The result is
    // dereferenced unchecked: the chat row has to exist, which makeChat() sees to.
    Record storedRecord()
    {
        return *test::wait(m_db.getChatRecordData(kChat));
    }

private Q_SLOTS:
    void init()
    {
        m_storage = new StorageService();
        {
            // The permission lasts as long as this object, so the inner block ends it right after
            // the one statement.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("DELETE FROM chats");
        }
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("DELETE FROM messages");
        }
        // Comes last: it needs m_storage, and the DELETE on chats would take the new row away
        // again.
        makeChat();
    }
    void cleanup()
    {
        // The service goes before the globals are reset; m_db stays and serves the next test as
        // well.
        delete m_storage;
        test::resetGlobals();
    }

    void appendStampsRecord()
    {
        // Set before the append, since the message below has no timestamp and takes the clock's
        // time when it is stored. A fixed clock makes that stamp comparable to the millisecond.
        Clock::setFixed(isotime::parse(QStringLiteral("2024-06-01T12:00:00.000"))->time);
        const qint64 id = test::wait(m_storage->appendChatMessage(
            kChat, Record{{"role", "assistant"}, {"content", "<think>plan</think>Answer"}}));
        {
            // Closed before the next write: a statement left open keeps its reading of the
            // file, and the writes are another connection's.
            Statement st(*db(), "SELECT id, timestamp, uuid, is_deleted, is_synced FROM messages");
            QVERIFY(st.step());
            // The number returned by the append is the row id, which later calls take as text to
            // name the message.
            QCOMPARE(st.int64(0), id);
            QCOMPARE(st.text(1), QStringLiteral("2024-06-01T12:00:00.000"));
            // 32 lowercase hex digits and 4 dashes make 36 characters; the braces that
            // QUuid::toString() adds by default would fail the match.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f-]{36}$")).match(st.text(2)).hasMatch());
            // A new row starts out visible and still waiting for upload.
            QCOMPARE(st.int64(3), 0);
            QCOMPARE(st.int64(4), 0);
        }
        Record record = storedRecord();
        // The stored content keeps its thinking block, but the record gets the text without it:
        // "<think>plan</think>Answer" becomes "Answer".
        QCOMPARE(json::getString(record, "last_message"), QStringLiteral("Answer"));
        QCOMPARE(json::getString(record, "updated_at"), QStringLiteral("2024-06-01T12:00:00.000"));

        // A system message moves the time but not last_message.
        Clock::setFixed(isotime::parse(QStringLiteral("2024-06-01T13:00:00.000"))->time);
        test::wait(m_storage->appendChatMessage(kChat, Record{{"role", "system"}, {"content", "S"}}));
        record = storedRecord();
        QCOMPARE(json::getString(record, "last_message"), QStringLiteral("Answer"));
        QCOMPARE(json::getString(record, "updated_at"), QStringLiteral("2024-06-01T13:00:00.000"));
    }

    // The last message is set in the stored record without reading it: every other key keeps
    // its value and its place, and a reader of the settings gets the record without it.
    void lastMessageKeepsTheRestOfTheRecord()
    {
        // Holds values that a careless rewrite of the JSON text could alter: a fraction, an
        // integer, quotes, a line break, non-ASCII letters and a nested list of mixed types.
        Record record{{"id", toStd(kChat)},
                      {"title", "T"},
                      {"temperature", 0.7},
                      {"count", 12},
                      {"notes", "a \"quoted\"\nline — ünïcode"},
                      {"nested", {{"list", {1, 2.5, "x"}}, {"flag", true}}}};
        test::wait(m_storage->saveChatRecord(record));
        // The comparison starts from the stored form, not from the variable above, because saving
        // itself may arrange the record differently.
        const Record before = storedRecord();
        // Quotes, a line break and a tab have to be escaped on the way into the JSON text, or the
        // record could not be parsed afterwards.
        test::wait(m_storage->appendChatMessage(
            kChat, Record{{"role", "assistant"}, {"content", "Line \"one\"\n\ttwo"}}));
        const Record after = storedRecord();
        QCOMPARE(json::getString(after, "last_message"), QStringLiteral("Line \"one\"\n\ttwo"));
        Record rest = after;
        // These two keys are the ones an append may change, so they leave both sides. Erasing a
        // key that is absent does nothing, so it does not matter whether the first record had a
        // last_message.
        rest.erase("last_message");
        rest.erase("updated_at");
        Record expected = before;
        expected.erase("last_message");
        expected.erase("updated_at");
        // Compared as text, since that also catches a key that changed its place.
        QCOMPARE(json::dumpQ(rest), json::dumpQ(expected));

        const std::optional<Record> settings = test::wait(m_db.getChatRecordData(kChat, false));
        QVERIFY(settings);
        QVERIFY(!settings->contains("last_message"));
        QCOMPARE(json::getString(*settings, "notes"), json::getString(after, "notes"));
    }

    // Each row merges one message into a chat that holds "u-1" and "u-2". A match is sought by
    // uuid first and then by time; rows is 2 when a stored message was updated and 3 when one was
    // added.
    void mergeSave_data()
    {
        QTest::addColumn<QString>("incoming");   // JSON of the merged message
        QTest::addColumn<QString>("content");    // content of row 1 afterwards
        QTest::addColumn<QString>("uuid");       // uuid of row 1 afterwards
        QTest::addColumn<int>("rows");
        // The time in 2030 belongs to no stored message, so the uuid alone can have made the
        // match.
        QTest::newRow("known uuid updates, keeps uuid")
            << R"({"uuid":"u-1","content":"edited","timestamp":"2030-01-01T00:00:00.000"})"
            << "edited" << "u-1" << 2;
        // "u-x" is unknown, but the time is that of the first message. Its content is replaced
        // while the stored uuid "u-1" wins over the incoming one.
        QTest::newRow("unknown uuid, same time updates, keeps stored uuid")
            << R"({"uuid":"u-x","content":"by time","timestamp":"2024-03-01T10:00:00.000"})"
            << "by time" << "u-1" << 2;
        QTest::newRow("no uuid, same time updates")
            << R"({"content":"no uuid","timestamp":"2024-03-01T10:00:00.000"})"
            << "no uuid" << "u-1" << 2;
        // Neither uuid nor time is known, so the first row keeps its content and the count goes
        // from 2 to 3.
        QTest::newRow("nothing matches: inserted")
            << R"({"uuid":"u-new","content":"new","timestamp":"2024-03-01T11:00:00.000"})"
            << "first" << "u-1" << 3;
        QTest::newRow("empty uuid falls back to time")
            << R"({"uuid":"","content":"empty uuid","timestamp":"2024-03-01T10:00:00.000"})"
            << "empty uuid" << "u-1" << 2;
    }
    void mergeSave()
    {
        QFETCH(QString, incoming);
        QFETCH(QString, content);
        QFETCH(QString, uuid);
        QFETCH(int, rows);
        Record first = msg(QStringLiteral("first"), test::stampAt(0));
        first["uuid"] = "u-1";
        Record second = msg(QStringLiteral("second"), test::stampAt(1));
        second["uuid"] = "u-2";
        test::wait(m_db.saveChatMessages(kChat, {first, second}));
        // The JSON of the data row is dereferenced without a check, so a new row has to hold text
        // that parses.
        test::wait(m_db.saveChatMessages(kChat, {*json::tryParse(incoming)}));
        // The lowest id is the message saved first, the one that the data rows aim at.
        Statement st(*db(), "SELECT content, uuid FROM messages ORDER BY id LIMIT 1");
        QVERIFY(st.step());
        QCOMPARE(st.text(0), content);
        QCOMPARE(st.text(1), uuid);
        QCOMPARE(test::countRowsOf(*db(), "messages"), rows);
    }

    // Feeds the service its own output: records read for display must carry enough to find their
    // rows again, or the merge would double them to 10.
    void mergingVisibleMessagesBackChangesNothing()
    {
        for (int i = 0; i < 5; ++i)
            test::wait(m_storage->appendChatMessage(kChat, msg(QStringLiteral("m%1").arg(i), test::stampAt(i))));
        // The schema is compared as well, because a merge may touch rows but must leave tables and
        // indexes as they are.
        const QStringList before = test::describeSchema(*db());
        const QList<Record> visible = test::wait(m_storage->getChatMessages(kChat));
        test::wait(m_db.saveChatMessages(kChat, visible));
        QCOMPARE(test::countRowsOf(*db(), "messages"), 5);
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages(kChat))), test::contentsOf(visible));
        QCOMPARE(test::describeSchema(*db()), before);
    }

    void pagingReachesEveryVisibleMessage()
    {
        QList<Record> batch;
        // The offset of 1000 leaves room below for the older time of the message that is merged
        // afterwards.
        for (int i = 0; i < 250; ++i)
            batch << msg(QStringLiteral("m%1").arg(i), test::stampAt(1000 + i));
        test::wait(m_db.saveChatMessages(kChat, batch));
        // Merged later with an older time than every message: highest row id, oldest time.
        test::wait(m_db.saveChatMessages(kChat, {msg(QStringLiteral("restored"), test::stampAt(5))}));

        // With 251 messages the pages are m150 to m249, then m50 to m149, then "restored" with m0
        // to m49, and at last an empty one.
        QList<Record> page = test::wait(m_storage->getChatMessagesPaginated(kChat, 100));
        QCOMPARE(page.size(), 100);
        QCOMPARE(json::getString(page.last(), "content"), QStringLiteral("m249"));
        QStringList seen = test::contentsOf(page);
        while (true) {
            // The id only names the place to go on from. Taking rows with a smaller id would miss
            // "restored", whose id is above that of every other message although it is the oldest.
            const qint64 oldest = json::getString(page.first(), "id").toLongLong();
            page = test::wait(m_storage->getChatMessagesPaginated(kChat, 100, oldest));
            if (page.isEmpty())
                break;
            // A page is in ascending order and older than those before it, so it goes in front.
            seen = test::contentsOf(page) + seen;
        }
        QCOMPARE(seen.size(), 251);
        QCOMPARE(seen.first(), QStringLiteral("restored"));
        QCOMPARE(seen, test::contentsOf(test::wait(m_storage->getChatMessages(kChat))));
    }

    void rowsWithoutTimestampAreReachedByPaging()
    {
        // Files of older versions may hold messages without a time: they sort first, as the
        // oldest, and paging reaches every one of them.
        QList<Record> batch;
        for (int i = 0; i < 7; ++i)
            batch << msg(QStringLiteral("t%1").arg(i), test::stampAt(1000 + i));
        test::wait(m_db.saveChatMessages(kChat, batch));
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Plain SQL, because appendChatMessage fills in a time where none is given. The
            // statement is declared after the permission and therefore goes away before it.
            Statement insert(*db(), "INSERT INTO messages (chat_id, role, content, timestamp, uuid, "
                                    "is_deleted, is_synced) VALUES (?, 'user', ?, NULL, ?, 0, 0)");
            for (int i = 0; i < 5; ++i) {
                insert.bind(1, kChat).bind(2, QStringLiteral("n%1").arg(i)).bind(3, QStringLiteral("u%1").arg(i));
                insert.exec();
                // A stepped statement has to be reset before it can take new values and run again.
                insert.reset();
            }
        }
        const QStringList all = test::contentsOf(test::wait(m_storage->getChatMessages(kChat)));
        // The rows without a time were inserted last and have the higher ids, yet they lead, in
        // the order of insertion.
        QCOMPARE(all, QStringList({"n0", "n1", "n2", "n3", "n4", "t0", "t1", "t2", "t3", "t4",
                                   "t5", "t6"}));
        // The sizes put page borders in different places among the 12 messages. Size 1 makes each
        // message the starting point once, 5 gives a page that mixes both kinds (n2, n3, n4, t0,
        // t1), 12 fits exactly and 20 is more than there is.
        for (int pageSize : {1, 2, 3, 5, 12, 20}) {
            QList<Record> page = test::wait(m_storage->getChatMessagesPaginated(kChat, pageSize));
            QStringList seen = test::contentsOf(page);
            while (!page.isEmpty()) {
                const qint64 oldest = json::getString(page.first(), "id").toLongLong();
                page = test::wait(m_storage->getChatMessagesPaginated(kChat, pageSize, oldest));
                seen = test::contentsOf(page) + seen;
            }
            QCOMPARE(seen, all);
        }
        // The manager's list pages through them as well.
        MessageManager::setGlobalPageSize(4);
        // Fetched after the page size is set, so that its first load takes 4 of the 12 messages.
        auto manager = MessageManager::forChat(kChat);
        QStringList loaded = test::contentsOf(test::wait(manager->refreshMessages()));
        // loadMoreMessages returns just the older messages it added, so putting them in front
        // rebuilds the whole list.
        while (manager->hasMore())
            loaded = test::contentsOf(test::wait(manager->loadMoreMessages())) + loaded;
        QCOMPARE(loaded, all);
        // Instances are kept by chat id and the page size is global, so both are put back for the
        // tests that follow.
        MessageManager::releaseInstance(kChat);
        MessageManager::setGlobalPageSize(100);
    }

    void softDeletionHidesButCloudSeesIt()
    {
        QList<qint64> ids;
        for (int i = 0; i < 4; ++i)
            ids << test::wait(m_storage->appendChatMessage(
                kChat, msg(QStringLiteral("needle %1").arg(i), test::stampAt(i))));
        // Marked as synced before the deletion, so that the unsynced list below proves the
        // deletion made it wait for upload again.
        test::wait(m_db.markMessagesAsSynced(kChat, {QString::number(ids[1])}));
        test::wait(m_storage->deleteChatMessage(kChat, QString::number(ids[1])));

        QCOMPARE(test::wait(m_storage->getChatMessagesCount(kChat)), 3);
        QVERIFY(!test::contentsOf(test::wait(m_storage->getChatMessages(kChat))).contains("needle 1"));
        QVERIFY(!test::contentsOf(test::wait(m_storage->getChatMessagesPaginated(kChat, 10))).contains("needle 1"));
        QCOMPARE(test::wait(m_storage->searchChatMessages(kChat, QStringLiteral("needle"))).size(), 3);
        const QList<Record> unsynced = test::wait(m_db.getUnsyncedMessages(kChat));
        // All four: three that were never uploaded, and the deleted one, whose deletion the cloud
        // still has to learn of.
        QCOMPARE(unsynced.size(), 4);
        QCOMPARE(unsynced[1]["is_deleted"], Record(1));
        QCOMPARE(json::getString(unsynced[1], "content"), QStringLiteral("needle 1"));

        // Everything after a message; the message itself stays.
        test::wait(m_storage->deleteChatMessagesSince(kChat, QString::number(ids[2])));
        // Starting from needle 2, only needle 3 is hidden; needle 1 was hidden before.
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages(kChat))),
                 QStringList({"needle 0", "needle 2"}));
        // Unknown ids change nothing; a non-integer id fails.
        test::wait(m_storage->deleteChatMessage(kChat, QStringLiteral("99999")));
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(m_storage->deleteChatMessagesSince(
                                                 kChat, QStringLiteral("abc"))));

        // The user turns: visible user rows of this chat only.
        test::wait(m_storage->appendChatMessage(kChat, msg(QStringLiteral("reply"), test::stampAt(5), "assistant")));
        test::wait(m_storage->appendChatMessage(QStringLiteral("other"), msg(QStringLiteral("x"), test::stampAt(6))));
        // Needle 0 and needle 2. The hidden needles 1 and 3, the assistant's reply and the message
        // of the other chat do not count.
        QCOMPARE(test::wait(m_db.getUserMessagesCount(kChat)), 2);
    }

    void searchMatchesTheKeywordLiterally_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expected");
        // As a LIKE pattern the percent sign would stand for any text, and "500 off" would be
        // found too.
        QTest::newRow("percent") << "50%" << QStringList{"50% off"};
        // The underscore stands for any one character in LIKE, which would let "axb" through.
        QTest::newRow("underscore") << "a_b" << QStringList{"a_b"};
        QTest::newRow("backslash") << "c\\d" << QStringList{"c\\d"};
        // "500 off" is stored second and therefore comes first.
        QTest::newRow("case-insensitive ASCII, newest first") << "OFF" << QStringList{"500 off", "50% off"};
        QTest::newRow("no match") << "zzz" << QStringList{};
    }
    void searchMatchesTheKeywordLiterally()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, expected);
        const QStringList texts = {"50% off", "500 off", "a_b", "axb", "c\\d", "cxd"};
        for (int i = 0; i < texts.size(); ++i)
            test::wait(m_storage->appendChatMessage(kChat, msg(texts[i], test::stampAt(i))));
        const QList<Record> hits = test::wait(m_storage->searchChatMessages(kChat, keyword));
        QCOMPARE(test::contentsOf(hits), expected);
        // The upload flag is internal bookkeeping and stays out of search results.
        for (const Record &hit : hits)
            QVERIFY(!hit.contains("is_synced"));
    }

    void updateTouchesRecordOnlyForNewest()
    {
        Clock::setFixed(isotime::parse(QStringLiteral("2024-06-01T12:00:00.000"))->time);
        const qint64 older = test::wait(m_storage->appendChatMessage(kChat, msg("a", test::stampAt(1))));
        const qint64 newest = test::wait(m_storage->appendChatMessage(kChat, msg("b", test::stampAt(2))));
        // A day later, so that any stamp set by the next update would show.
        Clock::setFixed(isotime::parse(QStringLiteral("2024-06-02T12:00:00.000"))->time);
        test::wait(m_storage->updateChatMessage(kChat, QString::number(older),
                                                Record{{"content", "a2"}}));
        QCOMPARE(json::getString(storedRecord(), "last_message"), QStringLiteral("b"));
        QCOMPARE(json::getString(storedRecord(), "updated_at"),
                 QStringLiteral("2024-06-01T12:00:00.000"));
        // The newest message does reach the record, again without its thinking. A key that is no
        // column is passed over and does not make the update fail.
        test::wait(m_storage->updateChatMessage(kChat, QString::number(newest),
                                                Record{{"content", "<think>x</think>b2"},
                                                       {"unknown_column", "ignored"}}));
        QCOMPARE(json::getString(storedRecord(), "last_message"), QStringLiteral("b2"));
        QCOMPARE(json::getString(storedRecord(), "updated_at"),
                 QStringLiteral("2024-06-02T12:00:00.000"));
        // Another chat's message is not touched.
        test::wait(m_storage->updateChatMessage(QStringLiteral("other"), QString::number(older),
                                                Record{{"content", "hijack"}}));
        // The row id was right but the chat was not, so "a2" is still there: an update needs both
        // to match.
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages(kChat))),
                 QStringList({"a2", "<think>x</think>b2"}));
    }

    void unsyncedBatchesAndMarking()
    {
        for (int i = 0; i < 15; ++i)
            test::wait(m_storage->appendChatMessage(kChat, msg(QStringLiteral("m%1").arg(i), test::stampAt(i))));
        QList<Record> batch = test::wait(m_db.getUnsyncedMessages(kChat));
        // A batch is limited to 10, oldest first, so m10 to m14 wait for the next one.
        QCOMPARE(batch.size(), 10);
        QCOMPARE(json::getString(batch.first(), "content"), QStringLiteral("m0"));
        QCOMPARE(QList<std::string>({batch[0].begin().key(), std::next(batch[0].begin()).key()}),
                 QList<std::string>({"id", "uuid"}));
        // A message changed after it was read is not marked.
        test::wait(m_storage->updateChatMessage(kChat, json::getString(batch[3], "id"),
                                                Record{{"content", "changed"}}));
        const QStringList marked = test::wait(m_db.markUploadedMessagesAsSynced(kChat, batch));
        // Ten were read, but the fourth was changed in between. Marking it would lose the change,
        // as the cloud has the earlier text.
        QCOMPARE(marked.size(), 9);
        QVERIFY(!marked.contains(json::getString(batch[3], "id")));
        batch = test::wait(m_db.getUnsyncedMessages(kChat));
        // The changed message keeps its place by age, so it comes ahead of the five that were not
        // in the first batch.
        QCOMPARE(test::contentsOf(batch), QStringList({"changed", "m10", "m11", "m12", "m13", "m14"}));
    }
};

// Q_OBJECT in a .cpp file needs the generated moc code included after the class, which is why the
// include closes the file.
VANTI_REGISTER_TEST(TestChatMessages)
#include "tst_chatmessages.moc"
