// The room page's operations on the session without a turn: set-up and loading, the draft,
// record changes from the settings page (a removed mask stays removed), message edits and
// deletes, reset, and leaving with empty replies.
#include "core/chat/MessageManager.h"
#include "core/chat/RecordUpdateQueue.h"
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;

namespace {

Record storedRoom()
{
    DbService db;
    return wait(db.getChatRecordData(kRoomId)).value_or(Record());
}

} // namespace

class TestGroupSession : public RoomCase
{
    Q_OBJECT

private Q_SLOTS:
    void init() { startCase(); }
    void cleanup() { endCase(); }

    // The group settings, the temperature and the stored streaming switch are read; the draft
    // comes back into the input.
    void setUpReadsSettingsAndDraft()
    {
        StorageService storage;
        storage.saveGroupChatSettings(7, 900);
        storage.saveDraftMessage(kRoomId, QStringLiteral("half a thought"));
        const Record record = storeRoom(m_room->server, Record{{"enable_streaming", false}});
        Record opened = record;
        opened["enable_streaming"] = true; // the chat list's copy may be older than the store
        m_session = std::make_unique<GroupChatSession>(opened);
        QSignalSpy replaced(m_session.get(), &GroupChatSession::inputTextReplaced);
        m_session->_initServices();
        QCOMPARE(m_session->historyCount(), 7);
        QCOMPARE(m_session->maxTokens(), 900);
        QVERIFY(m_session->chatService());
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(replaced[0][0].toString(), QStringLiteral("half a thought"));
        QCOMPARE(replaced[0][1].toInt(), 14);
        QVERIFY(m_session->enableStreaming());
        wait(m_session->_loadChatData());
        QVERIFY(!m_session->enableStreaming());
    }

    void draftFollowsTheInput()
    {
        m_session = openRoom(storeRoom(m_room->server));
        StorageService storage;
        m_session->inputTextChanged(QStringLiteral("typing"));
        QCOMPARE(storage.getDraftMessage(kRoomId), QStringLiteral("typing"));
        m_session->inputTextChanged(QString());
        QCOMPARE(storage.getDraftMessage(kRoomId), QString());
    }

    // A mask picked and then removed again is removed from the stored record with the next
    // update; the API picked is stored with it and serves the next request.
    void settingsPicksAreStoredWithTheNextUpdate()
    {
        m_session =
            openRoom(storeRoom(m_room->server, Record{{"mask", {{"id", "m0"}, {"name", "Old"}}}}));
        m_session->selectMask(std::nullopt);
        Record api = m_session->chatRecord()["api"];
        api["chatModel"] = "gpt-picked";
        m_session->selectApiConfig(api);
        QVERIFY(!m_session->workingRecord().contains("mask"));
        QVERIFY(storedRoom().contains("mask")); // not stored yet
        GroupRoomSettings settings;
        settings.backgroundBlur = 3.0;
        settings.backgroundOpacity = 0.4;
        settings.enableStreaming = false;
        settings.systemPrompt = QStringLiteral("  Short answers.  ");
        wait(m_session->saveSettings(settings));

        const Record stored = storedRoom();
        QVERIFY(!stored.contains("mask"));
        QCOMPARE(json::getString(stored["api"], "chatModel"), QStringLiteral("gpt-picked"));
        QCOMPARE(json::getString(stored, "system_prompt"), QStringLiteral("Short answers."));
        QCOMPARE(stored["chat_display_ratio"].get<double>(), 100.0);
        QCOMPARE(stored["enable_streaming"], Record(false));
        QCOMPARE(m_session->backgroundBlur(), 3.0);
        wait(m_session->sendMessage(QStringLiteral("@A hi")));
        QCOMPARE(json::getString(m_room->bodies.value(0), "model"), QStringLiteral("gpt-picked"));
    }

    void editDeleteAndReset()
    {
        m_session = openRoom(storeRoom(m_room->server));
        wait(m_session->sendMessage(QStringLiteral("@A hi")));
        const Record reply = m_session->messages().last();
        wait(m_session->editMessage(reply, QStringLiteral("  Edited.  ")));
        QCOMPARE(visibleReplies(), QStringList{"A: Edited."});
        QCOMPARE(json::getString(storedRoom(), "last_message"), QStringLiteral("Edited."));
        QVERIFY(!wait(m_session->deleteMessage(Record{{"role", "user"}, {"content", "no id"}})));
        QVERIFY(wait(m_session->deleteMessage(reply)));
        QVERIFY(visibleReplies().isEmpty());
        QCOMPARE(json::getString(storedRoom(), "last_message"), QStringLiteral("@A hi"));
        wait(m_session->resetChat());
        QVERIFY(m_session->messages().isEmpty());
        for (const Record &row : roomRows())
            QCOMPARE(json::getInt(row, "is_deleted"), 1);
    }

    // Leaving keeps the input as the draft and removes replies left empty (never user turns).
    void leavingRemovesEmptyReplies()
    {
        m_session = openRoom(storeRoom(m_room->server));
        std::shared_ptr<MessageManager> manager = m_session->messageManager();
        wait(manager->addMessage(Record{{"role", "user"}, {"content", ""}}));
        wait(manager->addMessage(Record{{"role", "assistant"}, {"content", ""}, {"sender", "A"}}));
        wait(manager->addMessage(Record{{"role", "assistant"}, {"content", " "}, {"sender", "B"}}));
        m_session->leave(QStringLiteral("unsent"));
        QVERIFY(m_session->isDisposed());
        QTRY_VERIFY(json::getInt(roomRows()[1], "is_deleted") == 1);
        QCOMPARE(json::getInt(roomRows()[0], "is_deleted"), 0);
        QCOMPARE(json::getInt(roomRows()[2], "is_deleted"), 0);
        QCOMPARE(StorageService().getDraftMessage(kRoomId), QStringLiteral("unsent"));
    }
};

VANTI_REGISTER_TEST(TestGroupSession)
#include "tst_groupsession.moc"
