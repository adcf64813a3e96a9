// The chat list's quick actions driven from the page: copying the last messages with the
// delete offer, the recovery of old chat files from the search button and the empty list,
// and the import of chats stored in the cloud (a loopback cloud service).
#include "tests/support/FakeCloudService.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/backup/CloudSyncChatSource.h"
#include "core/chatlist/ChatListState.h"
#include "core/platform/AppPaths.h"
#include "core/storage/PathUtils.h"
#include "ui/chatlist/ChatListPage.h"
#include "ui/chatlist/CloudImportDialog.h"
#include "ui/common/BusyDialog.h"
#include "ui/common/ShellTheme.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::toastText;

// Each test prepares the store, the old chat files or the loopback cloud, builds a page and waits
// for its first load, then starts one quick action. Questions are answered by pressing the button
// with a given object name, and the end of an action is read from the page's quickActionFinished
// signal. After that the toast and the stored rows are checked, mostly straight from the storage
// and not through the page. The fixture, the temporary folder and the cloud service are members
// that init and cleanup renew around every test, so the helpers below work only between those two.
class TestChatListActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::chatlist::ChatListFixture> m_fixture;
    // Holds just the cache folder given to PathUtils in init; the documents root comes from
    // AppPaths instead.
    std::unique_ptr<QTemporaryDir> m_documents;
    // Null until useCloud builds it, so tests that never touch the cloud must not reach through
    // it.
    std::unique_ptr<test::FakeCloudService> m_cloud;

    // A list that fails to load gives a warning and still returns the page: the QTest check macros
    // return without a value, which a function returning a pointer cannot do. The failure then
    // shows up in the caller's first check.
    std::unique_ptr<ChatListPage> shownPage()
    {
        auto page = std::make_unique<ChatListPage>();
        page->resize(700, 600);
        page->show();
        // Both flags count, because a list that has initialised may still be in the middle of a
        // load.
        if (!QTest::qWaitFor(
                [&] { return page->state()->isInitialized() && !page->state()->isLoading(); },
                vanti::test::kWaitMs))
            qWarning("the chat list did not load");
        return page;
    }

    // Stores chat c1 and messages whose roles alternate, one second apart: seedChat(3) gives m0
    // (user, 10:00:00), m1 (assistant, 10:00:01) and m2 (user, 10:00:02). The index follows a
    // fixed zero in the seconds, so the timestamps are well formed for at most ten messages. With
    // 0 only the chat record is stored.
    void seedChat(int messages)
    {
        Record record{{"id", "c1"}, {"title", "Tea"}};
        test::wait(m_fixture->storage->saveChatRecord(record));
        for (int i = 0; i < messages; ++i) {
            Record m{{"role", i % 2 ? "assistant" : "user"},
                     {"content", QStringLiteral("m%1").arg(i).toStdString()},
                     {"timestamp", QStringLiteral("2024-03-01T10:00:0%1.000").arg(i).toStdString()}};
            test::wait(m_fixture->storage->appendChatMessage(QStringLiteral("c1"), m));
        }
    }

    // Looks the button up by object name, so the result doesn't depend on the language of its
    // label. Null means that no message box is open or that it has no such button, which lets the
    // tests poll this call until the question appears.
    static QAbstractButton *answer(ChatListPage *page, const char *name)
    {
        auto *box = qobject_cast<QMessageBox *>(page->openQuestion());
        if (!box)
            return nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->objectName() == QLatin1String(name))
                return b;
        return nullptr;
    }

    // Worked out anew on each call from the roots PathUtils holds at that moment, so init must set
    // the roots before the first use.
    QString legacyFolder() const { return PathUtils::documentsPath() + QStringLiteral("/chats"); }

    // The file is named after the id given here, while the id inside the record is the caller's
    // business. The QFile closes when the helper returns, so the content is written out before a
    // page looks for it.
    void writeLegacyChat(const QString &id, const Record &chat)
    {
        QDir().mkpath(legacyFolder());
        QFile file(legacyFolder() + QLatin1Char('/') + id + QStringLiteral(".json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json::dumpUtf8(chat));
    }

    // Every stored chat row and message row, as text, in a fixed order.
    QStringList storedRows()
    {
        QStringList rows;
        auto db = m_fixture->db();
        Statement chats(*db, "SELECT id, title FROM chats ORDER BY id");
        while (chats.step())
            rows << QStringLiteral("chat %1 %2").arg(chats.text(0), chats.text(1));
        // The deleted mark is part of each row's text, so a message that was merely marked would
        // still make two snapshots differ. The id as last sort key keeps messages with equal
        // timestamps in a steady order.
        Statement messages(*db, "SELECT chat_id, role, content, timestamp, is_deleted "
                                "FROM messages ORDER BY chat_id, timestamp, id");
        while (messages.step())
            rows << QStringLiteral("message %1 %2 %3 %4 %5")
                        .arg(messages.text(0), messages.text(1), messages.text(2),
                             messages.text(3), messages.text(4));
        return rows;
    }

    // The cloud service on the loopback server, installed as the chat list's cloud source,
    // with cloud chat sync switched on.
    void useCloud(bool configured)
    {
        // A new service for each call; the caller adds what it serves afterwards, through m_cloud.
        m_cloud = std::make_unique<test::FakeCloudService>();
        if (configured)
            m_cloud->configure();
        // The page reaches the cloud through this installed source, so it has to be in place
        // before a test clicks the cloud button.
        CloudSyncChatSource::install(m_cloud->store);
        StorageService().setCloudChatSyncEnabled(true);
    }

    // A local chat "c-local" with two messages; the cloud holds it, a chat whose record
    // carries another id, and one without a record.
    void seedCloudAndLocal()
    {
        Record local{{"id", "c-local"}, {"title", "Local title"}};
        test::wait(m_fixture->storage->saveChatRecord(local));
        for (const char *content : {"kept one", "kept two"})
            test::wait(m_fixture->storage->appendChatMessage(
                QStringLiteral("c-local"), Record{{"role", "user"}, {"content", content}}));
        // Has to come before serveChatList, since this call creates m_cloud.
        useCloud(true);
        m_cloud->serveChatList({
            Record{{"id", "c-local"}, {"title", "Cloud title"},
                   {"record", {{"id", "c-local"}, {"title", "Cloud title"}}}},
            Record{{"id", "c-new"}, {"title", "From cloud"},
                   {"record", {{"id", "c-new"}, {"title", "From cloud"}}}},
            Record{{"id", "c-bare"}, {"title", "No record"}},
            // A record the service filed under another chat's id is never offered.
            Record{{"id", "c-swapped"}, {"title", "Swapped"},
                   {"record", {{"id", "other-id"}, {"title", "Swapped"}}}},
        });
    }

    // Clicks the cloud button and waits for the tick dialog; null when it did not open.
    static CloudImportDialog *openCloudDialog(ChatListPage *page)
    {
        // The button's visibility follows the cloud setting, so a test that didn't switch the
        // setting on gets null here after the full wait.
        if (!QTest::qWaitFor([page] { return page->cloudButton()->isVisible(); },
                             vanti::test::kWaitMs))
            return nullptr;
        page->cloudButton()->click();
        const auto shown = [page] { return page->cloudDialog() && page->cloudDialog()->isVisible(); };
        return QTest::qWaitFor(shown, vanti::test::kWaitMs) ? page->cloudDialog() : nullptr;
    }

    // The ticks carry the object name "tick_" plus the chat id, for example "tick_c-new". Null
    // means that the dialog doesn't offer that chat.
    static QCheckBox *tick(CloudImportDialog *dialog, const char *id)
    {
        return dialog->findChild<QCheckBox *>(QStringLiteral("tick_") + QLatin1String(id));
    }

    // Asks the database service and not the page's list, so it tells what was really stored even
    // before the list has reloaded. An empty result means there is no such chat.
    std::optional<Record> storedChat(const char *id)
    {
        return test::wait(m_fixture->storage->dbService().getChatRecordData(QLatin1String(id)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The app's look, whose style orders dialog buttons, as start-up applies it.
        ShellTheme::apply(ShellTheme::seed());
    }
    void init()
    {
        test::resetGlobals();
        m_fixture = std::make_unique<test::chatlist::ChatListFixture>();
        m_documents = std::make_unique<QTemporaryDir>();
        // The documents folder is the one the storage reads the old chat files from (the
        // test's own home); the old files are removed before and after each test.
        PathUtils::setRootsForTests(AppPaths::documentsDir(),
                                    m_documents->path() + QStringLiteral("/cache"));
        // Runs after the roots are set, because legacyFolder is derived from them. A folder that
        // doesn't exist is no error for removeRecursively.
        QDir(legacyFolder()).removeRecursively();
    }
    void cleanup()
    {
        // Done before anything is reset, while the path still comes from the roots that init set.
        QDir(legacyFolder()).removeRecursively();
        // The factory is emptied before the service goes, so that no installed source is left
        // pointing at a store that has been destroyed.
        CloudChatSource::setFactory({});
        m_cloud.reset();
        m_fixture.reset();
        m_documents.reset();
        test::resetGlobals();
    }

    // Clipboard and toast are checked while the question is still open: the copy is complete
    // before the user decides about deleting, and declining leaves all three messages stored.
    void copyThenDecline()
    {
        seedChat(3);
        auto page = shownPage();
        // The spy is set up before the action starts, so an action that ends at once is counted
        // too.
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        // The returned handle is merely held until the end of the test. The action moves on while
        // the waiting macros below turn the event loop.
        auto copying = page->_copyLastMessagesToClipboard(QStringLiteral("c1"), QStringLiteral("Tea"));
        Q_UNUSED(copying);
        QTRY_VERIFY(answer(page.get(), "noButton"));
        // The way back stands left of the way on, as in every dialog.
        QTRY_VERIFY(answer(page.get(), "noButton")->isVisible());
        // Both corners are mapped into the message box first, since a widget's own x is relative
        // to its parent and the two values could not be compared otherwise.
        QVERIFY(answer(page.get(), "noButton")->mapTo(page->openQuestion(), QPoint(0, 0)).x() <
                answer(page.get(), "yesButton")->mapTo(page->openQuestion(), QPoint(0, 0)).x());
        QVERIFY(QApplication::clipboard()->text().startsWith(
            QStringLiteral("=== Tea ===\n最后3条聊天记录：\n\n")));
        QCOMPARE(toastText(), QStringLiteral("已复制最后3条聊天记录到剪贴板"));
        answer(page.get(), "noButton")->click();
        // Declining ends the action as well, so the signal comes exactly as it does after a
        // deletion.
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(test::wait(m_fixture->storage->getChatMessagesCount(QStringLiteral("c1"))), 3);
    }

    // Of m0, m1 and m2 the deletion takes m2, so m1 must become the last message both in the
    // message rows and in the chat's own record.
    void copyThenDeleteLast()
    {
        seedChat(3);
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto copying = page->_copyLastMessagesToClipboard(QStringLiteral("c1"), QStringLiteral("Tea"));
        Q_UNUSED(copying);
        QTRY_VERIFY(answer(page.get(), "yesButton"));
        answer(page.get(), "yesButton")->click();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(toastText(), QStringLiteral("已删除最后一条消息"));
        const auto last = test::wait(m_fixture->storage->getLastChatMessage(QStringLiteral("c1")));
        QCOMPARE(json::getString(*last, "content"), QStringLiteral("m1"));
        // The chat record carries the text of its last message separately, and that copy has to
        // step back from m2 to m1 along with the rows.
        const auto record = test::wait(m_fixture->storage->dbService().getChatRecordData(QStringLiteral("c1")));
        QCOMPARE(json::getString(*record, "last_message"), QStringLiteral("m1"));
    }

    // A chat without messages has nothing to copy or delete: the action ends with a toast and asks
    // no question. It still signals its end, which is what the test waits for.
    void copyEmptyChatWarns()
    {
        seedChat(0);
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto copying = page->_copyLastMessagesToClipboard(QStringLiteral("c1"), QStringLiteral("Tea"));
        Q_UNUSED(copying);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(toastText(), QStringLiteral("该对话暂无消息记录"));
        QVERIFY(!page->openQuestion());
    }

    void searchRightClickWithoutOldFiles()
    {
        // A folder whose name merely contains ".json" must not pass for an old chat file.
        QDir().mkpath(legacyFolder() + QStringLiteral("/only-a-folder.json.d"));
        QVERIFY(!ChatListPage::_checkOldChatFilesExist());
        auto page = shownPage();
        // The handler is called directly. With no old files to ask about, it goes on to open the
        // search field.
        page->_onSearchLongPress();
        QTRY_VERIFY(page->searchField()->isVisible());
        QVERIFY(!page->openQuestion());
    }

    void recoveryWithNothingToRecover()
    {
        // The folder exists but is empty, so the recovery runs to its end and reports that it
        // found nothing.
        QDir().mkpath(legacyFolder());
        auto page = shownPage();
        // Another dialog open on the page stays open: closing the busy dialog closes only it.
        auto *other = new QDialog(page.get());
        other->show();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        auto recovering = page->_recoverOldChats();
        Q_UNUSED(recovering);
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(toastText(), QStringLiteral("No recoverable chat records found"));
        // Widgets released with deleteLater remain children of the page until this event is
        // delivered. Sending it now keeps a closed busy dialog from being counted as one left
        // behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(page->findChildren<BusyDialog *>().isEmpty());
        QVERIFY(other->isVisible());
    }

    // One old file is enough to turn the same gesture into a question. The chat in it has no
    // messages, yet the file counts.
    void recoveryAskedWhenFilesExist()
    {
        QDir().mkpath(legacyFolder());
        QFile file(legacyFolder() + QStringLiteral("/old.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"id\":\"old\",\"title\":\"Old chat\",\"messages\":[]}");
        // Closing writes the buffered text out before the folder is checked.
        file.close();
        QVERIFY(ChatListPage::_checkOldChatFilesExist());
        auto page = shownPage();
        page->_onSearchLongPress();
        QTRY_VERIFY(answer(page.get(), "noButton"));
        answer(page.get(), "noButton")->click();
        // Declining the recovery doesn't fall back to the search: the field stays hidden.
        QVERIFY(!page->searchField()->isVisible());
    }

    void emptyListRecoversTwiceToTheSameRows()
    {
        Record chat{{"id", "old"},
                    {"title", "Old chat"},
                    {"messages",
                     {{{"role", "user"}, {"content", "hello"}, {"timestamp", "2023-05-01T10:00:00.000"}},
                      {{"role", "assistant"}, {"content", "hi there"}, {"timestamp", "2023-05-01T10:00:05.000"}}}}};
        writeLegacyChat(QStringLiteral("old"), chat);
        auto page = shownPage();
        // The store is empty and only the old file exists, which is the state in which the empty
        // list offers the recovery button.
        QCOMPARE(page->body(), ChatListPage::Body::Empty);
        QVERIFY(page->recoverButton()->isVisible());
        QCOMPARE(page->recoverButton()->text(), QStringLiteral("Recover old chats"));

        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        page->recoverButton()->click();
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(toastText(), QStringLiteral("Successfully recovered 1 chat records"));
        // Waited for, because the list may show the recovered chat a little after the action has
        // signalled its end.
        QTRY_COMPARE(page->body(), ChatListPage::Body::List);
        const QStringList first = storedRows();
        // One chat row and two message rows.
        QCOMPARE(first.size(), 3);

        // The files stay, so the recovery can run again: same rows, no doubled messages.
        auto again = page->_recoverOldChats();
        Q_UNUSED(again);
        // The spy is not cleared, so the second run brings the count to 2. The count is the proof
        // that it ended: the toast has the same words as after the first run.
        QTRY_COMPARE(done.size(), 2);
        QCOMPARE(toastText(), QStringLiteral("Successfully recovered 1 chat records"));
        QCOMPARE(storedRows(), first);
        QTRY_COMPARE(page->state()->chatRecords().size(), 1);
        // No busy dialog is left behind.
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void emptyListWithoutOldFilesOffersNoRecovery()
    {
        // A subfolder alone is not an old chat, so the empty list shows its usual text without the
        // button.
        QDir().mkpath(legacyFolder() + QStringLiteral("/sub"));
        auto page = shownPage();
        QCOMPARE(page->body(), ChatListPage::Body::Empty);
        QVERIFY(!page->recoverButton()->isVisible());
        QCOMPARE(page->emptyText()->text(), QStringLiteral("Click add chat"));
    }

    // The setting is changed directly in the storage, so each change is followed by refreshList
    // before the button is looked at. It must work in both directions: appear when switched on and
    // go when switched off.
    void cloudButtonFollowsTheSetting()
    {
        auto page = shownPage();
        QVERIFY(!page->cloudButton()->isVisible());
        StorageService().setCloudChatSyncEnabled(true);
        page->refreshList();
        QTRY_VERIFY(page->cloudButton()->isVisible());
        StorageService().setCloudChatSyncEnabled(false);
        page->refreshList();
        QTRY_VERIFY(!page->cloudButton()->isVisible());
    }

    // Four ways for the cloud button to end in a toast without a tick dialog. The first two stop
    // at the credentials, the last two get as far as the chat list.
    void cloudWithoutDialog_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<bool>("serveList");
        QTest::addColumn<QString>("toast");
        QTest::newRow("never configured")
            << false << false << false << QStringLiteral("Connection failed: Cloud sync not configured");
        QTest::newRow("credential store fails")
            << false << true << false
            << QStringLiteral("Import failed: The secure credential store is unavailable");
        QTest::newRow("nothing in the cloud")
            << true << false << true << QStringLiteral("No Chat On Cloud yet");
        // The service is configured but no list is served, and the user reads the same words as
        // for an empty cloud.
        QTest::newRow("the server fails") << true << false << false << QStringLiteral("No Chat On Cloud yet");
    }
    void cloudWithoutDialog()
    {
        QFETCH(bool, configured);
        QFETCH(bool, storeFails);
        QFETCH(bool, serveList);
        QFETCH(QString, toast);
        useCloud(configured);
        // Set before the click, since the credentials are needed once the import starts.
        m_cloud->store.failing = storeFails;
        if (serveList)
            m_cloud->serveChatList({});
        auto page = shownPage();
        QTRY_VERIFY(page->cloudButton()->isVisible());
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        page->cloudButton()->click();
        // A longer limit than the default of QTRY_COMPARE can be needed here, as the action may
        // talk to the loopback server.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, vanti::test::kWaitMs);
        QCOMPARE(toastText(), toast);
        QVERIFY(!page->cloudDialog());
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void cloudImportOfNewChatsAsksNothing()
    {
        seedCloudAndLocal();
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        CloudImportDialog *dialog = openCloudDialog(page.get());
        QVERIFY(dialog);
        // Four chats are served and three are offered: c-local, c-new and c-bare. The one whose
        // record carries another id is left out.
        QCOMPARE(dialog->ticks().size(), 3);
        QVERIFY(!dialog->importButton()->isEnabled());
        // Three clicks on one tick, on, off and on again, show that the import button follows the
        // present selection and not merely the first click.
        tick(dialog, "c-new")->click();
        QVERIFY(dialog->importButton()->isEnabled());
        tick(dialog, "c-new")->click();
        QVERIFY(!dialog->importButton()->isEnabled());
        tick(dialog, "c-new")->click();
        tick(dialog, "c-bare")->click();
        dialog->importButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, vanti::test::kWaitMs);
        // Neither ticked chat exists locally, so there is nothing to overwrite and nothing to ask.
        QVERIFY(!page->openQuestion());
        // The entry without a record is skipped, and the import still succeeds.
        QCOMPARE(toastText(), QStringLiteral("Success"));
        const auto added = storedChat("c-new");
        QVERIFY(added);
        QCOMPARE(json::getString(*added, "title"), QStringLiteral("From cloud"));
        // The mismatched entry must leave no trace under either id, the one it was listed with or
        // the one inside its record.
        QVERIFY(!storedChat("other-id"));
        QVERIFY(!storedChat("c-swapped"));
        QVERIFY(!storedChat("c-bare"));
        // Offered but not ticked, so the local title stays although the cloud has another one.
        QCOMPARE(json::getString(*storedChat("c-local"), "title"), QStringLiteral("Local title"));
        QTRY_VERIFY(page->state()->hasChat(QStringLiteral("c-new")));
    }

    // The rows hold the buttons' object names, which go straight to the answer helper.
    void cloudImportOfAMixAsksOnce_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("cancel") << QStringLiteral("noButton");
        QTest::newRow("overwrite") << QStringLiteral("yesButton");
    }
    void cloudImportOfAMixAsksOnce()
    {
        // This local variable hides the helper of the same name, which is why the calls below are
        // written with the class name in front.
        QFETCH(QString, answer);
        const bool overwrite = answer == QLatin1String("yesButton");
        seedCloudAndLocal();
        auto page = shownPage();
        QSignalSpy done(page.get(), &ChatListPage::quickActionFinished);
        CloudImportDialog *dialog = openCloudDialog(page.get());
        QVERIFY(dialog);
        // One chat that exists locally and one that doesn't, so the selection holds both an
        // overwrite and a plain addition.
        tick(dialog, "c-local")->click();
        tick(dialog, "c-new")->click();
        dialog->importButton()->click();
        QTRY_VERIFY(TestChatListActions::answer(page.get(), "yesButton"));
        auto *box = qobject_cast<QMessageBox *>(page->openQuestion());
        QCOMPARE(box->text(), QStringLiteral("Overwrite existing config"));
        QCOMPARE(TestChatListActions::answer(page.get(), "yesButton")->text(), QStringLiteral("Overwrite"));
        TestChatListActions::answer(page.get(), qPrintable(answer))->click();
        // One question for both: the action ends without another.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, vanti::test::kWaitMs);
        QTRY_VERIFY(!page->openQuestion());
        QCOMPARE(json::getString(*storedChat("c-local"), "title"),
                 overwrite ? QStringLiteral("Cloud title") : QStringLiteral("Local title"));
        // Cancelling drops the whole import: c-new isn't stored either, though it was in nobody's
        // way.
        QCOMPARE(bool(storedChat("c-new")), overwrite);
        // The local chat's messages stay either way.
        QCOMPARE(test::wait(m_fixture->storage->getChatMessagesCount(QStringLiteral("c-local"))), 2);
        if (overwrite)
            QCOMPARE(toastText(), QStringLiteral("Success"));
        else
            QVERIFY(toastText() != QStringLiteral("Success"));
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const char *lang = chinese ? "zh" : "en";
        // Written before the page is built, so that the empty list finds an old file and shows its
        // recovery button in the first picture.
        writeLegacyChat(QStringLiteral("old"), Record{{"id", "old"}, {"title", "Old chat"}});
        useCloud(true);
        auto page = shownPage();
        page->resize(760, 560);
        QTRY_VERIFY(page->recoverButton()->isVisible() && page->cloudButton()->isVisible());
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("chatlist_empty_") + lang,
                             {page->recoverButton()->text()});

        Record here{{"id", "c-here"}, {"title", chinese ? "茶馆里的阿尔玛" : "Alma at the tea house"}};
        // Gives the second picture a chat that exists both locally and in the cloud.
        test::wait(m_fixture->storage->saveChatRecord(here));
        page->refreshList();
        QTRY_VERIFY(page->state()->hasChat(QStringLiteral("c-here")));
        m_cloud->serveChatList({
            Record{{"id", "c-here"}, {"title", chinese ? "茶馆里的阿尔玛" : "Alma at the tea house"},
                   {"record", {{"id", "c-here"}}}},
            Record{{"id", "1716801234567"},
                   {"title", chinese ? "一段很长的标题，讲述港口的灯塔和夜里晚归的船只，一直写到换行为止"
                                     : "A long title about the harbour lighthouse and the ships "
                                       "that come in late at night, long enough to wrap"},
                   {"record", {{"id", "1716801234567"}}}},
            Record{{"id", "c-bare"}, {"title", chinese ? "项目笔记" : "Project notes"}},
        });
        CloudImportDialog *dialog = openCloudDialog(page.get());
        QVERIFY(dialog);
        // One ticked entry among unticked ones, so the picture shows both states.
        tick(dialog, "c-bare")->click();
        VANTI_VERIFY_PICTURE(dialog, QStringLiteral("cloud_import_") + lang,
                             {chinese ? "项目笔记" : "Project notes", chinese ? "茶馆里的阿尔玛" : "Alma at the tea house",
                              dialog->cancelButton()->text()});
        // Ends the import before the page goes out of scope at the end of the test.
        dialog->cancelButton()->click();
    }
};

// The moc output is included below because a class with Q_OBJECT is defined in a source file and
// not in a header.
VANTI_REGISTER_TEST(TestChatListActions)
#include "tst_chatlistactions.moc"
