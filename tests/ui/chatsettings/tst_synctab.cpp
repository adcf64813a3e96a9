// The Sync tab driven as a user would: the two switches and their immediate saves, the
// operations against the cloud service on loopback, the progress dialog and the log page.
#include "tests/support/CoroWait.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"

#include "core/chat/MessageManager.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "ui/chatsettings/SyncLogPage.h"
#include "ui/chatsettings/SyncTab.h"
#include "ui/common/PageDialog.h"
#include "ui/common/ToggleSwitch.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::toastText;

namespace {

// The one chat of these tests: addMessages stores under it, openedRecord carries it and cleanup()
// releases its manager.
const QString kTabChat = QStringLiteral("sync-tab-chat");

// Builds a new record at each call, so a test can change its copy freely. Cloud sync has no key
// and therefore starts off, while automatic sync is on; "other" stands for a key the tab does not
// know and must hand back unchanged.
Record openedRecord()
{
    return Record{{"id", toStd(kTabChat)}, {"title", "Tab chat"}, {"auto_sync_enabled", true},
                  {"other", "kept"}};
}

} // namespace

// Each test builds a SyncTab on the stack over m_storage and the store inside m_cloud. The tab
// gets plain pointers to both, so it has to be gone before cleanup() destroys them, which leaving
// the test function ensures.
class TestSyncTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    std::unique_ptr<test::FakeCloudService> m_cloud;
    std::unique_ptr<StorageService> m_storage;

    // Writes the messages in one batch straight to the database. The index is padded to two digits
    // to give the seconds, so message 3 is stamped 09:00:03; a count above 60 would give times
    // that don't exist.
    void addMessages(int count)
    {
        QList<Record> batch;
        for (int i = 0; i < count; ++i)
            batch << Record{{"role", i % 2 ? "assistant" : "user"},
                            {"content", toStd(QStringLiteral("m%1").arg(i))},
                            {"timestamp", toStd(QStringLiteral("2024-07-01T09:00:%1.000").arg(i, 2, 10, QLatin1Char('0')))}};
        test::wait(DbService().saveChatMessages(kTabChat, batch));
    }

private Q_SLOTS:
    // The shell comes first and the services are built on it. Old messages are deleted so that a
    // test which adds 12 has exactly 12 to upload.
    void init()
    {
        m_shell = std::make_unique<test::ShellFixture>();
        T::setChinese(false);
        m_cloud = std::make_unique<test::FakeCloudService>();
        m_cloud->configure();
        m_storage = std::make_unique<StorageService>();
        {
            const DiskGuard::Allowed preparing("a test's own preparation");
            test::wait(DbService().database())->exec("DELETE FROM messages");
        }
        ToastUtils::clearSnackBars();
    }
    // Takes things down in the opposite order to init(), after releasing the chat's manager while
    // the storage still exists.
    void cleanup()
    {
        MessageManager::releaseInstance(kTabChat);
        m_storage.reset();
        m_cloud.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    // The app-wide switch is left off here. The click must then undo itself: the switch goes back,
    // the controls stay hidden and no record is saved.
    void switchNeedsTheAppWideSwitch()
    {
        SyncTab tab(openedRecord(), m_storage.get(), &m_cloud->store);
        QList<Record> saved;
        tab.onSaved = [&](const Record &r) { saved << r; };
        tab.resize(480, 700);
        tab.show();
        QVERIFY(!tab.controls()->isVisible());
        tab.syncSwitch()->click();
        QCOMPARE(toastText(), QStringLiteral("Please enable cloud sync first in Settings -> Cloud Service"));
        QVERIFY(!tab.syncSwitch()->isChecked());
        QVERIFY(!tab.controls()->isVisible());
        QVERIFY(saved.isEmpty());
    }

    // The saves are counted without waiting, so onSaved has to be called during the click itself.
    void switchesSaveAtOnceInAChain()
    {
        m_storage->setCloudChatSyncEnabled(true);
        SyncTab tab(openedRecord(), m_storage.get(), &m_cloud->store);
        QList<Record> saved;
        tab.onSaved = [&](const Record &r) { saved << r; };
        tab.resize(480, 700);
        tab.show();
        tab.syncSwitch()->click();
        QVERIFY(tab.controls()->isVisible());
        QCOMPARE(toastText(), QStringLiteral("Settings saved"));
        QVERIFY(tab.autoSyncSwitch()->isChecked());
        tab.autoSyncSwitch()->click();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved[0]["sync_to_cloud_enabled"], Record(true));
        // The second copy carries the first change, and the record's other keys.
        QCOMPARE(saved[1]["sync_to_cloud_enabled"], Record(true));
        QCOMPARE(saved[1]["auto_sync_enabled"], Record(false));
        QCOMPARE(saved[1]["other"], Record("kept"));
        // Off again hides the controls but keeps the automatic sync value; no check.
        m_storage->setCloudChatSyncEnabled(false);
        tab.syncSwitch()->click();
        QVERIFY(!tab.controls()->isVisible());
        QCOMPARE(saved.size(), 3);
        QCOMPARE(saved[2]["auto_sync_enabled"], Record(false));
        Record record = openedRecord();
        tab.writeInto(record);
        // writeInto changes the record passed to it, here a new one without this key, so the false
        // comes from the tab.
        QCOMPARE(record["sync_to_cloud_enabled"], Record(false));
        // An empty Record is JSON null. Reading a key that is absent from a record also gives
        // null, so this holds whether the tab writes null or leaves the key out.
        QCOMPARE(record["last_sync_time"], Record());
    }

    void hostedSwitchesGoThroughThePagesChain()
    {
        m_storage->setCloudChatSyncEnabled(true);
        SyncTab tab(openedRecord(), m_storage.get(), &m_cloud->store);
        QStringList keys;
        // With this hook set, the tab hands over the changed key and its value and not a whole
        // record. The value is turned into JSON text, so a boolean true is listed as "true".
        tab.setImmediateSave([&](const QString &key, const Record &value) {
            keys << key + QLatin1Char('=') + json::dumpQ(value);
        });
        tab.syncSwitch()->click();
        QCOMPARE(keys, QStringList{"sync_to_cloud_enabled=true"});
    }

    void fullUploadShowsProgressAndTime()
    {
        addMessages(12);
        Record opened = openedRecord();
        opened["sync_to_cloud_enabled"] = true;
        SyncTab tab(opened, m_storage.get(), &m_cloud->store);
        tab.resize(480, 700);
        tab.show();
        QVERIFY(!tab.findChild<QLabel *>("lastSyncTime")->isVisible());
        // Both spies are connected before the click, so that the first progress report, 0/12, is
        // counted too.
        QSignalSpy changed(&tab, &SyncTab::valuesChanged);
        QSignalSpy shown(&tab.operations(), &ChatSyncOperations::progressShown);
        QPushButton *full = tab.operationButton(ChatSyncOperations::Operation::FullUpload);
        full->click();
        QVERIFY(!full->isEnabled());
        // The other operation's button is locked as well, which is why the refused second start
        // below is made on the operations object directly.
        QVERIFY(!tab.operationButton(ChatSyncOperations::Operation::FullDownload)->isEnabled());
        // A press meanwhile only warns.
        tab.operations().start(ChatSyncOperations::Operation::FullDownload);
        QCOMPARE(toastText(), QStringLiteral("Syncing in progress, please wait"));
        QTRY_VERIFY(!tab.operations().isSyncing());
        QCOMPARE(shown.size(), 3); // 0/12, 10/12, 12/12
        QVERIFY(!tab.progressDialog());
        QVERIFY(full->isEnabled());
        QCOMPARE(toastText(), QStringLiteral("Full sync complete! Synced 12 messages"));
        QVERIFY(tab.findChild<QLabel *>("lastSyncTime")->isVisible());
        // The time of day differs from run to run, so only the fixed beginning is compared.
        QVERIFY(tab.findChild<QLabel *>("lastSyncTime")->text().startsWith("Last sync time: "));
        Record record = openedRecord();
        tab.writeInto(record);
        QVERIFY(record["last_sync_time"].is_string());
        QCOMPARE(changed.size(), 1); // the page learns the new time for its Save

        auto *page = qobject_cast<SyncLogPage *>(tab.openLogPage());
        QVERIFY(page);
        QVERIFY(page->view()->toPlainText().contains("\"type\": \"chat_sync\""));
        // The long log entry is shortened, and this key marks the place where something was left
        // out.
        QVERIFY(page->view()->toPlainText().contains("\"ellipsis\": \"...\""));
        page->clearAction()->click();
        QCOMPARE(page->view()->toPlainText(), QStringLiteral("No sync log available, please sync first"));
        // The log page sits inside a parent window. Deleting the parent deletes the page with it.
        delete page->parentWidget();
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        addMessages(12);
        Record opened = openedRecord();
        opened["sync_to_cloud_enabled"] = true;
        // A fixed time, so that the picture of the tab is the same in each run.
        opened["last_sync_time"] = "2025-03-04T05:06:07.089";
        SyncTab tab(opened, m_storage.get(), &m_cloud->store);
        tab.resize(480, 720);
        tab.show();
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        VANTI_VERIFY_PICTURE(&tab, QStringLiteral("sync-tab-") + lang, {});
        // Awaits the upload itself, so the log has its entries before the log page is built.
        test::wait(tab.operations().performFullUpload());
        // The page is given shared ownership of the operations, so they stay alive for as long as
        // it needs them.
        SyncLogPage log(tab.operations().shared_from_this());
        log.resize(480, 720);
        log.show();
        VANTI_VERIFY_PICTURE(&log, QStringLiteral("sync-log-") + lang, {});
    }
};

VANTI_REGISTER_TEST(TestSyncTab)
#include "tst_synctab.moc"
