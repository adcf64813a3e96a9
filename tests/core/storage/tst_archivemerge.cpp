/*
 * Runs StorageService against a database and a chats folder in three ways: merging an archived
 * history back into its chat, asking for archives that cannot be loaded, and importing chats from
 * JSON files. Messages come from one small builder whose number fixes role, text, time and uuid,
 * so results can be compared by text alone. A separate DbService reads chat rows directly, next to
 * what StorageService reports. Every test begins with empty chat and message tables and without a
 * chats folder.
 */
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include "core/platform/AppPaths.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QFile>

using namespace vanti;

namespace {

QString chatsDir()
{
    return AppPaths::documentsDir() + QStringLiteral("/chats");
}

// Odd numbers give a user message and even ones an assistant message. The number is also the last
// digit of the seconds, so it must stay between 0 and 9 for the timestamp to remain valid.
Record message(int i, bool withUuid = true)
{
    Record m{{"role", i % 2 ? "user" : "assistant"},
             {"content", "text " + std::to_string(i)},
             {"timestamp", "2024-05-01T10:00:0" + std::to_string(i) + ".000"}};
    if (withUuid)
        m["uuid"] = "uuid-" + std::to_string(i);
    return m;
}

} // namespace

class TestArchiveMerge : public QObject
{
    Q_OBJECT

    std::unique_ptr<StorageService> m_storage;
    // Used to empty the tables before a test and to inspect rows without going through
    // StorageService.
    DbService m_db;

private Q_SLOTS:
    void init()
    {
        m_storage = std::make_unique<StorageService>();
        auto db = test::wait(m_db.database());
        {
            // The permission object lives in its own block, so it covers just the one statement
            // after it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM chats");
        }
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM messages");
        }
        // The import test counts on the folder being absent at its first call.
        QDir(chatsDir()).removeRecursively();
    }
    void cleanup()
    {
        m_storage.reset();
        test::resetGlobals();
    }

    void mergingBackTwiceAddsNoDuplicates()
    {
        Record chat{{"id", "c1"}, {"title", "T"}};
        test::wait(m_storage->saveChatRecord(chat));
        // The chat keeps one of its archived messages; the others were cleared with the topic.
        test::wait(m_storage->appendChatMessage("c1", message(1)));
        // The archive holds messages 1 to 3 while the chat has 1, so the two overlap in one
        // message. The third carries no uuid, to cover records that cannot be matched by it.
        const QString id = test::wait(m_storage->saveChatHistory(
            "c1", {message(1), message(2), message(3, /*withUuid=*/false)}, "topic"));

        // uuid-1 is already in the chat and is skipped; 2 and 3 are added, which gives three
        // messages in order.
        test::wait(m_storage->loadChatHistory("c1", id));
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages("c1"))),
                 (QStringList{"text 1", "text 2", "text 3"}));
        // Now all three are present. The count must stay at three even for the message archived
        // without a uuid.
        test::wait(m_storage->loadChatHistory("c1", id));
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages("c1"))),
                 (QStringList{"text 1", "text 2", "text 3"}));
        QVERIFY(test::wait(m_storage->getChatHistory("c1", id))); // the archive stays
    }

    void missingArchiveFails()
    {
        try {
            // "123" is a well-formed id for which no archive exists, so this reaches the lookup
            // itself and its specific message.
            test::wait(m_storage->loadChatHistory("c1", "123"));
            QFAIL("no error");
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("History file not found"));
        }
        // An id that would leave the chat's folder is refused, never read.
        QVERIFY_THROWS_EXCEPTION(VantiError, test::wait(m_storage->loadChatHistory("..", "x")));
        // The chat id and the history id both become part of a path, so each is tried with a step
        // to a parent folder.
        QVERIFY_THROWS_EXCEPTION(VantiError,
                                 test::wait(m_storage->loadChatHistory("c1", "../../x")));
    }

    void legacyImport()
    {
        // A missing folder means there is nothing to import: the result is 0 and not an error.
        QCOMPARE(test::wait(m_storage->loadChatMetaAndMessagesFromFiles()), 0); // no folder

        // Builds one chat file with its messages embedded, numbered from 1, so a chat with two
        // messages holds "text 1" and "text 2".
        const auto record = [](const char *id, int messages) {
            Record r{{"id", id}, {"title", std::string("chat ") + id}};
            r["messages"] = Record::array();
            for (int i = 1; i <= messages; ++i)
                r["messages"].push_back(message(i));
            return json::dumpUtf8(r);
        };
        test::writeFile(chatsDir() + "/abc.json", record("abc", 2));
        // A file whose name is not its record's id: row and messages both under "xyz".
        test::writeFile(chatsDir() + "/renamed.json", record("xyz", 3));
        test::writeFile(chatsDir() + "/broken.json", "{not json");
        test::writeFile(chatsDir() + "/list.json", "[1, 2]");
        test::writeFile(chatsDir() + "/noid.json", "{\"title\": \"x\"}");
        // The JSON is valid and has an id, but its second message is a number instead of an
        // object.
        test::writeFile(chatsDir() + "/badmsg.json",
                  "{\"id\": \"bad\", \"messages\": [{\"content\": \"ok\"}, 5]}");
        test::writeFile(chatsDir() + "/abc/history/1.json", record("history", 1)); // a folder: passed over
        test::writeFile(chatsDir() + "/notes.txt", "x");

        // The result counts the chats imported completely: abc and xyz. The broken file, the list,
        // the record without an id and the one with the bad message are not counted, and none of
        // them stops the others.
        QCOMPARE(test::wait(m_storage->loadChatMetaAndMessagesFromFiles()), 2);
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages("abc"))),
                 (QStringList{"text 1", "text 2"}));
        QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages("xyz"))),
                 (QStringList{"text 1", "text 2", "text 3"}));
        // Nothing may be filed under the file's name, since the id inside the record decides.
        QVERIFY(test::wait(m_storage->getChatMessages("renamed")).isEmpty());
        const auto row = test::wait(m_db.getChatRecordData("xyz"));
        QVERIFY(row);
        QCOMPARE(json::getString(*row, "title"), QStringLiteral("chat xyz"));
        // The messages are stored separately and must not be kept a second time inside the chat
        // row.
        QVERIFY(!row->contains("messages"));
        // The row written before the bad message entry stays; its messages are not merged.
        QVERIFY(test::wait(m_db.getChatRecordData("bad")));
        QVERIFY(test::wait(m_storage->getChatMessages("bad")).isEmpty());

        // Files are left in place; a second run updates the same rows.
        QVERIFY(QFile::exists(chatsDir() + "/abc.json"));
        // The count is 2 again because it covers processed chats, not new ones, while the message
        // totals stay at 2 and 3 and do not double.
        QCOMPARE(test::wait(m_storage->loadChatMetaAndMessagesFromFiles()), 2);
        QCOMPARE(test::wait(m_storage->getChatMessages("abc")).size(), 2);
        QCOMPARE(test::wait(m_storage->getChatMessages("xyz")).size(), 3);
    }
};

VANTI_REGISTER_TEST(TestArchiveMerge)
#include "tst_archivemerge.moc"
