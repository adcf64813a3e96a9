// The new chat dialog driven through its chips, switches and Save, checked on what is stored;
// and screenshots of its single and group layouts in both languages.
#include "tests/support/TestMain.h"
#include "tests/support/WorkerGate.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/storage/DbService.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::chatlist;

namespace {

// Builds a mask config in the form the storage takes. The active flag is written as the string
// "true" or "false", not as a boolean, and the avatar stays empty unless a caller passes one.
Record mask(const char *id, const char *name, bool active, const QString &avatar = {})
{
    return Record{{"id", id},
                  {"name", name},
                  {"avatar", toStd(avatar)},
                  {"desp", ""},
                  {"isActive", active ? "true" : "false"}};
}

// Provider and key are the same for each config built here, so the tests tell configs apart by
// name or id alone. The flag is a string here too.
Record api(const char *id, const char *name, bool active)
{
    return Record{{"id", id},
                  {"name", name},
                  {"provider", "openai"},
                  {"apiKey", "sk-test"},
                  {"isActive", active ? "true" : "false"}};
}

// Collects names in chip order, not in the order of clicking. Comparing the result with a full
// list therefore checks two things at once: that the named chips are marked and that no others
// are.
QStringList checked(const QList<ChoiceChip *> &chips)
{
    QStringList names;
    for (ChoiceChip *chip : chips)
        if (chip->isChecked())
            names << chip->text();
    return names;
}

// The first chip with that text wins, so names must be unique within one row of chips. Without a
// match the result is nullptr, which is why callers ask only for names that were seeded.
ChoiceChip *chipNamed(const QList<ChoiceChip *> &chips, const QString &name)
{
    for (ChoiceChip *chip : chips)
        if (chip->text() == name)
            return chip;
    return nullptr;
}

} // namespace

class TestChatRecordDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatListFixture> m_fixture;
    // Records handed to the dialog's save callback, in order of arrival. It stays empty until a
    // save has reported back, so tests use it both to wait for success and to show that nothing
    // was saved.
    QList<Record> m_saved;

    // Stores the configs the dialog offers, so it has to run before shownDialog: tests check the
    // preselected chips as soon as the dialog is up. The two flags set whether the one mask is
    // active and whether several roles may be chosen together.
    void seedConfigs(bool activeMask, bool groupChats)
    {
        StorageService &s = *m_fixture->storage;
        // Alma alone gets a greeting with placeholders here; saveFromTheRoleList relies on it to
        // check how they are filled in.
        s.saveRoleConfigs({role("r-alma", "Alma", inlineAvatar(QColor(230, 120, 80)),
                                "Hi {{user}}, I am {{char}}."),
                           role("r-bo", "Bo", inlineAvatar(QColor(80, 140, 230))),
                           role("r-cy", "Cy")});
        s.saveMaskConfigs({mask("m-trav", "Traveller", activeMask)});
        // The active config comes second on purpose of the check: a marked "Main" shows that the
        // flag decides the preselection, not the position in the list.
        s.saveApiConfigs({api("a-1", "Backup", false), api("a-2", "Main", true)});
        s.saveGroupChatEnabled(groupChats);
    }

    // Without an argument the dialog opens as from the chat list; with a role id it opens as from
    // the role list. A window that is not exposed in time gives only a warning, and the test goes
    // on to its own checks.
    std::unique_ptr<ChatRecordDialog> shownDialog(const std::optional<QString> &initialRole = {})
    {
        auto dialog = std::make_unique<ChatRecordDialog>(
            [this](const Record &record) { m_saved.append(record); }, initialRole);
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            qWarning("the dialog was not exposed");
        return dialog;
    }

    // Reads the chats back from storage, independent of what the callback delivered, so a test can
    // compare what was reported with what was really kept.
    QList<Record> storedChats()
    {
        return test::wait(m_fixture->storage->getChatConfigs());
    }

private Q_SLOTS:
    void init()
    {
        // Globals are reset before the fixture is built, so that it starts from a clean state;
        // cleanup goes the other way round and drops the fixture first.
        test::resetGlobals();
        m_fixture = std::make_unique<ChatListFixture>();
        m_saved.clear();
    }
    void cleanup()
    {
        m_fixture.reset();
        test::resetGlobals();
    }

    // Opened from the chat list with no active mask: no mask marked, the active API config
    // marked, role play off, ratio 50, and no role play switch while no role is chosen.
    void openingPreselects()
    {
        seedConfigs(false, false);
        auto dialog = shownDialog();
        QCOMPARE(dialog->titleBar()->title(), QStringLiteral("New conversation"));
        QCOMPARE(dialog->rolesLabel()->text(), QStringLiteral("Select roles (single)"));
        QCOMPARE(dialog->roleChips().size(), 3);
        QCOMPARE(checked(dialog->roleChips()), QStringList());
        QCOMPARE(checked(dialog->maskChips()), QStringList());
        QCOMPARE(checked(dialog->apiChips()), QStringList({"Main"}));
        QVERIFY(!dialog->form().rolePlayEnabled);
        QVERIFY(!dialog->rolePlaySwitch()->isVisible());
        QCOMPARE(dialog->ratioSlider()->value(), 50.0);
        QCOMPARE(dialog->ratioText()->text(), QStringLiteral("Chat occupies 50% of the screen space"));
        QVERIFY(dialog->newTopicSwitch()->isVisible());
        QVERIFY(!dialog->groupNote()->isVisible());
        // The chosen API config cannot be released.
        QTest::mouseClick(chipNamed(dialog->apiChips(), "Main"), Qt::LeftButton);
        QCOMPARE(checked(dialog->apiChips()), QStringList({"Main"}));
        // Choosing another config moves the mark, so exactly one stays chosen throughout.
        QTest::mouseClick(chipNamed(dialog->apiChips(), "Backup"), Qt::LeftButton);
        QCOMPARE(checked(dialog->apiChips()), QStringList({"Backup"}));
    }

    // Opened from the role list: the role is marked, role play is on, and Save at once stores
    // a chat titled with the role and the active mask, greeting included, then closes.
    void saveFromTheRoleList()
    {
        seedConfigs(true, false);
        auto dialog = shownDialog(QStringLiteral("r-alma"));
        QCOMPARE(checked(dialog->roleChips()), QStringList({"Alma"}));
        QCOMPARE(checked(dialog->maskChips()), QStringList({"Traveller"}));
        QVERIFY(dialog->rolePlaySwitch()->isVisible());
        QVERIFY(dialog->rolePlaySwitch()->isChecked());
        // Sent as key events to the inner field, so the prompt reaches the record by way of the
        // field's own editing and not through a setter.
        QTest::keyClicks(dialog->systemPromptField()->field(), QStringLiteral("Be brief."));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // Storing runs asynchronously, so the check keeps the event loop going until the callback
        // has delivered the record.
        QTRY_COMPARE(m_saved.size(), 1);
        QVERIFY(!dialog->isVisible());
        const Record &record = m_saved.first();
        QCOMPARE(json::getString(record, "title"), QStringLiteral("Alma & Traveller"));
        QCOMPARE(json::getString(record, "system_prompt"), QStringLiteral("Be brief."));
        // "a-2" is the id of "Main", the active config; the test never clicked an API chip.
        QCOMPARE(json::getString(record["api"], "id"), QStringLiteral("a-2"));
        const Record stored = test::wait(
            m_fixture->storage->getChatRecord(json::getString(record, "id")));
        QCOMPARE(json::getString(stored, "title"), QStringLiteral("Alma & Traveller"));
        QCOMPARE(stored["messages"].size(), size_t(1));
        QCOMPARE(json::getString(stored["messages"][0], "content"),
                 QStringLiteral("Hi Traveller, I am Alma."));
        QCOMPARE(storedChats().size(), 1);
    }

    // With group chats off, a click on a second role takes the mark away from the first: Alma,
    // then Bo, leaves Bo alone. A click on the marked role releases it, so unlike the API config a
    // role may be left unchosen.
    void singleChoiceReplacesWithoutGroupChats()
    {
        seedConfigs(false, false);
        auto dialog = shownDialog();
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Alma"), Qt::LeftButton);
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Bo"), Qt::LeftButton);
        QCOMPARE(checked(dialog->roleChips()), QStringList({"Bo"}));
        QVERIFY(dialog->form().rolePlayEnabled);
        // Releasing the last role: role play off, the new topic button on.
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Bo"), Qt::LeftButton);
        QCOMPARE(checked(dialog->roleChips()), QStringList());
        QVERIFY(!dialog->form().rolePlayEnabled);
        QVERIFY(dialog->newTopicSwitch()->isChecked());
        QVERIFY(!dialog->rolePlaySwitch()->isVisible());
    }

    // With group chats on, two roles switch to the group layout; releasing one of them keeps
    // what the group layout set.
    void groupLayout()
    {
        seedConfigs(false, true);
        auto dialog = shownDialog();
        QCOMPARE(dialog->rolesLabel()->text(), QStringLiteral("Select roles (single or multi)"));
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Bo"), Qt::LeftButton);
        // Turned on while only one role is chosen, so that finding it off further down proves the
        // group layout reset it.
        dialog->memorySwitch()->click();
        QVERIFY(dialog->form().longTermMemoryEnabled);
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Alma"), Qt::LeftButton);
        QCOMPARE(dialog->rolesLabel()->text(),
                 QStringLiteral("Select group chat roles (selected 2 people, group chat mode)"));
        QVERIFY(dialog->groupNote()->isVisible());
        QVERIFY(!dialog->ratioSlider()->isVisible());
        QVERIFY(!dialog->memorySwitch()->isVisible());

        // Clicking a marked role releases it. Bo alone remains, which brings the single layout
        // back.
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Alma"), Qt::LeftButton);
        QVERIFY(!dialog->groupNote()->isVisible());
        QVERIFY(!dialog->memorySwitch()->isChecked());
        QVERIFY(!dialog->newTopicSwitch()->isChecked());
        // The ratio opens at 50, so 100 can only have come from the time two roles were chosen.
        QCOMPARE(dialog->ratioSlider()->value(), 100.0);
        QCOMPARE(dialog->ratioText()->text(), QStringLiteral("Chat occupies all screen space"));

        // Cy joins Bo, so the dialog is a group again when it is saved.
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Cy"), Qt::LeftButton);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(m_saved.size(), 1);
        const Record &record = m_saved.first();
        QCOMPARE(json::getString(record, "title"), QStringLiteral("[Group] Bo & Cy"));
        QCOMPARE(record["is_group_chat"], Record(true));
        // A group record carries its members in the "roles" array and has no single "role" entry.
        QVERIFY(!record.contains("role"));
        QCOMPARE(record["roles"].size(), size_t(2));
        QCOMPARE(storedChats().first()["is_group_chat"], Record(true));
    }

    // A store that fails goes to the uncaught-error handler; the dialog stays open with its
    // choices and a later Save can still succeed.
    void failedStoreKeepsTheDialog()
    {
        seedConfigs(false, false);
        auto dialog = shownDialog(QStringLiteral("r-bo"));
        {
            // The permit lasts only to the end of this block, so the dialog's own work runs under
            // the usual guard. With the table renamed the store fails, and renaming it back later
            // restores it.
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->db()->exec("ALTER TABLE chats RENAME TO chats_away");
        }
        // The spy has to exist before the click, or an early signal would be missed.
        QSignalSpy finished(dialog.get(), &ChatRecordDialog::submitFinished);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(dialog->isVisible());
        QVERIFY(m_saved.isEmpty());
        // Only the fixed start of the message is compared, since the rest depends on the error
        // that was raised.
        QVERIFY2(toastText().startsWith(QStringLiteral("Application error: Save chat record failed: ")),
                 qPrintable(toastText()));
        QVERIFY(dialog->saveButton()->isEnabled());
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            m_fixture->db()->exec("ALTER TABLE chats_away RENAME TO chats");
        }
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(m_saved.size(), 1);
        // One chat after two attempts shows that the failed one left nothing behind.
        QCOMPARE(storedChats().size(), 1);
    }

    // A second Save while the first is being stored makes no second chat.
    void saveTwiceStoresOnce()
    {
        seedConfigs(false, false);
        auto dialog = shownDialog(QStringLiteral("r-bo"));
        // The store waits for the list's first load, whose read on the database workers is
        // held until both Saves have been asked for.
        ChatMetaManager::resetForTests();
        // While the gate is closed the first save cannot finish, so waiting for it before
        // gate.open() would hang the test.
        test::WorkerGate gate(DbService::workerPool());
        auto first = dialog->_handleSubmit();
        QVERIFY(dialog->isSaving());
        QVERIFY(!dialog->saveButton()->isEnabled());
        // This call completes although the gate is still closed, and m_saved is still empty
        // afterwards: it returned without storing or queueing anything behind the first.
        auto second = dialog->_handleSubmit();
        test::wait(std::move(second));
        QVERIFY(m_saved.isEmpty());
        gate.open();
        test::wait(std::move(first));
        QTRY_COMPARE(m_saved.size(), 1);
        QCOMPARE(storedChats().size(), 1);
    }

    // Names from records are labels, never markup.
    void namesArePlainText()
    {
        m_fixture->storage->saveRoleConfigs({role("r-x", "<b>Bold</b>")});
        auto dialog = shownDialog();
        QCOMPARE(dialog->roleChips().first()->text(), QStringLiteral("<b>Bold</b>"));
        // A QLabel left at its default format would guess whether its text is rich text, and could
        // then render tags found in a name.
        QCOMPARE(dialog->rolesLabel()->textFormat(), Qt::PlainText);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // The language is chosen before the dialog is built, so that its texts come up in it.
        test::useLanguage(chinese);
        seedConfigs(true, true);
        auto dialog = shownDialog(QStringLiteral("r-alma"));
        dialog->resize(680, 820);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        QStringList avatars;
        for (const Record &r : dialog->form().roles)
            avatars << json::getString(r, "avatar");
        // Avatars become ready some time after the dialog is shown; without this wait the picture
        // could be taken before they are there.
        QTRY_VERIFY(avatarsReady(avatars));
        VANTI_VERIFY_PICTURE(dialog.get(), QStringLiteral("chatrecord_single_") + lang,
                             {"Alma", "Bo", "Cy", "Traveller", "Main", "Backup"});
        // Group chats are on for this seed, so Bo joins Alma and the same dialog changes to the
        // group layout for the second picture.
        QTest::mouseClick(chipNamed(dialog->roleChips(), "Bo"), Qt::LeftButton);
        VANTI_VERIFY_PICTURE(dialog.get(), QStringLiteral("chatrecord_group_") + lang,
                             {"Alma", "Bo", "Cy", "Traveller"});
    }
};

VANTI_REGISTER_TEST(TestChatRecordDialog)
#include "tst_chatrecorddialog.moc"
