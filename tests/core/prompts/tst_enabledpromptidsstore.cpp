// The picker owner's store of a chat's enabled manual prompts, on a real database: one write per
// chat at a time, the latest set winning, and what another screen stored meanwhile kept.
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "core/prompts/EnabledPromptIdsStore.h"
#include "core/prompts/ManualPromptGroups.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

using namespace vanti;

namespace {

// Reads through a StorageService of its own, so a test sees what the database holds and not what
// EnabledPromptIdsStore has pending. A chat that is not there comes back as a null Record, which
// aMissingChatIsNotCreated() relies on.
Record storedChat(const QString &id)
{
    StorageService storage;
    const auto data = test::wait(storage.dbService().getChatRecordData(id));
    return data ? *data : Record();
}

// Seeds through StorageService and not ChatMetaManager, so a seeded chat does not add to m_writes:
// the burst test seeds after init() and still expects a count of 1.
void saveChat(Record record)
{
    StorageService storage;
    test::wait(storage.saveChatRecord(record));
}

} // namespace

class TestEnabledPromptIdsStore : public QObject
{
    Q_OBJECT

    EnabledPromptIdsStore &store() { return EnabledPromptIdsStore::instance(); }

    // Counts the record writes of ChatMetaManager (each reloads its list and tells the listener).
    int m_writes = 0;

private Q_SLOTS:
    // The order matters: the tables are emptied first, then the manager reloads so that its list
    // matches them, and the counter and listener come last so that this reload is not counted.
    void init()
    {
        StorageService storage;
        auto db = test::wait(storage.dbService().database());
        {
            // The guard lives until the closing brace, so it covers this one statement and not the
            // waits around it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM chats");
        }
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM messages");
        }
        test::wait(ChatMetaManager::instance().refreshChatRecords());
        m_writes = 0;
        ChatMetaManager::instance().onRecordsChanged = [this](const QList<Record> &) { ++m_writes; };
    }
    // The manager is a singleton and the listener captures this test object, so the listener goes
    // before anything is reset.
    void cleanup()
    {
        ChatMetaManager::instance().onRecordsChanged = {};
        ChatMetaManager::resetForTests();
        test::resetGlobals();
    }

    // The three sets are handed in without waiting in between, so they meet in the queue: {a}
    // gives way to {a, b}, and that to {b, a, x}.
    void aBurstIsWrittenOnceWithTheLatestSet()
    {
        saveChat(Record{{"id", "c1"},
                        {"title", "Chat"},
                        {"config", {{"theme", "dark"}, {"enabledPromptIds", {"old"}}}},
                        {"messages", Record::array({Record{{"role", "user"}, {"content", "hi"}}})}});
        QStringList stored;
        store().submit("c1", {"a"});
        store().submit("c1", {"a", "b"}, [](const Record &) { QFAIL("a replaced set is never written"); });
        store().submit("c1", {"b", "a", "x"}, [&stored](const Record &record) {
            stored = ManualPromptGroups::enabledIdsOf(record);
        });
        // Read before the first wait: the pending set is known at once, and its order is kept as
        // handed in, not sorted.
        QCOMPARE(store().pendingIds("c1"), std::optional<QStringList>({"b", "a", "x"}));
        test::wait(store().whenIdle("c1"));

        // One write for three submits. A second one would mean that a replaced set had reached the
        // database.
        QCOMPARE(m_writes, 1);
        QCOMPARE(stored, QStringList({"b", "a", "x"}));
        const Record record = storedChat("c1");
        QCOMPARE(ManualPromptGroups::enabledIdsOf(record), QStringList({"b", "a", "x"}));
        // The rest of the record and of its "config" map stays; the messages are untouched.
        QCOMPARE(json::getString(record["config"], "theme"), QStringLiteral("dark"));
        QCOMPARE(json::getString(record, "title"), QStringLiteral("Chat"));
        QCOMPARE(test::wait(StorageService().getChatMessagesCount("c1")), 1);
        QVERIFY(!store().isBusy("c1"));
        // Once written, the set is no longer pending, so the answer is nullopt and not the last
        // list.
        QVERIFY(!store().pendingIds("c1"));
    }

    void setsHandedInDuringAWriteWaitAndOnlyTheLatestFollows()
    {
        // This chat has no "config", so the write also has to create the map that holds the ids.
        saveChat(Record{{"id", "c2"}, {"title", "Chat"}});
        QList<QStringList> written;
        // The listener runs inside a write: the sets handed in there wait for it.
        ChatMetaManager::instance().onRecordsChanged = [this, &written](const QList<Record> &) {
            // This listener replaces the one from init(), so it has to count for itself.
            ++m_writes;
            written << ManualPromptGroups::enabledIdsOf(storedChat("c2"));
            // Submitting on the first write only keeps the test finite; a submit from each write
            // would cause the next one. Write 1 stores {first}, "third" replaces the waiting
            // "second", and write 2 stores {third}.
            if (m_writes == 1) {
                QVERIFY(store().isBusy("c2"));
                store().submit("c2", {"second"});
                store().submit("c2", {"third"});
            }
        };
        store().submit("c2", {"first"});
        test::wait(store().whenIdle("c2"));
        QCOMPARE(written, QList<QStringList>({{"first"}, {"third"}}));
    }

    void eachWriteStartsFromTheStoredRecord()
    {
        // If the store reused the record of its first write, the second would bring back the title
        // "Before" and drop "kept".
        saveChat(Record{{"id", "c3"}, {"title", "Before"}});
        store().submit("c3", {"p"});
        test::wait(store().whenIdle("c3"));
        // Another screen stores the record after the picker opened.
        Record renamed = storedChat("c3");
        // One change lies beside "config" and one inside it, so both levels of the record are
        // checked for survival.
        renamed["title"] = "Renamed";
        renamed["config"]["kept"] = true;
        test::wait(StorageService().updateChatConfig(renamed));
        store().submit("c3", {"p", "q"});
        test::wait(store().whenIdle("c3"));

        const Record record = storedChat("c3");
        QCOMPARE(json::getString(record, "title"), QStringLiteral("Renamed"));
        QCOMPARE(ManualPromptGroups::enabledIdsOf(record), QStringList({"p", "q"}));
        QVERIFY(json::getBool(record["config"], "kept"));
    }

    void chatsAreWrittenIndependently()
    {
        saveChat(Record{{"id", "c4"}});
        saveChat(Record{{"id", "c5"}});
        // Replacing an earlier set applies within one chat: {b} for c5 must not push out {a},
        // still waiting for c4.
        store().submit("c4", {"a"});
        store().submit("c5", {"b"});
        test::wait(store().whenIdle("c4"));
        test::wait(store().whenIdle("c5"));
        QCOMPARE(ManualPromptGroups::enabledIdsOf(storedChat("c4")), QStringList({"a"}));
        QCOMPARE(ManualPromptGroups::enabledIdsOf(storedChat("c5")), QStringList({"b"}));
    }

    void aMissingChatIsNotCreated()
    {
        // Has to be set up before the submit. QTest also fails the test if the announced warning
        // does not appear, so this checks the message as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("Enabled prompts not stored")));
        store().submit("gone", {"a"});
        // whenIdle() has to finish after a failed write too, or this wait would hang.
        test::wait(store().whenIdle("gone"));
        QVERIFY(storedChat("gone").is_null());
        QCOMPARE(m_writes, 0);
    }

    void currentIdsPreferTheSetNotYetWritten()
    {
        // The stored list mixes text and a number; 2 is read as the text "2", not skipped.
        saveChat(Record{{"id", "c6"}, {"config", {{"enabledPromptIds", {"s1", 2}}}}});
        QCOMPARE(test::wait(store().currentIds("c6")), QStringList({"s1", "2"}));
        store().submit("c6", {"new"});
        // No wait for the write comes first: reading the database alone could still give s1 and 2
        // here.
        QCOMPARE(test::wait(store().currentIds("c6")), QStringList({"new"}));
        test::wait(store().whenIdle("c6"));
        QCOMPARE(test::wait(store().currentIds("c6")), QStringList({"new"}));
        // An unknown chat gives an empty list, not an error.
        QCOMPARE(test::wait(store().currentIds("nobody")), QStringList());
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in this .cpp and not
// in a header.
VANTI_REGISTER_TEST(TestEnabledPromptIdsStore)
#include "tst_enabledpromptidsstore.moc"
