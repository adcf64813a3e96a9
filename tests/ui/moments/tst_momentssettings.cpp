// The moments settings page: what it shows of the stored auto config and how it stores it
// again, the source chats of the role, the Save rules, the typed clear confirmation, and the
// background log page.
#include "tests/support/CoroWait.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"

#include "core/moments/MomentsAutoLog.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SliderInputDialog.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/moments/MomentsAutoLogPage.h"
#include "ui/moments/MomentsSettingsPage.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test;

namespace momentssettingstest {

// The auto config is stored under a fixed prefix followed by a key, normally the role's id. The
// role's name below serves as the older key, and as the only one for a role without an id.
const QString kRoleKey = QStringLiteral("role-1");
const QString kRoleName = QStringLiteral("Ann");

// Builds a time group in the very shape the page stores, so it serves both for seeding a config
// and for comparing a whole stored group. The defaults, notify on and no last run, are also what
// the page fills in for a fresh group.
Record group(double hour, bool enabled, bool notify = true, Record lastRun = nullptr)
{
    return Record{{"hour", hour}, {"enabled", enabled}, {"notify", notify}, {"lastRunDate", lastRun}};
}

// Returns a null record when nothing is stored under the key.
Record storedConfig(const QString &key)
{
    const auto text = PreferenceStore::instance().getString(QStringLiteral("moments_auto_config_") + key);
    return text ? json::parse(*text) : Record();
}

// Asks only whether the entry exists, which is how a test tells a removed config from one that was
// rewritten.
bool hasStoredConfig(const QString &key)
{
    return PreferenceStore::instance().contains(QStringLiteral("moments_auto_config_") + key);
}

// Types a value into a slider's input dialog and confirms it, as a user would.
void typeInto(EnhancedSlider *slider, const QString &typed)
{
    QSlider *bar = slider->slider();
    // The slider opens its input dialog on a context menu event. sendEvent() delivers it before
    // returning, so the dialog can be fetched right after.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), bar->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(bar, &rightClick);
    SliderInputDialog *dialog = slider->inputDialog();
    QVERIFY(dialog);
    dialog->field()->setText(typed);
    dialog->confirm();
}

} // namespace momentssettingstest

using namespace momentssettingstest;

// A test seeds the stored config or the chats, builds a page from inputs(), acts on it and reads
// the store back. There are two ways out of the page: switches and hour sliders write the auto
// config to the preferences by themselves, while the Save and clear buttons also report through
// callbacks, recorded in m_saved and m_clears. init() and cleanup() rebuild the shell, the storage
// and the document folder around every test.
class TestMomentsSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFixture> m_shell;
    // Stands in for the user's documents folder, so the log file lands in a folder of this test's
    // own. PathUtils must stop pointing at it before it is deleted.
    std::unique_ptr<QTemporaryDir> m_documents;
    // One entry for each call of onSave, so tests can check both how often the page saved and with
    // what.
    QList<MomentsPageState::Settings> m_saved;
    int m_clears = 0;

    // The callbacks write into this object's members. Role key and name can be replaced, as in the
    // test for a role without an id, which passes the name as key.
    MomentsSettingsPage::Inputs inputs(MomentsPageState::Settings settings = {},
                                       const QString &roleKey = kRoleKey, const QString &roleName = kRoleName)
    {
        MomentsSettingsPage::Inputs in;
        in.settings = std::move(settings);
        in.roleKey = roleKey;
        in.roleName = roleName;
        in.onSave = [this](MomentsPageState::Settings values) { m_saved << values; };
        in.onClearAll = [this] { ++m_clears; };
        return in;
    }

    // Replaces all stored chats with the given ones; an empty list just empties the tables. It
    // must run before the page is built, and it needs the shell fixture to be in place.
    void storeChats(const QList<Record> &records)
    {
        StorageService storage;
        auto db = wait(storage.dbService().database());
        {
            // The permission ends with this block: it covers only the direct statements, not the
            // saves through the storage service that follow.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db->exec("DELETE FROM chats");
            db->exec("DELETE FROM messages");
        }
        for (Record record : records)
            wait(storage.saveChatRecord(record));
        // Done last, so nothing the manager held from before the tables were rewritten can reach
        // the page.
        ChatMetaManager::resetForTests();
    }

    // Pages are built directly after this call, so the tests count on the value being readable at
    // once, even though writing it out comes later.
    void storeAutoConfig(const QString &key, const Record &config)
    {
        PreferenceStore::instance().setStringLater(QStringLiteral("moments_auto_config_") + key,
                                                   json::dumpQ(config));
    }

private Q_SLOTS:
    void init()
    {
        // Global state goes first, then the shell, since storeChats() below already works with the
        // storage.
        resetGlobals();
        m_shell = std::make_unique<ShellFixture>();
        useLanguage(false);
        m_saved.clear();
        m_clears = 0;
        storeChats({});
        ToastUtils::clearSnackBars();
        m_documents = std::make_unique<QTemporaryDir>();
        // The log is emptied and the roots are moved before any test logs a line, so the file is
        // written below the temporary folder.
        MomentsAutoLog::resetForTests();
        PathUtils::setRootsForTests(m_documents->path(), m_documents->filePath(QStringLiteral("cache")));
    }
    void cleanup()
    {
        // Dialogs can outlive a test that ended early, and they must be gone before the shell and
        // the storage are taken down.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->close();
        // Deferred deletions normally wait for the event loop. Sending them by hand destroys the
        // closed widgets here, while everything they may refer to still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ChatMetaManager::resetForTests();
        MomentsAutoLog::resetForTests();
        // The roots are put back before the folder behind them is removed.
        PathUtils::resetForTests();
        m_documents.reset();
        m_shell.reset();
        resetGlobals();
    }

    // ---- Auto config ----

    void groupsOtherThanThreeGiveDefaults_data()
    {
        QTest::addColumn<int>("count");
        // Two and four are the nearest counts on either side of the only valid one, three.
        QTest::newRow("two") << 2;
        QTest::newRow("four") << 4;
    }
    void groupsOtherThanThreeGiveDefaults()
    {
        QFETCH(int, count);
        Record groups = Record::array();
        // Each seeded group differs from the defaults in every field, so anything carried over
        // from it would show.
        for (int i = 0; i < count; ++i)
            groups.push_back(group(7.0 + i, true, false, "2024-06-01"));
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", groups}});
        MomentsSettingsPage page(inputs());
        // Only the groups fall back to defaults. The main switch keeps its stored value, unlike
        // with a wrong type, where the whole config is dropped.
        QVERIFY(page.autoSwitch()->isChecked());
        const QStringList times{"09:00", "13:00", "20:00"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(page.timeLabel(i)->text(), times[i]);
            QVERIFY(!page.groupSwitch(i)->isChecked());
            QVERIFY(page.notifySwitch(i)->isChecked());
        }
        // Changing one group writes all three. The two untouched ones come out with the default
        // hours and without the seeded day of the last run.
        page.groupSwitch(1)->click();
        QCOMPARE(toastText(), QStringLiteral("Settings saved"));
        const Record stored = storedConfig(kRoleKey);
        QCOMPARE(stored["groups"].size(), size_t(3));
        QCOMPARE(stored["groups"][0], group(9.0, false));
        QCOMPARE(stored["groups"][1], group(13.0, true));
        QCOMPARE(stored["groups"][2], group(20.0, false));
    }

    // The older key (the role's name) is read when nothing is on under the role key; the first
    // save moves it to the role key. A role without an id has its name as key: nothing removed.
    void roleNameConfigPreferredThenMoved_data()
    {
        QTest::addColumn<QString>("roleKey");
        QTest::newRow("role with id") << kRoleKey;
        QTest::newRow("role without id") << kRoleName;
    }
    void roleNameConfigPreferredThenMoved()
    {
        QFETCH(QString, roleKey);
        // The role's own key gets a config with nothing switched on, which must not win over the
        // active one under the name. With the name as key there is only one entry, so this is
        // skipped.
        if (roleKey != kRoleName)
            storeAutoConfig(roleKey, StorageService::defaultMomentsAutoConfig());
        storeAutoConfig(kRoleName,
                        Record{{"enabled", true},
                               {"groups", {group(7.5, true, false, "2024-06-01"), group(13.0, false), group(20.0, false)}}});
        MomentsSettingsPage page(inputs({}, roleKey));
        QVERIFY(page.autoSwitch()->isChecked());
        QVERIFY(page.groupSwitch(0)->isChecked());
        QVERIFY(!page.notifySwitch(0)->isChecked());
        // Hour 7.5 is half past seven, which none of the defaults would show.
        QCOMPARE(page.timeLabel(0)->text(), QStringLiteral("07:30"));

        page.notifySwitch(0)->click();
        const Record stored = storedConfig(roleKey);
        QCOMPARE(stored["enabled"], Record(true));
        // The day it last ran goes with it: it does not run twice today.
        QCOMPARE(stored["groups"][0], group(7.5, true, true, "2024-06-01"));
        // For role-1 the entry under the name has to be gone after the save. For the role without
        // an id that entry is the one just written, so it has to stay.
        QCOMPARE(hasStoredConfig(kRoleName), roleKey == kRoleName);
    }

    // Every save keeps each group's day of the last run, also one the scheduler wrote while the
    // page was open.
    void savesKeepTheLastRunDate()
    {
        storeAutoConfig(kRoleKey, Record{{"enabled", true},
                                         {"groups", {group(9.0, true, true, "2024-06-01"), group(13.0, false),
                                                     group(20.0, true)}}});
        MomentsSettingsPage page(inputs());
        // Stands in for the scheduler: the third group gets a last run day that the page did not
        // see when it was built.
        storeAutoConfig(kRoleKey, Record{{"enabled", true},
                                         {"groups", {group(9.0, true, true, "2024-06-01"), group(13.0, false),
                                                     group(20.0, true, true, "2024-06-02")}}});
        // Switches a different group, so the new day of the third one survives only if the save
        // takes the days from the store and not from what the page loaded.
        page.groupSwitch(1)->click();
        Record stored = storedConfig(kRoleKey);
        QCOMPARE(stored["groups"][0]["lastRunDate"], Record("2024-06-01"));
        QCOMPARE(stored["groups"][1], group(13.0, true));
        QCOMPARE(stored["groups"][2]["lastRunDate"], Record("2024-06-02"));

        // Save writes the auto config as well as calling onSave, so the days are checked a second
        // time.
        page.saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        stored = storedConfig(kRoleKey);
        QCOMPARE(stored["groups"][0]["lastRunDate"], Record("2024-06-01"));
        QCOMPARE(stored["groups"][2]["lastRunDate"], Record("2024-06-02"));
    }

    void wrongTypesKeepTheDefaults_data()
    {
        QTest::addColumn<Record>("config");
        QTest::newRow("enabled not a bool") << Record{{"enabled", "yes"}, {"groups", Record::array()}};
        QTest::newRow("groups not a list") << Record{{"enabled", true}, {"groups", 3}};
        // One bad entry between two good ones spoils the whole config: the first group is expected
        // at 09:00, not at its stored 08:00.
        QTest::newRow("a group not a map")
            << Record{{"enabled", true}, {"groups", {group(8.0, true), 5, group(20.0, true)}}};
    }
    void wrongTypesKeepTheDefaults()
    {
        QFETCH(Record, config);
        storeAutoConfig(kRoleKey, config);
        MomentsSettingsPage page(inputs());
        // Off even in the rows that store enabled as true, since a wrong type anywhere drops the
        // config as a whole.
        QVERIFY(!page.autoSwitch()->isChecked());
        QCOMPARE(page.timeLabel(0)->text(), QStringLiteral("09:00"));
        QVERIFY(!page.groupSwitch(0)->isChecked());
    }

    void hourWrittenOnceTheUserStops()
    {
        // Shortens the waiting times while it is in scope, so the delayed save happens within the
        // test's patience.
        ScopedIntervals quick;
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", {group(9.0, true), group(13.0, false), group(20.0, false)}}});
        MomentsSettingsPage page(inputs());
        // One press adds half an hour, so two take 9.0 to 10.0.
        page.hourSlider(0)->plusButton()->click();
        page.hourSlider(0)->plusButton()->click();
        QCOMPARE(page.timeLabel(0)->text(), QStringLiteral("10:00"));
        // The label follows at once but the store lags behind. No events are processed between the
        // clicks and the next check, so the save cannot have happened yet and the old hour must
        // still be there.
        QVERIFY(page.hourSavePending());
        QCOMPARE(storedConfig(kRoleKey)["groups"][0]["hour"], Record(9.0));
        // Both presses end in one value, written when the delay has passed.
        QTRY_COMPARE(storedConfig(kRoleKey)["groups"][0]["hour"], Record(10.0));
        QCOMPARE(toastText(), QStringLiteral("Settings saved"));
    }

    void hourDroppedWhenLeavingBeforeItIsSaved()
    {
        ScopedIntervals quick;
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", {group(9.0, true), group(13.0, false), group(20.0, false)}}});
        AppNavigator navigator;
        auto *home = new QWidget;
        navigator.push(home);
        auto *page = new MomentsSettingsPage(inputs());
        navigator.push(page);
        navigator.resize(900, 700);
        navigator.show();
        // Leaves a save waiting, which going back has to cancel.
        page->hourSlider(0)->plusButton()->click();
        QVERIFY(page->hourSavePending());
        page->titleBar()->goBack();
        QCOMPARE(navigator.top(), home);
        // Nothing may be written after leaving: wait several of the save's intervals.
        QTest::qWait(Intervals::current().momentsHourSaveMs * 5);
        QCOMPARE(storedConfig(kRoleKey)["groups"][0]["hour"], Record(9.0));
        // Leaving is not saving: the other settings are not handed back either.
        QVERIFY(m_saved.isEmpty());
    }

    void typedValuesNeedNotFallOnAStep()
    {
        ScopedIntervals quick;
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", {group(9.0, true), group(13.0, false), group(20.0, false)}}});
        MomentsSettingsPage page(inputs());
        // The record count is a whole number and the fraction is cut off, not rounded: 7.9 becomes
        // 7.
        typeInto(page.recordsSlider(), QStringLiteral("7.9"));
        QCOMPARE(page.settings().maxChatRecords, 7);
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("recordsLine"))->text(), QStringLiteral("Max chat records: 7"));
        // The buttons move in half hours, so a quarter past can only be typed. It has to be stored
        // as 9.25 and not pulled to a step.
        typeInto(page.hourSlider(0), QStringLiteral("9.25"));
        QCOMPARE(page.timeLabel(0)->text(), QStringLiteral("09:15"));
        QTRY_COMPARE(storedConfig(kRoleKey)["groups"][0]["hour"], Record(9.25));
    }

    void timeText_data()
    {
        QTest::addColumn<double>("hour");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << 0.0 << "00:00";
        QTest::newRow("half") << 9.5 << "09:30";
        QTest::newRow("quarter") << 9.25 << "09:15";
        // The end of the day stays 24:00 and does not wrap round to 00:00.
        QTest::newRow("end of day") << 24.0 << "24:00";
        // 0.2433 of an hour is 14.6 minutes, which rounds to 15.
        QTest::newRow("minutes to the nearest") << 10.2433 << "10:15";
        // 0.999 of an hour is 59.94 minutes and rounds to 60, which must carry into the hour.
        // Without the carry the text would read 09:60.
        QTest::newRow("nearly a whole hour") << 9.999 << "10:00";
    }
    void timeText()
    {
        QFETCH(double, hour);
        QFETCH(QString, text);
        QCOMPARE(MomentsAutoSettings::timeText(hour), text);
    }

    // ---- Moments config ----

    void blankKeyWithPicturesOnIsRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks") << "   ";
    }
    // With pictures on, a key that is blank after trimming stops the save: the error shows beside
    // the form, nothing reaches onSave and the page stays open. With pictures off the same key is
    // no obstacle.
    void blankKeyWithPicturesOnIsRefused()
    {
        QFETCH(QString, key);
        MomentsPageState::Settings settings;
        settings.enableImageGeneration = true;
        settings.unsplashAccessKey = key;
        MomentsSettingsPage page(inputs(settings));
        page.resize(900, 700);
        // The visibility checks below need a shown window.
        page.show();
        QVERIFY(page.keyField()->isVisible());
        QCOMPARE(page.keyField()->echoMode(), QLineEdit::Password);
        page.saveButton()->click();
        QVERIFY(page.keyError()->isVisible());
        QCOMPARE(page.keyError()->text(), QStringLiteral("Unsplash access key cannot be empty"));
        QVERIFY(m_saved.isEmpty());
        QVERIFY(page.isVisible());

        // Pictures off: the field and its rule are gone, the earlier key goes back trimmed.
        page.imageSwitch()->click();
        QVERIFY(!page.keyField()->isVisible());
        page.saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        // An empty and a null QString compare equal, so one expected value fits both rows: three
        // blanks trim to nothing as well.
        QCOMPARE(m_saved[0].unsplashAccessKey, QString());
        QVERIFY(!m_saved[0].enableImageGeneration);
    }

    void saveHandsBackTheEditedConfig()
    {
        // Two configs, so that there is one to move to. Which of them counts as the default is
        // asked of the storage service and not assumed here.
        StorageService().saveApiConfigs({Record{{"id", "api-1"}, {"name", "First"}, {"isActive", "false"}},
                                         Record{{"id", "api-2"}, {"name", "Second"}, {"isActive", "true"}}});
        MomentsPageState::Settings settings;
        settings.enableImageGeneration = true;
        settings.unsplashAccessKey = QStringLiteral("  key-1 ");
        MomentsSettingsPage page(inputs(settings));
        QCOMPARE(page.apiChips().size(), 2);
        // Opened without a choice: the default config is chosen and handed back.
        const QString defaultId = json::getString(StorageService().getDefaultApiConfig(), "id");
        QCOMPARE(page.settings().selectedApiId, std::optional<QString>(defaultId));
        // The default's chip is checked and the other one is not.
        for (ChoiceChip *chip : page.apiChips())
            QCOMPARE(chip->isChecked(), chip->property("configId").toString() == defaultId);
        // Picks whichever config is not the default, so the click is a real change in either case.
        ChoiceChip *other = page.apiChips()[defaultId == QLatin1String("api-1") ? 1 : 0];
        other->click();
        other->click(); // a chosen chip stays chosen
        QVERIFY(other->isChecked());
        page.recordsSlider()->plusButton()->click();
        page.saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        QCOMPARE(m_saved[0].selectedApiId, std::optional<QString>(other->property("configId").toString()));
        // One press on the slider's plus button must arrive in the saved values.
        QCOMPARE(m_saved[0].maxChatRecords, 25);
        // The blanks around the key were part of the input and are trimmed on saving.
        QCOMPARE(m_saved[0].unsplashAccessKey, QStringLiteral("key-1"));
        QCOMPARE(toastText(), QStringLiteral("Configuration saved successfully"));
    }

    void noApiConfigs()
    {
        // Stored before the page is built, which reads the list as it opens.
        StorageService().saveApiConfigs({});
        MomentsSettingsPage page(inputs());
        page.resize(900, 700);
        page.show();
        QVERIFY(page.apiChips().isEmpty());
        QVERIFY(page.noApiConfigsLabel()->isVisible());
        QCOMPARE(page.noApiConfigsLabel()->text(), QStringLiteral("No API configs"));
        // With nothing to choose from, the choice is absent and not an empty id.
        QCOMPARE(page.settings().selectedApiId, std::nullopt);
    }

    // Only the role's chats are listed; a chosen chat of another role becomes none.
    void sourceChatsAreTheRolesOwn()
    {
        // The first chat carries the role's id and name, the third only the name, and both count
        // as the role's own. The second belongs to someone else, and it is the one chosen below.
        storeChats({Record{{"id", "own-1"}, {"title", "Evening talk"}, {"role", {{"id", "role-1"}, {"name", "Ann"}}}, {"messages", Record::array()}},
                    Record{{"id", "other"}, {"title", "Bo's"}, {"role", {{"id", "role-2"}, {"name", "Bo"}}}, {"messages", Record::array()}},
                    Record{{"id", "own-2"}, {"role", {{"name", "Ann"}}}, {"messages", Record::array()}}});
        MomentsPageState::Settings settings;
        settings.selectedChatId = QStringLiteral("other");
        MomentsSettingsPage page(inputs(settings));
        // The chats arrive after the page is built, so the list and the choice are settled only
        // from here on.
        QTRY_VERIFY(page.roleChatsLoaded());
        QStringList ids;
        for (const Record &chat : page.roleChats())
            ids << json::getString(chat, "id");
        // Sorted because the test is about which chats are listed, not in what order.
        ids.sort();
        QCOMPARE(ids, (QStringList{"own-1", "own-2"}));
        QCOMPARE(page.chatBox()->count(), 2);
        // The box holds just the two chats, with no entry for none; having no choice is index -1.
        QCOMPARE(page.chatBox()->currentIndex(), -1);
        QVERIFY(page.chatBox()->findText(QStringLiteral("Evening talk")) >= 0);
        // This chat has no title, so it is looked up by the id stored with its entry.
        QVERIFY(page.chatBox()->findData(QStringLiteral("own-2")) >= 0);
        QCOMPARE(page.settings().selectedChatId, std::nullopt);
        page.saveButton()->click();
        QCOMPARE(m_saved.size(), 1);
        // The foreign choice is given up for good: Save hands back none, not the id the page was
        // opened with.
        QCOMPARE(m_saved[0].selectedChatId, std::nullopt);
    }

    // The counterpart of the test above: loading the list must not lose a choice that does belong
    // to the role.
    void chosenChatOfTheRoleStaysChosen()
    {
        storeChats({Record{{"id", "own-1"}, {"title", "Evening talk"}, {"role", {{"id", "role-1"}, {"name", "Ann"}}}, {"messages", Record::array()}}});
        MomentsPageState::Settings settings;
        settings.selectedChatId = QStringLiteral("own-1");
        MomentsSettingsPage page(inputs(settings));
        QTRY_VERIFY(page.roleChatsLoaded());
        QCOMPARE(page.chatBox()->currentText(), QStringLiteral("Evening talk"));
        QCOMPARE(page.settings().selectedChatId, std::optional<QString>(QStringLiteral("own-1")));
    }

    // ---- Clearing ----

    void clearNeedsTheExactWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("clears");
        // The word is compared exactly, with case and blanks counting. Each refused row is off by
        // a single character.
        QTest::newRow("capital") << "Clear" << false;
        QTest::newRow("leading blank") << " clear" << false;
        QTest::newRow("trailing blank") << "clear " << false;
        QTest::newRow("exact") << "clear" << true;
    }
    void clearNeedsTheExactWord()
    {
        QFETCH(QString, typed);
        QFETCH(bool, clears);
        ScopedIntervals quick;
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", {group(9.0, true), group(13.0, false), group(20.0, false)}}});
        AppNavigator navigator;
        auto *home = new QWidget;
        navigator.push(home);
        auto *page = new MomentsSettingsPage(inputs());
        navigator.push(page);
        // Leaves an hour waiting to be saved, so the accepted row can also show that clearing
        // drops it.
        page->hourSlider(0)->plusButton()->click();
        TypedConfirmDialog *dialog = page->_showClearDialog();
        dialog->field()->setText(typed);
        dialog->confirmButton()->click();
        QCOMPARE(m_clears, clears ? 1 : 0);
        // Clearing has a callback of its own and never goes through onSave.
        QVERIFY(m_saved.isEmpty());
        if (clears) {
            QCOMPARE(navigator.top(), home);
            // The pending hour was dropped with the page.
            QTest::qWait(Intervals::current().momentsHourSaveMs * 5);
            QCOMPARE(storedConfig(kRoleKey)["groups"][0]["hour"], Record(9.0));
        } else {
            // A wrong word costs nothing: the dialog stays open for another try and the page
            // beneath it stays where it was.
            QCOMPARE(toastText(), QStringLiteral("Incorrect confirm word"));
            QVERIFY(dialog->isVisible());
            QCOMPARE(navigator.top(), page);
            // Closed by hand, as nothing else in this row ends the dialog.
            dialog->reject();
        }
    }

    // ---- Background log ----

    void logPageShowsTheNewestLinesAndClears()
    {
        for (int i = 0; i < 150; ++i)
            MomentsAutoLog::log(QStringLiteral("MomentAutoScheduler - line %1").arg(i));
        MomentsAutoLogPage page;
        QTRY_VERIFY(page.isLoaded());
        QCOMPARE(page.shownLines().size(), 100);
        // Only the end is compared, which leaves room for anything put in front of the message.
        QVERIFY(page.shownLines().first().endsWith(QStringLiteral("line 50")));
        QCOMPARE(page.countLabel()->text(), QStringLiteral("100 logs"));
        QVERIFY(page.linesView()->toPlainText().contains(QStringLiteral("line 149")));

        page.clearButton()->click();
        QCOMPARE(toastText(), QStringLiteral("Thinking log cleared"));
        // The view empties at once, without waiting for the file.
        QVERIFY(page.shownLines().isEmpty());
        page.resize(600, 400);
        page.show();
        QVERIFY(page.emptyLabel()->isVisible());
        QCOMPARE(page.emptyLabel()->text(), QStringLiteral("No background logs"));
        // The file is written in the background, so the check below has to wait for it.
        wait(MomentsAutoLog::flush());
        QFile file(MomentsAutoLog::logFilePath());
        const DiskGuard::Allowed checking("the test's check of the written file");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Clearing leaves an empty list in the file, not a missing or blank file, so it can still
        // be parsed.
        QCOMPARE(json::parse(file.readAll()), Record::array());
    }

    void logButtonOpensTheLog()
    {
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", {group(9.0, false), group(13.0, false), group(20.0, false)}}});
        AppNavigator navigator;
        navigator.push(new QWidget);
        auto *page = new MomentsSettingsPage(inputs());
        navigator.push(page);
        page->logButton()->click();
        QVERIFY(qobject_cast<MomentsAutoLogPage *>(navigator.top()));
        // Going back from the log must return to the same settings page, not to a newly built one.
        PageTitleBar::visibleIn(navigator.top())->goBack();
        QCOMPARE(navigator.top(), page);
    }

    // ---- Look ----

    void screenshots_data() { addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        StorageService().saveApiConfigs({Record{{"id", "api-1"}, {"name", "OpenAI main"}},
                                         Record{{"id", "api-2"}, {"name", "Claude"}},
                                         Record{{"id", "api-3"}, {"name", "Local model"}}});
        storeChats({Record{{"id", "own-1"}, {"title", "Evening talk"}, {"role", {{"id", "role-1"}, {"name", "Ann"}}}, {"messages", Record::array()}}});
        // The groups differ on purpose, so the shot shows a half hour, a group that is off, and
        // 24:00 with its notification off.
        storeAutoConfig(kRoleKey, Record{{"enabled", true}, {"groups", {group(9.5, true), group(13.0, false), group(24.0, true, false)}}});
        MomentsPageState::Settings settings;
        settings.enableImageGeneration = true;
        settings.unsplashAccessKey = QStringLiteral("secret-key");
        settings.selectedChatId = QStringLiteral("own-1");
        MomentsSettingsPage page(inputs(settings));
        page.resize(1000, 740);
        page.show();
        // Without this wait the source chat's box could still be empty in the shot.
        QTRY_VERIFY(page.roleChatsLoaded());
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_settings_") + lang).isEmpty());
        // The lower half: the time groups, the note, the log and clear buttons.
        auto *scroll = page.findChild<QScrollArea *>(QStringLiteral("momentsSettingsScroll"));
        QVERIFY(scroll);
        // The page is longer than its window, so a second shot is taken from the bottom.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(!saveScreenshot(&page, QStringLiteral("moments_settings_end_") + lang).isEmpty());

        // Twelve lines that run through the time slots 0, 1 and 2 in turn. The message text is the
        // same in both languages.
        for (int i = 0; i < 12; ++i)
            MomentsAutoLog::log(QStringLiteral("MomentAutoScheduler - 检查角色: Ann, 时间段 %1, hour=9.0h").arg(i % 3));
        MomentsAutoLogPage log;
        log.resize(1000, 600);
        log.show();
        QTRY_VERIFY(log.isLoaded());
        QVERIFY(!saveScreenshot(&log, QStringLiteral("moments_autolog_") + lang).isEmpty());
    }
};

VANTI_REGISTER_TEST(TestMomentsSettings)
#include "tst_momentssettings.moc"
