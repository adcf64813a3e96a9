/*
 * Checks the life of a chat record: saving, reading back, listing, converting an old setting,
 * refreshing embedded configurations and deleting through the recycle bin. A saved record is split
 * into columns, a JSON text and message rows, and the tests look at both the parts and the record
 * put together again. Rows that the services would not write themselves are planted with raw SQL.
 * The last test goes through ChatMetaManager, which keeps a sorted list on top of the same storage
 * and reports changes by a callback.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/DbFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/backup/RecycleBinService.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

// Without a title the key is left out altogether, not set to null, so that the fallback title can
// be tested.
Record chat(const char *id, const char *title = nullptr)
{
    Record r = Record::object();
    r["id"] = id;
    if (title)
        r["title"] = title;
    return r;
}

Record message(const char *role, const char *content, const char *timestamp)
{
    return Record{{"role", role}, {"content", content}, {"timestamp", timestamp}};
}

// Counts the copies lying directly in the bin. Tests compare the number before and after, since
// the bin may hold copies from elsewhere.
int recycleBinFiles()
{
    return int(QDir(RecycleBinService::instance().recycleBinDir())
                   .entryList({QStringLiteral("*.json")}, QDir::Files)
                   .size());
}

} // namespace

class TestChatRecords : public QObject
{
    Q_OBJECT

    StorageService *m_storage = nullptr;

    // Comes from the service under test, so it may be called only between init() and cleanup().
    std::shared_ptr<Database> db() { return test::wait(m_storage->dbService().database()); }

    // The text is parsed without a check and has to be a valid ISO time. The clock then stands
    // still until the next call, so saves in between get equal stamps.
    void setTime(const char *iso)
    {
        Clock::setFixed(isotime::parse(QString::fromLatin1(iso))->time);
    }

private Q_SLOTS:
    // No chat is created here, unlike in the message tests: several tests count chats and expect
    // exactly their own.
    void init()
    {
        m_storage = new StorageService();
        auto conn = db();
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            conn->exec("DELETE FROM chats");
        }
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            conn->exec("DELETE FROM messages");
        }
    }
    void cleanup()
    {
        delete m_storage;
        // The manager is a single shared instance with a list in memory, which would otherwise
        // outlive the rows it was read from.
        ChatMetaManager::resetForTests();
        test::resetGlobals();
    }

    void saveAndReadBack()
    {
        setTime("2024-05-01T10:00:00.000");
        Record record = chat("c1");
        // A setting without a column of its own, to show that such a key survives inside the JSON.
        record["persistent_memory_enabled"] = true;
        // The messages travel inside the record but are stored as rows of their own.
        record["messages"] = Record::array({message("user", "hi", "2024-05-01T09:00:00.000"),
                                            message("assistant", "hello", "2024-05-01T09:00:01.000")});
        test::wait(m_storage->saveChatRecord(record));
        // The caller's map carries the stamp.
        QCOMPARE(json::getString(record, "updated_at"), QStringLiteral("2024-05-01T10:00:00.000"));

        // Row: title "New Chat", created_at the save time; JSON without title and messages.
        Statement row(*db(), "SELECT title, created_at, updated_at, data FROM chats WHERE id='c1'");
        QVERIFY(row.step());
        QCOMPARE(row.text(0), QStringLiteral("New Chat"));
        QCOMPARE(row.text(1), QStringLiteral("2024-05-01T10:00:00.000"));
        const Record data = *json::tryParse(row.text(3));
        // What has its own column or table is not kept a second time in the JSON, where the two
        // could drift apart.
        QVERIFY(!data.contains("title"));
        QVERIFY(!data.contains("messages"));
        QVERIFY(!data.contains("created_at"));

        const Record back = test::wait(m_storage->getChatRecord(QStringLiteral("c1")));
        // Reading joins the parts again: the message rows return as an array, in their order.
        QCOMPARE(back["messages"].size(), size_t(2));
        QCOMPARE(json::getString(back["messages"][0], "content"), QStringLiteral("hi"));
        QCOMPARE(back["persistent_memory_enabled"], Record(true));

        // Summary: title "New Chat", created_at from the row.
        const QList<Record> list = test::wait(m_storage->getChatConfigs());
        QCOMPARE(list.size(), 1);
        QCOMPARE(json::getString(list[0], "title"), QStringLiteral("New Chat"));
        QCOMPARE(json::getString(list[0], "created_at"), QStringLiteral("2024-05-01T10:00:00.000"));
        // The record never set last_message; it comes from the last of the saved messages.
        QCOMPARE(json::getString(list[0], "last_message"), QStringLiteral("hello"));
        // Missing in the record, but a summary carries it as false.
        QCOMPARE(list[0]["is_pinned"], Record(false));
    }

    // A listed chat costs its row: its summary keeps the start of its last message (thinking
    // taken out, as the list shows it), not a whole long text, and reads the whole only where
    // thinking that goes on past that start hides what follows. A record that keeps a long
    // last message itself, and one that cannot be read, are listed (or skipped) as before.
    void summariesKeepTheStartOfTheLastMessage_data()
    {
        // Each row gives the content of the last message and what the summary should keep of it.
        // The bound is 4096 UTF-16 units, counted on the text as the list shows it.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("kept");
        // 36 characters repeated 30000 times make 1,080,000.
        const QString prose = QStringLiteral("The lantern by the door burned low. ").repeated(30000);
        QTest::newRow("short") << QStringLiteral("hello") << QStringLiteral("hello");
        QTest::newRow("short, thinking taken out")
            << QStringLiteral("<think>hm</think>The answer.") << QStringLiteral("The answer.");
        QTest::newRow("a megabyte") << prose << prose.left(4096);
        // The first 4096 characters are nothing but thinking, so the answer is found only by
        // reading the whole text.
        QTest::newRow("long thinking, then the answer")
            << QStringLiteral("<think>") + prose.left(20000) + QStringLiteral("</think>The answer.")
            << QStringLiteral("The answer.");
        // Text on both sides of the thinking is joined: "Well, " and "then." give "Well, then.".
        QTest::newRow("a word before long thinking")
            << QStringLiteral("Well, <think>") + prose.left(20000) + QStringLiteral("</think>then.")
            << QStringLiteral("Well, then.");
        // The emoji takes two UTF-16 units. The first one would fill units 4096 and 4097, so a cut
        // at 4096 would leave half a character; the summary stops at 4095 instead.
        QTest::newRow("a character of two units at the bound")
            << QStringLiteral("a").repeated(4095) + QStringLiteral("😀").repeated(3000)
            << QStringLiteral("a").repeated(4095);
        // 2000 cells of 11 characters make 22,000, so the closing tag lies far beyond the bound.
        const QString page = QStringLiteral("<LivePage title=\"Map\"><div>")
                             + QStringLiteral("<p>cell</p>").repeated(2000)
                             + QStringLiteral("</div></LivePage>");
        QTest::newRow("a long live page, then text") << page + QStringLiteral("After the map.")
                                                     << QStringLiteral("After the map.");
        // The page goes but the spaces around it stay, hence the two in "See:  done".
        QTest::newRow("text, a long live page, text")
            << QStringLiteral("See: ") + page + QStringLiteral(" done")
            << QStringLiteral("See:  done");
    }
    void summariesKeepTheStartOfTheLastMessage()
    {
        QFETCH(QString, content);
        QFETCH(QString, kept);
        Record record = chat("long", "Long");
        record["messages"] = Record::array(
            {message("user", "Tell me", "2024-05-01T09:00:00.000"),
             Record{{"role", "assistant"}, {"content", toStd(content)},
                    {"timestamp", "2024-05-01T09:00:01.000"}}});
        // The record carries the whole long text itself too, so the summary must shorten that as
        // well as the message row.
        record["last_message"] = toStd(content);
        test::wait(m_storage->saveChatRecord(record));
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Stands beside the long chat to show that an unreadable record is skipped without
            // disturbing the other.
            db()->exec("INSERT INTO chats (id, title, data) VALUES ('bad', 'Bad', '{not json')");
        }
        const QList<Record> list = test::wait(m_storage->getChatConfigs());
        QCOMPARE(test::idsOf(list), QStringList({"long"}));
        QCOMPARE(json::getString(list[0], "title"), QStringLiteral("Long"));
        QCOMPARE(json::getString(list[0], "last_message"), kept);
    }

    // An unknown chat and a chat without messages read differently: the first returns an empty
    // messages array, the second has no messages key.
    void missingAndEmptyRecords()
    {
        const Record none = test::wait(m_storage->getChatRecord(QStringLiteral("nope")));
        // The outer parentheses keep the commas inside the braces from being taken as separators
        // of macro arguments.
        QCOMPARE(none, (Record{{"id", "nope"}, {"messages", Record::array()}}));
        Record empty = chat("c2", "Empty");
        test::wait(m_storage->saveChatRecord(empty));
        const Record back = test::wait(m_storage->getChatRecord(QStringLiteral("c2")));
        QVERIFY(!back.contains("messages"));
    }

    // The old on/off setting becomes a ratio: true gives 100, while false and null both give 50.
    void legacyFullscreenIsConverted_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("ratio");
        QTest::newRow("true") << "true" << 100.0;
        QTest::newRow("false") << "false" << 50.0;
        QTest::newRow("null") << "null" << 50.0;
    }
    void legacyFullscreenIsConverted()
    {
        QFETCH(QString, value);
        QFETCH(double, ratio);
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // The value goes in without quotes, so "true" becomes the JSON literal in
            // {"id":"old","fullscreen_chat":true}.
            db()->prepare("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES "
                          "('old', 't', 'a', 'b', ?)")
                .bind(1, QStringLiteral("{\"id\":\"old\",\"fullscreen_chat\":%1}").arg(value))
                .exec();
        }
        const Record back = test::wait(m_storage->getChatRecord(QStringLiteral("old")));
        // get<double>() throws if the key holds no number, so a ratio that was never set fails
        // here too.
        QCOMPARE(back["chat_display_ratio"].get<double>(), ratio);
        QVERIFY(!back.contains("fullscreen_chat"));
        // The row was rewritten.
        Statement row(*db(), "SELECT data FROM chats WHERE id='old'");
        // Read from the table and not through the service, which would show the converted form
        // even if nothing had been written back.
        QVERIFY(row.step());
        QVERIFY(!row.text(0).contains(QStringLiteral("fullscreen_chat")));
    }

    // An update must not insert. Otherwise a late settings change would bring a deleted chat back.
    void updateChatConfigOfDeletedChatWritesNothing()
    {
        Record gone = chat("gone", "Gone");
        test::wait(m_storage->updateChatConfig(gone));
        // The caller's record is stamped all the same, although no row was there to take it.
        QVERIFY(gone.contains("updated_at"));
        QCOMPARE(test::wait(m_storage->getChatConfigs()).size(), 0);
    }

    void saveFailureThrowsLocalisedText()
    {
        // The id is a number where text is expected, which makes both calls below fail.
        Record bad = Record{{"id", 42}};
        try {
            test::wait(m_storage->saveChatRecord(bad));
            QFAIL("no exception");
        } catch (const VantiError &e) {
            // Only the prefix is compared; what follows is the detail of the underlying error.
            QVERIFY(e.message().startsWith(QStringLiteral("Save chat record failed: ")));
        }
        // The language is looked up when the error is raised, so the switch affects the second
        // call.
        T::setChinese(true);
        try {
            test::wait(m_storage->updateChatConfig(bad));
            QFAIL("no exception");
        } catch (const VantiError &e) {
            QVERIFY(e.message().startsWith(QStringLiteral("更新聊天配置失败: ")));
        }
    }

    void malformedRowDoesNotEmptyTheList()
    {
        Record a = chat("a", "A");
        test::wait(m_storage->saveChatRecord(a));
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Two kinds of damage: text that is not JSON, and no data at all.
            db()->exec("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES "
                       "('broken', 'x', 'a', 'b', '{not json'), ('nulldata', 'y', 'a', 'b', NULL)");
        }
        Record b = chat("b", "B");
        test::wait(m_storage->saveChatRecord(b));
        const QList<Record> list = test::wait(m_storage->getChatConfigs());
        // Both readable chats are listed, the later one first. One was saved before the damaged
        // rows and one after, so neither side of them gets lost.
        QCOMPARE(test::idsOf(list), QStringList({"b", "a"}));
    }

    void deleteMovesToRecycleBinThenRemovesRows()
    {
        Record record = chat("del", "Delete me");
        record["messages"] = Record::array({message("user", "x", "2024-01-01T00:00:00.000")});
        test::wait(m_storage->saveChatRecord(record));
        // The chat's single JSON file in the documents folder, which has to go together with the
        // rows.
        const QString legacy = AppPaths::documentsSubdir(QStringLiteral("chats")) +
                               QStringLiteral("/del.json");
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            QVERIFY(AtomicFile::write(legacy, "{}"));
        }
        // Taken before the first attempt, so it serves both the failed deletion and the successful
        // one.
        const int before = recycleBinFiles();

        // The copy cannot be written: nothing is removed. (The preferences are written first,
        // so that the refused write is the copy's.)
        QVERIFY(test::written(PreferenceStore::instance().flushAsync()));
        AtomicFile::failNextWriteBeforeCommitForTests();
        // A failed copy does not throw. The caller sees it only by the chat still being there,
        // with its file, its message and its entry in the list.
        test::wait(m_storage->deleteChatRecord(QStringLiteral("del")));
        QCOMPARE(recycleBinFiles(), before);
        QVERIFY(QFile::exists(legacy));
        QCOMPARE(test::wait(m_storage->getChatMessagesCount(QStringLiteral("del"))), 1);
        QCOMPARE(test::wait(m_storage->getChatConfigs()).size(), 1);

        // The forced failure was good for one write, so the same call now gets its copy and goes
        // on to remove the file and the rows.
        test::wait(m_storage->deleteChatRecord(QStringLiteral("del")));
        QCOMPARE(recycleBinFiles(), before + 1);
        QVERIFY(!QFile::exists(legacy));
        QCOMPARE(test::countRowsOf(*db(), "messages"), 0);
        QCOMPARE(test::wait(m_storage->getChatConfigs()).size(), 0);
    }

    // A record embeds copies of its role and API settings. On opening, a copy is replaced by the
    // current configuration with the same id, and kept where there is none.
    void latestRecordTakesCurrentConfigs()
    {
        PreferenceStore::instance().setStringLater(
            QStringLiteral("role_configs"),
            QStringLiteral(R"([{"id":"r1","name":"Role One v2"},{"id":"r3","name":"Three"}])"));
        PreferenceStore::instance().setStringLater(QStringLiteral("api_configs"),
                                              QStringLiteral(R"([{"id":"a1","model":"new"}])"));
        Record record = chat("g", "Group");
        record["is_group_chat"] = true;
        // This id is in no configuration, so the embedded copy is all that is left of the role.
        record["role"] = Record{{"id", "gone"}, {"name", "Deleted role"}};
        // Three cases in one list: r1 has a newer version, r2 is unknown, and "plain" is not a map
        // and has no id to look up. The list keeps its length and order.
        record["roles"] = Record::array({Record{{"id", "r1"}, {"name", "old"}},
                                         Record{{"id", "r2"}, {"name", "keep"}}, "plain"});
        record["api"] = Record{{"id", "a1"}, {"model", "old"}};
        test::wait(m_storage->saveChatRecord(record));
        const Record latest = test::wait(m_storage->getLatestChatRecordById(QStringLiteral("g")));
        QCOMPARE(json::getString(latest["role"], "name"), QStringLiteral("Deleted role"));
        QCOMPARE(json::getString(latest["roles"][0], "name"), QStringLiteral("Role One v2"));
        QCOMPARE(json::getString(latest["roles"][1], "name"), QStringLiteral("keep"));
        QCOMPARE(latest["roles"][2], Record("plain"));
        QCOMPARE(json::getString(latest["api"], "model"), QStringLiteral("new"));

        // An embedded value that is not a map: the neutral record.
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec(R"(UPDATE chats SET data = '{"id":"g","api":"text"}' WHERE id = 'g')");
        }
        const Record neutral = test::wait(m_storage->getLatestChatRecordById(QStringLiteral("g")));
        // One unusable value gives up the whole record, not just the key: the result is the same
        // as for a chat that does not exist.
        QCOMPARE(neutral, (Record{{"id", "g"}, {"messages", Record::array()}}));
    }

    // The key names the map that is stored without an id.
    void latestRecordKeepsMapsWithoutId_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("api without id") << "api";
        QTest::newRow("role without id") << "role";
        QTest::newRow("mask without id") << "mask";
    }
    void latestRecordKeepsMapsWithoutId()
    {
        QFETCH(QString, key);
        // A configuration is present, so there is something a map without an id could wrongly be
        // replaced by.
        PreferenceStore::instance().setStringLater(QStringLiteral("api_configs"),
                                              QStringLiteral("[{\"id\":\"a1\",\"model\":\"new\"}]"));
        Record record = chat("c", "Kept");
        record[toStd(key)] = Record{{"name", "embedded"}};
        // Skipped for the mask row, where it would overwrite the map under test.
        if (key != QLatin1String("mask"))
            record["mask"] = Record{{"id", nullptr}, {"name", "no id"}}; // a null id names nothing
        record["messages"] = Record::array({message("user", "hi", "2024-01-01T00:00:00.000")});
        test::wait(m_storage->saveChatRecord(record));
        const Record latest = test::wait(m_storage->getLatestChatRecordById(QStringLiteral("c")));
        // The chat opens with its settings, the map as it was stored.
        QCOMPARE(json::getString(latest, "title"), QStringLiteral("Kept"));
        // Compared as a whole: neither fields of a configuration nor an id were added.
        QCOMPARE(latest[toStd(key)], (Record{{"name", "embedded"}}));
        // Its messages are paged by the message manager, not read here.
        QVERIFY(!latest.contains("messages"));
    }

    // Ids that contain path separators or lead out of the folder when they are used as a file name
    // as they stand.
    void pathLikeChatIdIsDeletedThroughTheBin_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("climbs") << "../../etc/x";
    }
    void pathLikeChatIdIsDeletedThroughTheBin()
    {
        QFETCH(QString, id);
        const QString bin = RecycleBinService::instance().recycleBinDir();
        // Emptied first, so that the single copy found later is surely the one from this deletion.
        QDir(bin).removeRecursively();
        Record record{{"id", toStd(id)}, {"title", "Odd"}};
        record["messages"] = Record::array({message("user", "one", "2024-01-01T00:00:00.000"),
                                            message("assistant", "two", "2024-01-01T00:00:01.000")});
        test::wait(m_storage->saveChatRecord(record));
        test::wait(m_storage->deleteChatRecord(id));
        QCOMPARE(test::countRowsOf(*db(), "messages"), 0);
        QCOMPARE(test::countRowsOf(*db(), "chats"), 0);
        const QStringList copies = QDir(bin).entryList({QStringLiteral("*.json")}, QDir::Files);
        // The listing does not enter subfolders, so a copy that followed the path in its id would
        // not be counted.
        QCOMPARE(copies.size(), 1);
        const Record copy = *json::tryParse(test::readFile(bin + QLatin1Char('/') + copies.first()));
        // The file name cannot carry such an id as it is, so the copy holds it unchanged in its
        // content, along with both messages.
        QCOMPARE(json::getString(copy, "id"), id);
        QCOMPARE(copy["messages"].size(), size_t(2));
        QCOMPARE(json::getString(copy, "type"), QStringLiteral("conversation"));
    }

    void largeChatIsDeletedInSteps()
    {
        Record record = chat("big");
        test::wait(m_storage->saveChatRecord(record));
        QList<Record> batch;
        // Gives 2500 different times: i = 1234 becomes 00:00:01.234. They have to differ, because
        // a message without a uuid updates a stored one of the same time. The pointer from
        // qPrintable lasts to the end of the statement, by which time message() has put the text
        // into the record.
        for (int i = 0; i < 2500; ++i)
            batch << message("user", "m", qPrintable(QStringLiteral("2024-01-01T00:00:%1.%2")
                                                        .arg(i / 1000, 2, 10, QLatin1Char('0'))
                                                        .arg(i % 1000, 3, 10, QLatin1Char('0'))));
        test::wait(m_storage->dbService().saveChatMessages(QStringLiteral("big"), batch));
        Record other = chat("other");
        test::wait(m_storage->saveChatRecord(other));
        // A message in a second chat, to notice a deletion that does not keep to its chat.
        test::wait(m_storage->appendChatMessage(QStringLiteral("other"), message("user", "kept", "2024-01-02T00:00:00.000")));
        // Chunks smaller than the chat: every row still goes, the other chat stays.
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // With 1000 rows a step, the 2500 messages go in steps of 1000, 1000 and 500; the
            // last, partly filled one must not be left out.
            DbService::deleteChatRows(*db(), QStringLiteral("big"), 1000);
        }
        QCOMPARE(test::countRowsOf(*db(), "messages"), 1);
        QCOMPARE(test::countRowsOf(*db(), "chats"), 1);
    }

    void metaManagerOrdersAndNotifies()
    {
        ChatMetaManager &manager = ChatMetaManager::instance();
        // The list is read on a worker: the first load ends after instance() returned.
        test::wait(manager.refreshChatRecords());
        int calls = 0;
        QList<Record> seen;
        // Captures local variables by reference, so it has to be removed from the shared manager
        // before the test returns.
        manager.onRecordsChanged = [&](const QList<Record> &list) {
            ++calls;
            seen = list;
        };
        // One second apart, in the order of the names below, so the order of adding is also the
        // order of age.
        const char *times[] = {"2024-01-01T00:00:01.000", "2024-01-01T00:00:02.000",
                               "2024-01-01T00:00:03.000", "2024-01-01T00:00:04.000",
                               "2024-01-01T00:00:05.000"};
        const char *names[] = {"p-old", "u-old", "p-new", "u-mid", "u-new"};
        for (int i = 0; i < 5; ++i) {
            setTime(times[i]);
            Record r = chat(names[i]);
            // The first letter decides: "p-" chats are pinned and "u-" chats are not.
            r["is_pinned"] = QString::fromLatin1(names[i]).startsWith(u'p');
            // Reset just before the add, so the count covers this one call: one change, one
            // notification.
            calls = 0;
            test::wait(manager.addChatRecord(r));
            QCOMPARE(calls, 1);
            QVERIFY(test::idsOf(seen).contains(QString::fromLatin1(names[i])));
        }
        // Pinned chats lead, and each group runs from newest to oldest. By seconds that is 3 and 1
        // for the pinned ones, then 5, 4 and 2.
        QCOMPARE(test::idsOf(test::wait(manager.getSortedChatRecords())),
                 QStringList({"p-new", "p-old", "u-new", "u-mid", "u-old"}));

        // Pinning through an update also makes it the newest change.
        setTime("2024-01-01T00:00:09.000");
        Record pin = test::wait(manager.getChatRecord(QStringLiteral("u-old")));
        // u-old was changed at second 2 and is now stamped 9, so it passes p-new (3) and does not
        // merely join the end of the pinned group.
        pin["is_pinned"] = true;
        test::wait(manager.updateChatRecord(pin));
        QCOMPARE(test::idsOf(test::wait(manager.getSortedChatRecords())),
                 QStringList({"u-old", "p-new", "p-old", "u-new", "u-mid"}));

        // A failed recycle-bin copy keeps the chat in the list.
        QVERIFY(test::written(PreferenceStore::instance().flushAsync()));
        // Affects the next file write only, which is why the waiting preferences were written out
        // just above.
        AtomicFile::failNextWriteBeforeCommitForTests();
        test::wait(manager.deleteChatRecord(QStringLiteral("u-mid")));
        // Looks at the list in memory: the manager may drop an entry only once the storage has
        // really removed the chat.
        QVERIFY(test::idsOf(manager.cachedRecords()).contains(QStringLiteral("u-mid")));
        test::wait(manager.deleteChatRecord(QStringLiteral("u-mid")));
        QVERIFY(!test::idsOf(manager.cachedRecords()).contains(QStringLiteral("u-mid")));
        // The callback refers to calls and seen, which end with this function, while the manager
        // lives on.
        manager.onRecordsChanged = nullptr;
    }
};

// As with any Q_OBJECT class in a .cpp file, the moc include has to follow the class definition.
VANTI_REGISTER_TEST(TestChatRecords)
#include "tst_chatrecords.moc"
