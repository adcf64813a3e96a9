// The chat list's data over a real database: loading, the listener slot, pin as a key delta,
// delete through the recycle bin, and a summary with an unreadable time.
#include "tests/support/CoroWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/WorkerGate.h"

#include "core/backup/RecycleBinService.h"
#include "core/chatlist/ChatListLogic.h"
#include "core/chatlist/ChatListState.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QSignalSpy>

using namespace vanti;

namespace {

void setTime(const char *iso)
{
    Clock::setFixed(isotime::parse(QString::fromLatin1(iso))->time);
}

Record chat(const char *id, const char *title, bool pinned = false)
{
    Record r{{"id", id}, {"title", title}};
    if (pinned)
        r["is_pinned"] = true;
    return r;
}

// Waits until the state has no load running (each load ends within the event loop).
void settle(const ChatListState &state)
{
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), vanti::test::kWaitMs);
}

} // namespace

class TestChatListState : public QObject
{
    Q_OBJECT

    std::unique_ptr<StorageService> m_storage;

    std::shared_ptr<Database> db() { return test::wait(m_storage->dbService().database()); }

    void store(Record record, const char *time)
    {
        setTime(time);
        test::wait(m_storage->saveChatRecord(record));
    }

    // Three chats: one pinned long ago, two unpinned.
    void seed()
    {
        store(chat("p", "Pinned", true), "2024-05-01T10:00:00.000");
        store(chat("u-old", "Old"), "2024-05-02T10:00:00.000");
        store(chat("u-new", "New"), "2024-05-03T10:00:00.000");
    }

private Q_SLOTS:
    void init()
    {
        m_storage = std::make_unique<StorageService>();
        const DiskGuard::Allowed preparing("a test's own preparation");
        db()->exec("DELETE FROM chats");
        db()->exec("DELETE FROM messages");
    }
    void cleanup()
    {
        m_storage.reset();
        ChatMetaManager::resetForTests();
        test::resetGlobals();
    }

    void initLoadsSortedAndHoldsTheListener()
    {
        seed();
        auto state = std::make_unique<ChatListState>();
        QVERIFY(!state->holdsListener());
        test::wait(state->_initServices());
        QVERIFY(state->isInitialized());
        QVERIFY(!state->isLoading());
        QVERIFY(!state->hasError());
        QCOMPARE(test::idsOf(state->chatRecords()), QStringList({"p", "u-new", "u-old"}));
        QVERIFY(state->holdsListener());

        // A change anywhere reaches the list through the listener, in order.
        QSignalSpy changed(state.get(), &ChatListState::recordsChanged);
        setTime("2024-05-04T10:00:00.000");
        test::wait(ChatMetaManager::instance().addChatRecord(chat("added", "Added")));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(test::idsOf(state->chatRecords()), QStringList({"p", "added", "u-new", "u-old"}));

        // Gone: the slot is empty again.
        state.reset();
        QVERIFY(!ChatMetaManager::instance().onRecordsChanged);
    }

    // A page that took the slot later keeps it when an older list goes.
    void destructionLeavesAnotherListenerAlone()
    {
        auto state = std::make_unique<ChatListState>();
        test::wait(state->_initServices());
        int calls = 0;
        ChatMetaManager::instance().onRecordsChanged = [&calls](const QList<Record> &) { ++calls; };
        QVERIFY(!state->holdsListener());
        state.reset();
        QVERIFY(bool(ChatMetaManager::instance().onRecordsChanged));
        ChatMetaManager::instance().onRecordsChanged = nullptr;
    }

    // One summary whose change time cannot be read goes last; the others still show.
    void unreadableTimeGoesLast()
    {
        seed();
        const DiskGuard::Allowed preparing("a test's own preparation");
        db()->exec("UPDATE chats SET updated_at = 'garbage', "
                   "data = json_set(data, '$.updated_at', 'garbage') WHERE id = 'u-new'");
        ChatListState state;
        test::wait(state._initServices());
        QVERIFY(!state.hasError());
        QCOMPARE(test::idsOf(state.chatRecords()), QStringList({"p", "u-old", "u-new"}));
        test::wait(state._refreshChatList());
        QVERIFY(!state.hasError());
        QCOMPARE(test::idsOf(state.chatRecords()), QStringList({"p", "u-old", "u-new"}));
    }

    void searchKeepsOrder()
    {
        seed();
        ChatListState state;
        test::wait(state._initServices());
        QSignalSpy changed(&state, &ChatListState::recordsChanged);
        state.setSearchQuery(QStringLiteral(" E"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(test::idsOf(state._getFilteredChats()), QStringList({"p", "u-new"}));
        QCOMPARE(state.filteredRows(), QList<int>({0, 1}));
        state.setSearchQuery(QString());
        QCOMPARE(state._getFilteredChats().size(), 3);
    }

    // Pinning moves the chat to the top of the pinned part (the write stamps a new time), and
    // unpinning to the top of the other part.
    void pinMovesToTheTopOfItsPart()
    {
        seed();
        ChatListState state;
        test::wait(state._initServices());
        setTime("2024-05-05T10:00:00.000");
        test::wait(state._togglePinChat(QStringLiteral("u-old")));
        QCOMPARE(test::idsOf(state.chatRecords()), QStringList({"u-old", "p", "u-new"}));
        setTime("2024-05-06T10:00:00.000");
        test::wait(state._togglePinChat(QStringLiteral("u-old")));
        QCOMPARE(test::idsOf(state.chatRecords()), QStringList({"p", "u-old", "u-new"}));
        // A chat that is gone changes nothing and fails nothing.
        test::wait(state._togglePinChat(QStringLiteral("missing")));
        QCOMPARE(state.chatRecords().size(), 3);
    }

    // A pin changes the cached summaries in place, without reading the list again, and they
    // are then exactly what a reload reads (the text "true" included, which the pin turns
    // into the boolean).
    void pinnedSummaryIsWhatAReloadReads()
    {
        seed();
        Record text = chat("t", "Text");
        text["is_pinned"] = "true";
        text["role"] = Record{{"name", "Alma"}, {"avatar", "rel://a.png"}};
        store(text, "2024-05-04T10:00:00.000");
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                       "VALUES ('t', 'assistant', 'last words', '2024-05-04T10:00:00.000', 'u1')");
        }
        ChatMetaManager &manager = ChatMetaManager::instance();
        test::wait(manager.refreshChatRecords());
        int calls = 0;
        manager.onRecordsChanged = [&](const QList<Record> &) { ++calls; };
        setTime("2024-05-05T10:00:00.000");
        // A row changed behind the manager's back shows only after a reload: the pin did not
        // read the list again.
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("UPDATE chats SET data = json_set(data, '$.title', 'Renamed') WHERE id = 'p'");
        }
        QVERIFY(test::wait(manager.updateChatKeys(QStringLiteral("t"), &ChatListLogic::pinToggle)));
        QCOMPARE(calls, 1);
        const QList<Record> patched = ChatMetaManager::sorted(manager.cachedRecords());
        QCOMPARE(test::idsOf(patched), QStringList({"t", "p", "u-new", "u-old"}));
        QCOMPARE(patched.at(1)["title"], Record("Pinned"));
        const QList<Record> reloaded =
            ChatMetaManager::sorted(test::wait(manager.refreshChatRecords()));
        QCOMPARE(reloaded.at(1)["title"], Record("Renamed"));
        QCOMPARE(json::dump(patched.at(0)), json::dump(reloaded.at(0)));
        QCOMPARE(patched.at(0)["updated_at"], Record("2024-05-05T10:00:00.000"));
        QCOMPARE(patched.at(0)["last_message"], Record("last words"));
        manager.onRecordsChanged = nullptr;
    }

    // The pin writes only its key (and the change time) over the stored record as it is at
    // that moment: keys written by another page since the list was loaded stay, the messages
    // stay, and the key order stays.
    void pinIsAKeyDelta()
    {
        setTime("2024-05-01T10:00:00.000");
        Record record = chat("c", "Chat");
        record["system_prompt"] = "first";
        record["messages"] = Record::array({Record{
            {"role", "user"}, {"content", "hi"}, {"timestamp", "2024-05-01T09:00:00.000"}}});
        test::wait(m_storage->saveChatRecord(record));
        ChatListState state;
        test::wait(state._initServices());

        // Another page changes the stored record behind the list's back.
        Record changed = test::wait(m_storage->getChatRecord(QStringLiteral("c")));
        changed["system_prompt"] = "second";
        changed["font_size"] = 18.0;
        changed.erase("messages");
        test::wait(m_storage->updateChatConfig(changed));

        setTime("2024-05-02T10:00:00.000");
        test::wait(state._togglePinChat(QStringLiteral("c")));
        const Record stored = test::wait(m_storage->getChatRecord(QStringLiteral("c")));
        QCOMPARE(stored["is_pinned"], Record(true));
        QCOMPARE(stored["system_prompt"], Record("second"));
        QCOMPARE(stored["font_size"], Record(18.0));
        QCOMPARE(stored["updated_at"], Record("2024-05-02T10:00:00.000"));
        QCOMPARE(stored["messages"].size(), size_t(1));
        QStringList keys;
        for (auto it = stored.begin(); it != stored.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"id", "title", "system_prompt", "updated_at", "font_size",
                                    "is_pinned", "messages"}));
        // The row's own columns follow.
        Statement row(*db(), "SELECT title, updated_at FROM chats WHERE id = 'c'");
        QVERIFY(row.step());
        QCOMPARE(row.text(0), QStringLiteral("Chat"));
        QCOMPARE(row.text(1), QStringLiteral("2024-05-02T10:00:00.000"));
    }

    // A stored "is_pinned" that is the text "true" counts as unpinned: the toggle pins it.
    void textTrueIsPinnedByTheToggle()
    {
        Record record = chat("t", "Text");
        record["is_pinned"] = "true";
        store(record, "2024-05-01T10:00:00.000");
        ChatListState state;
        test::wait(state._initServices());
        test::wait(state._togglePinChat(QStringLiteral("t")));
        QCOMPARE(test::wait(m_storage->getChatRecord(QStringLiteral("t")))["is_pinned"],
                 Record(true));
    }

    void deleteGoesThroughTheRecycleBin()
    {
        seed();
        ChatListState state;
        test::wait(state._initServices());
        const QDir bin(RecycleBinService::instance().recycleBinDir());
        const auto before = bin.entryList({QStringLiteral("*.json")}, QDir::Files).size();
        QVERIFY(!test::wait(state.deleteChat(QStringLiteral("missing"))));
        QVERIFY(test::wait(state.deleteChat(QStringLiteral("u-old"))));
        QCOMPARE(test::idsOf(state.chatRecords()), QStringList({"p", "u-new"}));
        QCOMPARE(bin.entryList({QStringLiteral("*.json")}, QDir::Files).size(), before + 1);
    }

    // Reasons to reload that come while a load runs cost one more load, not one each.
    void reloadsDuringALoadAreHeld()
    {
        seed();
        // The first load waits for its read on the database workers until the gate opens.
        ChatMetaManager::resetForTests();
        test::WorkerGate gate(DbService::workerPool());
        ChatListState state;
        auto init = state._initServices();
        QVERIFY(state.isLoading());
        int loads = 0;
        connect(&state, &ChatListState::statusChanged, this, [&] {
            if (state.isLoading())
                ++loads;
        });
        state.refreshList();
        state.refreshList();
        state.refreshList();
        gate.open();
        test::wait(std::move(init));
        settle(state);
        QCOMPARE(loads, 1);
        QCOMPARE(state.chatRecords().size(), 3);
    }
};

VANTI_REGISTER_TEST(TestChatListState)
#include "tst_chatliststate.moc"
