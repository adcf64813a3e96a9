/*
 * Runs the quick actions of the chat list: building the clipboard text from a chat's messages, and
 * turning a cloud listing into entries, a chosen part of them and stored chats. Each test starts
 * with fresh preferences and emptied chat and message tables, set up by init and torn down by
 * cleanup. The import test takes one listing through marking, choosing and importing, then reads
 * the database to see what was written. Asynchronous storage calls go through test::wait, so each
 * one has ended before the next step.
 */
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/backup/CloudChatSource.h"
#include "core/chatlist/ChatListQuickActions.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

class TestChatListQuickActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // Owned by this class through a raw pointer: init creates it and cleanup deletes it around
    // each test.
    StorageService *m_storage = nullptr;

private Q_SLOTS:
    void init()
    {
        m_prefs = std::make_unique<test::FreshPreferences>();
        m_storage = new StorageService();
        auto db = test::wait(m_storage->dbService().database());
        // Stays in scope until init returns, so it covers both deletes below.
        const DiskGuard::Allowed preparing("a test's own preparation");
        db->exec("DELETE FROM chats");
        db->exec("DELETE FROM messages");
    }
    void cleanup()
    {
        // Teardown runs against the order of init: the storage goes first, while the preferences
        // it was created under still exist.
        delete m_storage;
        m_prefs.reset();
        test::resetGlobals();
    }

    void copyTextGolden()
    {
        // The three messages cover the known roles, which get Chinese labels, and an unknown one,
        // which keeps its own name. The last has no timestamp, so its heading has no bracketed
        // time.
        const QList<Record> messages{
            Record{{"id", "1"}, {"role", "user"}, {"content", "Hello\nthere"},
                   {"timestamp", "2024-03-07T09:05:33.120"}},
            Record{{"id", "2"}, {"role", "assistant"},
                   {"content", "<think>plan\nsteps</think>Line one\n\nLine two"},
                   {"timestamp", "2024-03-07T09:06:00.000"}},
            Record{{"id", "3"}, {"role", "narrator"}, {"content", "No time"}},
        };
        const QDateTime now = isotime::parse(QStringLiteral("2024-03-08T10:11:12.000"))->time;
        // Message times are cut to the minute, while the closing line keeps the seconds of the
        // passed time. The think block is gone, but the empty line inside the answer stays.
        const QString expected = QStringLiteral(
            "=== Tea ===\n"
            "最后3条聊天记录：\n"
            "\n"
            "[2024-03-07 09:05] 用户：\n"
            "Hello\nthere\n"
            "\n"
            "[2024-03-07 09:06] AI助手：\n"
            "Line one\n\nLine two\n"
            "\n"
            "narrator：\n"
            "No time\n"
            "\n"
            "--- 复制于 2024-03-08 10:11:12 ---\n");
        QCOMPARE(ChatListQuickActions::copyText(QStringLiteral("Tea"), messages, now), expected);
        QCOMPARE(ChatListQuickActions::copiedToast(3), QStringLiteral("已复制最后3条聊天记录到剪贴板"));
    }

    void cloudEntriesAndImport()
    {
        Record local{{"id", "c-local"}, {"title", "Old title"}};
        test::wait(m_storage->saveChatRecord(local));
        test::wait(m_storage->appendChatMessage(QStringLiteral("c-local"),
                                                Record{{"role", "user"}, {"content", "kept"}}));
        // The four items differ in what matters to an import: an id already stored, a record whose
        // own id disagrees with the listed one, no record at all, and no id at all.
        const QList<Record> listed{
            Record{{"id", "c-local"}, {"title", "Cloud title"},
                   {"record", {{"id", "c-local"}, {"title", "Cloud title"}}}},
            Record{{"id", "c-new"}, {"title", ""},
                   {"record", {{"id", "something-else"}, {"title", "From cloud"}}}},
            Record{{"id", "c-empty"}, {"title", "No record"}},
            Record{{"title", "No id"}, {"record", {{"id", "own-id"}, {"title", "No id"}}}},
        };
        const QList<Record> entries =
            ChatListQuickActions::cloudEntries(listed, QSet<QString>{QStringLiteral("c-local")});
        QCOMPARE(entries.size(), 4);
        // An empty listed title gets the default name, even though the record inside has the title
        // 'From cloud'.
        QCOMPARE(json::getString(entries[1], "title"), QStringLiteral("New Chat"));
        QVERIFY(entries[0]["exists"].get<bool>());
        QVERIFY(!entries[1]["exists"].get<bool>());
        QVERIFY(entries[2]["record"].is_null());

        const QList<Record> onlyNew = ChatListQuickActions::chosenEntries(
            entries, {QStringLiteral("c-new"), QStringLiteral("c-empty")});
        QVERIFY(!ChatListQuickActions::anyExists(onlyNew));
        const QList<Record> mix =
            ChatListQuickActions::chosenEntries(entries, {QStringLiteral("c-local"), QStringLiteral("c-new")});
        QVERIFY(ChatListQuickActions::anyExists(mix));

        // The empty string picks the entry without an id, so all four are chosen.
        const QList<Record> all = ChatListQuickActions::chosenEntries(
            entries, {QStringLiteral("c-local"), QStringLiteral("c-new"), QStringLiteral("c-empty"),
                      QString()});
        QCOMPARE(all.size(), 4);
        // Four are chosen but 2 are counted: c-local and c-new. The entry without a record and the
        // one without an id are passed over, and neither stops the others.
        QCOMPARE(test::wait(ChatListQuickActions::importCloudChats(*m_storage, all)), 2);
        // Stored under the ticked entry's id, not the record's own.
        const auto stored = test::wait(m_storage->dbService().getChatRecordData(QStringLiteral("c-new")));
        QVERIFY(stored);
        QCOMPARE(json::getString(*stored, "title"), QStringLiteral("From cloud"));
        QVERIFY(!test::wait(m_storage->dbService().getChatRecordData(QStringLiteral("something-else"))));
        QVERIFY(!test::wait(m_storage->dbService().getChatRecordData(QStringLiteral("c-empty"))));
        // Without an id the record is stored under none, neither "" nor its own.
        QVERIFY(!test::wait(m_storage->dbService().getChatRecordData(QString())));
        QVERIFY(!test::wait(m_storage->dbService().getChatRecordData(QStringLiteral("own-id"))));
        // The existing chat takes the cloud record and keeps its messages.
        const auto replaced = test::wait(m_storage->dbService().getChatRecordData(QStringLiteral("c-local")));
        QCOMPARE(json::getString(*replaced, "title"), QStringLiteral("Cloud title"));
        // The one message was added before the import, so a count of 1 shows that replacing the
        // chat record left it in place.
        QCOMPARE(test::wait(m_storage->getChatMessagesCount(QStringLiteral("c-local"))), 1);
    }

    void noSourceInstalled()
    {
        // An empty function counts as no factory. Creating a source must then yield nothing rather
        // than call it.
        CloudChatSource::setFactory({});
        QVERIFY(!CloudChatSource::hasFactory());
        QVERIFY(!CloudChatSource::create());
    }
};

VANTI_REGISTER_TEST(TestChatListQuickActions)
#include "tst_chatlistquickactions.moc"
