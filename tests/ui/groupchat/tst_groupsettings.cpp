// The group room's settings page and its dialogs, and the context dialog.
#include "tests/support/CoroWait.h"
#include "tests/support/GroupRoomFixture.h"
#include "tests/support/TestMain.h"

#include "core/groupchat/GroupChatSession.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"
#include "ui/common/ChatPages.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/groupchat/ChatRoomPage.h"
#include "ui/groupchat/GroupChatInputBox.h"
#include "ui/groupchat/GroupChatSettingsPage.h"
#include "ui/groupchat/GroupContextDialog.h"

#include "ui/common/EnhancedSlider.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

// Checks that what is changed in the settings page and its dialogs reaches the running session and
// the storage. Most cases open a room page for its session, build a settings page directly on that
// session, press its controls, and then read the result from the session, from a fresh
// StorageService or from the toasts. The reset cases also check that a running reply cycle ends
// and that its text does not come back. The context dialog works on a plain list of messages, so
// its cases need no room page.
class TestGroupSettings : public RoomCase
{
    Q_OBJECT

    std::unique_ptr<ChatRoomPage> m_page;

    // With openSettings the room page opens its settings by itself; the other cases build their
    // own settings page on the session.
    ChatRoomPage &openPage(bool openSettings = false)
    {
        m_page = std::make_unique<ChatRoomPage>(storeRoom(m_room->server), openSettings);
        m_page->resize(480, 800);
        m_page->show();
        return *m_page;
    }

    // Searches the top-level windows, because the room page opens its settings as a window of its
    // own. Hidden pages are passed over, and null means that none is open yet, so callers poll.
    GroupChatSettingsPage *settingsPage()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *page = qobject_cast<GroupChatSettingsPage *>(widget); page && page->isVisible())
                return page;
        }
        return nullptr;
    }

private Q_SLOTS:
    void init() { startCase(); }
    void cleanup()
    {
        m_page.reset();
        // A settings window opened by the room page may still be there. It is deleted so that
        // settingsPage() cannot find it in a later case.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<GroupChatSettingsPage *>(widget))
                delete widget;
        }
        endCase();
    }

    void settingsOpenAtOnceWithOpenSettings()
    {
        openPage(true);
        QTRY_VERIFY(settingsPage() != nullptr);
    }

    void historyDialogStoresDefaultsForEmptyFields()
    {
        ChatRoomPage &page = openPage();
        // Built on the session directly and not shown: openHistoryDialog() works without the page
        // being on screen.
        GroupChatSettingsPage settings(page.session());
        QDialog *dialog = settings.openHistoryDialog();
        auto *count = dialog->findChild<QLineEdit *>(QStringLiteral("historyCount"));
        auto *budget = dialog->findChild<QLineEdit *>(QStringLiteral("maxTokens"));
        QCOMPARE(count->text(), QStringLiteral("20"));
        count->clear();
        budget->clear();
        // Neither character is a digit, so the field stays as it was after clear() and saving
        // meets two empty fields.
        QTest::keyClicks(budget, QStringLiteral("a-"));
        QCOMPARE(budget->text(), QString()); // digits only
        dialog->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
        // A fresh StorageService reads what was stored, not what the page remembers. The empty
        // fields became 5 messages and 5000 tokens, not the earlier 20.
        StorageService storage;
        QCOMPARE(storage.getGroupChatHistoryCount(), 5);
        QCOMPARE(storage.getGroupChatMaxTokens(), 5000);
        // The running session takes the new count over at once, without the room being opened
        // again.
        QCOMPARE(page.session().historyCount(), 5);
        QVERIFY(settings.historySummary()->text().contains(QStringLiteral("5000")));
        QCOMPARE(m_toasts->texts(Toast::Info).last(), QStringLiteral("Group chat settings saved"));
    }

    void resetNeedsTheExactWord()
    {
        ChatRoomPage &page = openPage();
        QTRY_VERIFY(page.session().messageManager() != nullptr);
        wait(page.session().sendMessage(QStringLiteral("@A hi")));
        QCOMPARE(visibleReplies().size(), 1);
        GroupChatSettingsPage settings(page.session());
        TypedConfirmDialog *dialog = settings.openResetDialog();
        // The word must match exactly: a capital letter or a trailing space is refused. Each try
        // leaves the dialog open and gives one warning, hence two after the loop.
        for (const QString &wrong : {QStringLiteral("Reset"), QStringLiteral("reset ")}) {
            dialog->field()->setText(wrong);
            dialog->confirmButton()->click();
            QVERIFY(dialog->isVisible());
        }
        QCOMPARE(m_toasts->texts(Toast::Warning).size(), 2);
        dialog->field()->setText(QStringLiteral("reset"));
        dialog->confirmButton()->click();
        QTRY_VERIFY(visibleReplies().isEmpty());
        QTRY_VERIFY(m_toasts->texts(Toast::Info).contains(QStringLiteral("Chat record reset success")));
    }

    void resetStopsARunningCycleFirst()
    {
        ScriptedReply slow = roleStream({"Hal", "lo"});
        // A's reply stands at "Hal" while its second chunk is held, so the reset meets a cycle in
        // which B is still waiting for its turn.
        slow.chunks[1].delayMs = 30000; // longer than any wait of the test
        m_room->replies.insert(QStringLiteral("A"), slow);
        ChatRoomPage &page = openPage();
        QTRY_VERIFY(page.session().messageManager() != nullptr);
        page.inputBox()->setText(QStringLiteral("@A @B hi"), 0);
        QTest::keyClick(page.inputBox()->field(), Qt::Key_Return, Qt::ControlModifier);
        // Resetting before this point could miss the case meant here, a reply that has already
        // written part of its text.
        QTRY_VERIFY(json::getString(page.session().messages().value(1), "content") == u"Hal");
        GroupChatSettingsPage settings(page.session());
        TypedConfirmDialog *dialog = settings.openResetDialog();
        dialog->field()->setText(QStringLiteral("reset"));
        dialog->confirmButton()->click();
        QTRY_VERIFY(!page.session().isSending());
        QTRY_VERIFY(m_toasts->texts(Toast::Info).contains(QStringLiteral("Chat record reset success")));
        // B was skipped, and nothing written after the reset shows again: none of it may come
        // within this period (a longer one only makes the test slower).
        QTest::qWait(50);
        // The server was asked for A alone: the reset ended the whole cycle instead of only
        // cutting A short and going on to B.
        QCOMPARE(m_room->asked, QStringList{"A"});
        QVERIFY(visibleReplies().isEmpty());
    }

    void maskChipTogglesAndApiChipStays()
    {
        StorageService storage;
        // Stored before the settings page is built, so that the page finds both masks and offers a
        // chip for each.
        storage.saveMaskConfigs({Record{{"id", "m1"}, {"name", "Mage"}},
                                 Record{{"id", "m2"}, {"name", "Monk"}}});
        ChatRoomPage &page = openPage();
        // The one stored configuration is the room's own, which is why its chip is checked from
        // the start.
        storage.saveApiConfigs({page.session().workingRecord()["api"]});
        GroupChatSettingsPage settings(page.session());
        QCOMPARE(settings.maskChips().size(), 2);
        settings.maskChips()[0]->click();
        QCOMPARE(json::getString(page.session().workingRecord()["mask"], "name"),
                 QStringLiteral("Mage"));
        // A second tap on the chosen mask takes it away, and the "mask" key leaves the record
        // altogether.
        settings.maskChips()[0]->click();
        QVERIFY(!page.session().workingRecord().contains("mask"));
        QVERIFY(!settings.maskChips()[0]->isChecked());

        QCOMPARE(settings.apiChips().size(), 1);
        QVERIFY(settings.apiChips()[0]->isChecked());
        // Kept for comparison: a tap on the chosen API chip must leave the very same service
        // object in place, not build an equal one.
        const auto service = page.session().chatService();
        settings.apiChips()[0]->click();
        QVERIFY(settings.apiChips()[0]->isChecked());
        QCOMPARE(page.session().chatService(), service); // re-tapping changes nothing
    }

    void saveStoresTheCopies()
    {
        ChatRoomPage &page = openPage();
        QTRY_VERIFY(page.session().messageManager() != nullptr);
        GroupChatSettingsPage settings(page.session());
        QSignalSpy saved(&settings, &GroupChatSettingsPage::saved);
        settings.opacitySlider()->setValue(0.4);
        settings.streamingSwitch()->setChecked(false);
        settings.systemPrompt()->setText(QStringLiteral("  Be brief.  "));
        QCOMPARE(page.session().backgroundOpacity(), 0.0); // only the page's copy so far
        settings.saveButton()->click();
        // The save ends after click() has returned, so storage is read only once saved has been
        // emitted.
        QTRY_COMPARE(saved.size(), 1);
        StorageService storage;
        const Record stored = wait(storage.getChatRecord(kRoomId));
        QCOMPARE(json::getDouble(stored, "background_opacity"), 0.4);
        // The fallback is true, so a record without the field would fail here; false must really
        // have been stored.
        QCOMPARE(json::getBool(stored, "enable_streaming", true), false);
        // The prompt is trimmed at both ends on saving.
        QCOMPARE(json::getString(stored, "system_prompt"), QStringLiteral("Be brief."));
    }

    void contextBeforeAnyRequest()
    {
        GroupContextDialog dialog({});
        QTRY_VERIFY(dialog.isCounted());
        // With no messages there is nothing to put on the clipboard, so the button answers with a
        // warning.
        dialog.copyButton()->click();
        QCOMPARE(m_toasts->texts(Toast::Warning), QStringList{"No context messages to copy"});
    }

    void contextCopyText()
    {
        const QList<Record> rows{Record{{"role", "system"}, {"content", "Be A."}},
                                 Record{{"role", "user"}, {"content", "hi"}}};
        GroupContextDialog::Counts counts;
        // Made-up counts show that copyText() prints what it is given and counts nothing itself.
        // They keep the relation checked below: 7 + 4 + 3 = 14.
        counts.rows = {7, 4};
        counts.total = 14;
        QCOMPARE(GroupContextDialog::copyText(rows, counts),
                 QStringLiteral("Role: system\nContent: Be A.\ntokens: 7\n\n"
                                "Role: user\nContent: hi\ntokens: 4\n\n"
                                "Total tokens: 14 (cl100k_base)"));
        const GroupContextDialog::Counts real = GroupContextDialog::count(rows);
        // The total is more than the sum of the rows: count() adds 3 to it once for the whole
        // list.
        QCOMPARE(real.total, real.rows[0] + real.rows[1] + 3);

        GroupContextDialog dialog(rows);
        // Counting ends some time after the dialog is built, and the copied text needs its result.
        QTRY_VERIFY(dialog.isCounted());
        dialog.copyButton()->click();
        // Only the last line is compared, with the total that count() gave for the same rows.
        QVERIFY(QApplication::clipboard()->text().endsWith(
            QStringLiteral("Total tokens: ") + QString::number(real.total) +
            QStringLiteral(" (cl100k_base)")));
        QCOMPARE(m_toasts->texts(Toast::Info), QStringList{"All context messages copied"});
    }
};

VANTI_REGISTER_TEST(TestGroupSettings)
#include "tst_groupsettings.moc"
