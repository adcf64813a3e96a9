// The recycle bin page offscreen over a real database and preference file: restores with and
// without an id conflict, failures that must leave the entry in the bin, permanent deletion,
// emptying, and the page's look in English and Chinese.
#include "core/backup/RecycleBinService.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/backup/SettingsPageChecks.h"
#include "ui/backup/RecycleBinListView.h"
#include "ui/backup/RecycleBinPage.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/SettingsHooks.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Gives ToastUtils a messenger that draws nothing. The tests read the current text through
// test::toastText() instead.
class NullToastLayer : public ToastMessenger
{
public:
    void showToast(const Toast &) override {}
    void hideCurrentToast() override {}
    void clearToasts() override {}
};

// The second goes through stampAt(), so messages with rising numbers have rising timestamps.
Record message(const char *content, int seconds)
{
    return Record{{"role", "user"}, {"content", content}, {"timestamp", toStd(test::stampAt(seconds))}};
}

// Builds a chat with user messages stamped from second 1 on: {"one", "two", "three"} gets the
// seconds 1, 2 and 3, so the order by time is the order given. An empty list gives a chat with an
// empty message array.
Record chat(const char *id, const char *title, std::initializer_list<const char *> contents)
{
    Record r{{"id", id}, {"title", title}, {"last_message", "last words"}};
    Record messages = Record::array();
    int second = 0;
    for (const char *content : contents)
        messages.push_back(message(content, ++second));
    r["messages"] = messages;
    return r;
}

Record role(const char *id, const char *name)
{
    return Record{{"id", id}, {"name", name}, {"desp", "A role to test with"}};
}

// Keeps the order of the records, which many checks rely on. The key is "title" for chats and
// "name" for roles.
QStringList titlesOf(const QList<Record> &records, const char *key)
{
    QStringList out;
    for (const Record &r : records)
        out << json::getString(r, key);
    return out;
}

// Clicks a card's button as the user does.
void clickCard(RecycleBinListView *view, int row, bool restore)
{
    // The buttons are areas of the list view, not widgets, so the click goes to the viewport at
    // the centre of the area. With restore false it hits the delete button.
    const QRect area = restore ? view->restoreRect(row) : view->deleteRect(row);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, area.center());
}

} // namespace

// Most tests put an entry in the bin through the storage service, open the page, click a card,
// answer the question boxes by object name and wait for actionFinished. Then they compare three
// things: what is stored, what the bin service reads, and what the page shows.
class TestRecycleBinPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::ShellFixture> m_shell;
    // Made after the shell fixture and dropped before it, so it never outlives the surroundings it
    // works in.
    std::unique_ptr<StorageService> m_storage;
    NullToastLayer m_toasts;

    // Opening the database is asynchronous; this blocks until the handle is there.
    std::shared_ptr<Database> db() { return test::wait(m_storage->dbService().database()); }
    QString binDir() { return RecycleBinService::instance().recycleBinDir(); }

    // Asks the bin service afresh on each call, while the page's own lists show what the page last
    // loaded. Comparing the two shows whether the page was refreshed.
    QList<Record> binChats() { return test::wait(RecycleBinService::instance().getDeletedConversations()); }
    QList<Record> binRoles() { return test::wait(RecycleBinService::instance().getDeletedRoles()); }
    QList<Record> storedChats() { return test::wait(m_storage->getChatConfigs()); }

    // A chat as the user deletes it: stored, then deleted into the bin.
    void deleteChat(Record record)
    {
        // The entry's deletion time comes from Clock, so a test that cares about order fixes the
        // clock before it calls this.
        const QString id = json::getString(record, "id");
        test::wait(m_storage->saveChatRecord(record));
        test::wait(m_storage->deleteChatRecord(id));
    }
    void deleteRole(const Record &r)
    {
        // Roles are stored as one whole list, so the new one is added to the present list and the
        // others survive. The deletion by id then moves only this role to the bin.
        QList<Record> roles = m_storage->getRoleConfigs();
        roles.append(r);
        m_storage->saveRoleConfigs(roles);
        test::wait(m_storage->deleteRoleConfig(json::getString(r, "id")));
    }

    // The entries must be in the bin before this call, since the page reads them while it loads. A
    // load that times out gives only a warning, as the checking macros cannot return from a
    // function with a result.
    std::unique_ptr<RecycleBinPage> openPage()
    {
        auto page = std::make_unique<RecycleBinPage>();
        page->resize(900, 700);
        page->show();
        if (!QTest::qWaitFor([&] { return !page->isLoading(); }, vanti::test::kWaitMs))
            qWarning("the recycle bin page did not load");
        return page;
    }

    // The conflict question stands its buttons as every dialog does: Cancel first, then the ways
    // on, the one that loses nothing last and default.
    static void checkConflictOrder(QWidget *page)
    {
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = page->findChild<QMessageBox *>(
                                      QStringLiteral("idConflictBox"))) &&
                                     box->isVisible(),
                                 vanti::test::kWaitMs);
        // Left edges in the box's own coordinates. A button's x() is relative to its direct
        // parent, so mapTo() is used to make the three comparable.
        QList<int> lefts;
        for (const char *name : {"cancelButton", "replaceButton", "keepBothButton"}) {
            auto *button = box->findChild<QPushButton *>(QLatin1String(name));
            QVERIFY2(button, name);
            lefts << button->mapTo(box, QPoint(0, 0)).x();
        }
        // Strictly rising edges mean Cancel, Replace, Keep Both from left to right; the message
        // gives the positions when that fails.
        QVERIFY2(lefts[0] < lefts[1] && lefts[1] < lefts[2],
                 qPrintable(QStringLiteral("Cancel at %1, Replace at %2, Keep Both at %3")
                                .arg(lefts[0])
                                .arg(lefts[1])
                                .arg(lefts[2])));
        // The default button is the one Enter presses, so a hasty answer keeps both entries.
        QCOMPARE(box->defaultButton(),
                 box->findChild<QPushButton *>(QStringLiteral("keepBothButton")));
    }

    // Restores the first entry of a tab through the page, answering the questions.
    void restoreFirst(RecycleBinPage *page, bool roleTab, const char *conflictButton)
    {
        // A null conflictButton means that no conflict is expected and no second box is answered.
        // Row 0 is the newest entry of the tab.
        QSignalSpy finished(page, &RecycleBinPage::actionFinished);
        page->tabBar()->setCurrentIndex(roleTab ? 1 : 0);
        RecycleBinListView *view = roleTab ? page->rolesView() : page->conversationsView();
        // The click needs a view that is shown and laid out, so the change of tab is waited for.
        QTRY_VERIFY(view->isVisible());
        clickCard(view, 0, true);
        test::answerBox(page,
                        roleTab ? QStringLiteral("restoreRoleBox")
                                : QStringLiteral("restoreConversationBox"),
                        "confirmButton");
        if (conflictButton) {
            // Checked while the box is still open, because the answer on the next line closes it.
            checkConflictOrder(page);
            test::answerBox(page, QStringLiteral("idConflictBox"), conflictButton);
        }
        // A cancelled conflict ends with the signal as well, so this wait serves all the choices.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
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
        m_shell = std::make_unique<test::ShellFixture>();
        m_storage = std::make_unique<StorageService>();
        {
            // Direct database calls from the test need this permission. The braces end it, so the
            // rest of the test runs under the guard again.
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Messages have rows of their own, so both tables are emptied.
            db()->exec("DELETE FROM chats");
            db()->exec("DELETE FROM messages");
        }
        // Removes the folder with its subfolders, which emptying the bin through the page would
        // leave in place.
        QDir(binDir()).removeRecursively();
        ToastUtils::setMessenger(&m_toasts);
        // A text left over from an earlier test would spoil the checks that expect no toast.
        ToastUtils::clearSnackBars();
    }
    void cleanup()
    {
        {
            // The trigger is dropped here and not in the test that makes it, since a failed check
            // would leave that test early and later inserts would still be refused. IF EXISTS
            // covers the tests that never made it. The database must still be open, so this comes
            // before m_storage goes.
            const DiskGuard::Allowed preparing("a test's own preparation");
            db()->exec("DROP TRIGGER IF EXISTS refuse_messages");
        }
        ToastUtils::clearSnackBars();
        ToastUtils::setMessenger(nullptr);
        SettingsHooks::reset();
        // The storage service goes first, while the fixture it was made in still stands.
        m_storage.reset();
        m_shell.reset();
        test::resetGlobals();
    }

    void restoreConversation_data()
    {
        QTest::addColumn<bool>("existing");        // a chat of the same id is stored
        QTest::addColumn<QString>("choice");       // the conflict box's button
        QTest::addColumn<QStringList>("stored");   // stored chats' titles, newest first
        QTest::addColumn<QStringList>("inBin");    // titles in the bin, newest first
        QTest::addColumn<QString>("toast");
        QTest::newRow("no conflict") << false << QString() << QStringList{"Deleted"}
                                     << QStringList{} << "Data restored";
        // Cancel keeps the stored chat and puts the entry back in the bin, without a toast.
        QTest::newRow("cancel") << true << "cancelButton" << QStringList{"Current"}
                                << QStringList{"Deleted"} << QString();
        // The two chats change places: the entry is stored and the chat it replaces goes to the
        // bin, so this choice can be undone.
        QTest::newRow("replace") << true << "replaceButton" << QStringList{"Deleted"}
                                 << QStringList{"Current"} << "Data restored";
        // Both end up stored, so the bin is left without either. The restored one is listed first.
        QTest::newRow("keep both") << true << "keepBothButton"
                                   << QStringList{"Deleted", "Current"} << QStringList{}
                                   << "Data restored";
    }
    void restoreConversation()
    {
        QFETCH(bool, existing);
        QFETCH(QString, choice);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, inBin);
        QFETCH(QString, toast);
        if (existing) {
            // An older entry below it, so that "on top" means something after a cancel.
            Clock::setFixed(isotime::parse(test::stampAt(50))->time);
            // Goes straight to the bin without being stored first. Its stamp of 50 puts it below
            // the entry deleted at 100.
            test::wait(RecycleBinService::instance().moveToRecycleBin(chat("old", "Older", {})));
        }
        // The clock moves in steps so that each event has its own time: the filler at 50, the
        // deletion at 100, the current chat at 200, the restore at 300.
        Clock::setFixed(isotime::parse(test::stampAt(100))->time);
        deleteChat(chat("c1", "Deleted", {"one", "two", "three"}));
        Clock::setFixed(isotime::parse(test::stampAt(200))->time);
        if (existing) {
            // The id c1 became free with the deletion, so a new chat can take it. The restore then
            // finds it in use and has to ask.
            Record current = chat("c1", "Current", {"mine"});
            test::wait(m_storage->saveChatRecord(current));
        }
        Clock::setFixed(isotime::parse(test::stampAt(300))->time);
        auto page = openPage();
        // Read before the restore, since the entry may no longer be in the page's list afterwards.
        const QString file = json::getString(page->deletedConversations().first(), "file_path");
        QCOMPARE(json::getString(page->deletedConversations().first(), "title"),
                 QStringLiteral("Deleted"));

        // The pointer from qPrintable lives until the end of this statement, which covers the
        // whole call.
        restoreFirst(page.get(), false, choice.isEmpty() ? nullptr : qPrintable(choice));

        QCOMPARE(titlesOf(storedChats(), "title"), stored);
        QStringList bin = titlesOf(binChats(), "title");
        // The filler is left out of the expected columns, so it is taken out here. Without a
        // conflict it was never added and this does nothing.
        bin.removeAll(QStringLiteral("Older"));
        QCOMPARE(bin, inBin);
        QCOMPARE(test::toastText(), toast);
        // A cancel writes a new copy before it removes the old file.
        QVERIFY(!QFile::exists(file));
        // The page shows the bin as it is now; a cancelled entry is on top, as new.
        QCOMPARE(titlesOf(page->deletedConversations(), "title"), titlesOf(binChats(), "title"));
        if (choice == QLatin1String("cancelButton")) {
            // The entry is written anew at the time of the cancel, so its deletion time moves from
            // 100 to 300.
            QCOMPARE(json::getString(page->deletedConversations().first(), "title"),
                     QStringLiteral("Deleted"));
            QCOMPARE(json::getString(page->deletedConversations().first(), "deleted_at"),
                     test::stampAt(300));
        }

        // The restored chat has its messages, in their own rows; the replaced or kept one
        // keeps its own.
        for (const Record &summary : storedChats()) {
            // Messages are fetched by the chat's present id, so with both kept, a mix-up between
            // the old id and the new one would show.
            const QList<Record> messages =
                test::wait(m_storage->getChatMessages(json::getString(summary, "id")));
            // The title tells the two chats apart, because they shared an id before the restore.
            const QStringList expected = json::getString(summary, "title") == QLatin1String("Deleted")
                                             ? QStringList{"one", "two", "three"}
                                             : QStringList{"mine"};
            QCOMPARE(test::contentsOf(messages), expected);
        }
        if (choice == QLatin1String("keepBothButton")) {
            // The chat already stored keeps c1, and the restored one takes the clock's
            // milliseconds as its id. The clock still stands at 300, so nowMs() gives that same
            // number here.
            const QStringList ids = test::idsOf(storedChats());
            QVERIFY(ids.contains(QStringLiteral("c1")));
            QVERIFY(ids.contains(QString::number(Clock::nowMs())));
        }
    }

    void restoreRole_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("stored"); // the role list's names, in order
        QTest::addColumn<QStringList>("inBin");
        // A restored role goes to the end of the list, after "Other".
        QTest::newRow("no conflict") << false << QString() << QStringList{"Other", "Deleted"}
                                     << QStringList{};
        QTest::newRow("cancel") << true << "cancelButton" << QStringList{"Current", "Other"}
                                << QStringList{"Deleted"};
        // The restored role takes the place of the one it replaces, at the front of the list.
        // Unlike a replaced chat, the replaced role does not go to the bin.
        QTest::newRow("replace") << true << "replaceButton" << QStringList{"Deleted", "Other"}
                                 << QStringList{};
        QTest::newRow("keep both") << true << "keepBothButton"
                                   << QStringList{"Current", "Other", "Deleted"} << QStringList{};
    }
    void restoreRole()
    {
        QFETCH(bool, existing);
        QFETCH(QString, choice);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, inBin);
        Clock::setFixed(isotime::parse(test::stampAt(100))->time);
        // Deleted before the list is written below, because saving the list replaces it as a
        // whole.
        deleteRole(role("r1", "Deleted"));
        QList<Record> roles;
        // A new role under the deleted one's id; without it the restore meets no conflict and asks
        // no second question.
        if (existing)
            roles << role("r1", "Current");
        roles << role("r2", "Other");
        m_storage->saveRoleConfigs(roles);
        Clock::setFixed(isotime::parse(test::stampAt(300))->time);
        auto page = openPage();

        restoreFirst(page.get(), true, choice.isEmpty() ? nullptr : qPrintable(choice));

        QCOMPARE(titlesOf(m_storage->getRoleConfigs(), "name"), stored);
        QCOMPARE(titlesOf(binRoles(), "name"), inBin);
        QCOMPARE(test::toastText(),
                 choice == QLatin1String("cancelButton") ? QString() : QStringLiteral("Data restored"));
        // The roles already there keep their ids, and the restored one gets the fixed clock's
        // milliseconds.
        if (choice == QLatin1String("keepBothButton"))
            QCOMPARE(test::idsOf(m_storage->getRoleConfigs()),
                     (QStringList{"r1", "r2", QString::number(Clock::nowMs())}));
        QCOMPARE(titlesOf(page->deletedRoles(), "name"), inBin);
    }

    void storeFailureKeepsTheEntry_data()
    {
        // Each row breaks a different write: the message rows in the database, the bin copy of the
        // chat to be replaced, and the role list in the preference file.
        QTest::addColumn<QString>("fault");
        QTest::newRow("messages refused") << "messages";
        QTest::newRow("replaced chat could not be kept") << "replace";
        QTest::newRow("preferences refused") << "preferences";
    }
    void storeFailureKeepsTheEntry()
    {
        QFETCH(QString, fault);
        // Roles are kept in the preferences and chats in the database, so only the preference
        // fault needs a role.
        const bool roleTab = fault == QLatin1String("preferences");
        if (roleTab)
            deleteRole(role("r1", "Deleted"));
        else
            deleteChat(chat("c1", "Deleted", {"one", "two"}));
        // Only with a chat under the same id does the page ask about a conflict, and only then can
        // Replace be chosen.
        if (fault == QLatin1String("replace")) {
            Record current = chat("c1", "Current", {"mine"});
            test::wait(m_storage->saveChatRecord(current));
        }
        auto page = openPage();
        const QList<Record> before = roleTab ? page->deletedRoles() : page->deletedConversations();
        const QString file = json::getString(before.first(), "file_path");
        // The exact bytes, to show later that the failed restore did not rewrite the entry.
        const QByteArray content = test::readFile(file);

        // A preference file that cannot be written: its folder is a plain file.
        QTemporaryDir scratch;
        const QString blocker = test::writeFile(scratch.filePath(QStringLiteral("blocker")), "x");
        // Filled only for the preference fault. It must stay alive as long as it is the installed
        // instance.
        std::unique_ptr<PreferenceStore> refusing;
        if (fault == QLatin1String("messages")) {
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Makes SQLite abort every insert into messages while the chats table still accepts
            // rows, so a restore that does not undo its chat row would leave one behind. cleanup()
            // drops the trigger.
            db()->exec("CREATE TRIGGER refuse_messages BEFORE INSERT ON messages BEGIN "
                       "SELECT RAISE(ABORT, 'disk refused'); END");
        } else if (roleTab) {
            refusing = std::make_unique<PreferenceStore>(blocker + QStringLiteral("/prefs.json"));
            // Installed once the page has loaded, so the fault meets the restore and not the
            // loading.
            PreferenceStore::setInstance(refusing.get());
        }

        QSignalSpy finished(page.get(), &RecycleBinPage::actionFinished);
        page->tabBar()->setCurrentIndex(roleTab ? 1 : 0);
        RecycleBinListView *view = roleTab ? page->rolesView() : page->conversationsView();
        QTRY_VERIFY(view->isVisible());
        clickCard(view, 0, true);
        test::answerBox(page.get(),
                        roleTab ? QStringLiteral("restoreRoleBox")
                                : QStringLiteral("restoreConversationBox"),
                        "confirmButton");
        if (fault == QLatin1String("replace")) {
            // The existing chat's copy into the bin fails, so it is not removed.
            QVERIFY(test::written(PreferenceStore::instance().flushAsync()));
            // The fault hits one write only, whichever comes next. Pending preference writes are
            // therefore flushed first, or one of them would use it up in place of the bin copy.
            AtomicFile::failNextWriteBeforeCommitForTests();
            test::answerBox(page.get(), QStringLiteral("idConflictBox"), "replaceButton");
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);

        // Only the start of the text is checked, since the reason after it depends on the fault.
        QVERIFY2(test::toastText().startsWith(QStringLiteral("Restore failed: ")),
                 qPrintable(test::toastText()));
        QCOMPARE(test::readFile(file), content);
        if (roleTab) {
            // Read first through the refusing store, then through the fixture's own: the role must
            // not seem restored in memory, nor be in the real preferences. The swap back also has
            // to happen before the refusing store is destroyed.
            QCOMPARE(titlesOf(m_storage->getRoleConfigs(), "name"), QStringList());
            PreferenceStore::setInstance(m_shell->prefs.get());
            QCOMPARE(titlesOf(m_storage->getRoleConfigs(), "name"), QStringList());
        } else if (fault == QLatin1String("messages")) {
            // No half-stored chat: no row, no messages.
            QCOMPARE(storedChats().size(), 0);
            // Asked for by id directly, since messages without a chat row would not show in the
            // chat list.
            QCOMPARE(test::wait(m_storage->getChatMessages(QStringLiteral("c1"))).size(), 0);
        } else {
            // The existing chat is as it was, its messages not mixed with the restored ones.
            QCOMPARE(titlesOf(storedChats(), "title"), QStringList{"Current"});
            QCOMPARE(test::contentsOf(test::wait(m_storage->getChatMessages(QStringLiteral("c1")))),
                     QStringList{"mine"});
        }
    }

    void deleteAndEmpty()
    {
        auto page = openPage();
        QVERIFY(!page->emptyButton()->isVisible());
        // Each view sits in a stack whose first page is the empty state, and both tabs must show
        // it.
        for (auto *view : {page->conversationsView(), page->rolesView()}) {
            auto *stack = qobject_cast<QStackedWidget *>(view->parentWidget());
            QCOMPARE(stack->currentIndex(), 0); // the empty state
        }
        page.reset();

        deleteRole(role("r1", "Gone"));
        page = openPage();
        // One entry in either tab is enough for the button to show; here only the roles tab has
        // one.
        QVERIFY(page->emptyButton()->isVisible());
        QCOMPARE(page->deletedConversations().size(), 0);

        // Deleting for good an entry whose file went meanwhile is still a deletion.
        QFile::remove(json::getString(page->deletedRoles().first(), "file_path"));
        QSignalSpy finished(page.get(), &RecycleBinPage::actionFinished);
        page->tabBar()->setCurrentIndex(1);
        QTRY_VERIFY(page->rolesView()->isVisible());
        clickCard(page->rolesView(), 0, false);
        test::answerBox(page.get(), QStringLiteral("deletePermanentlyBox"), "confirmButton");
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, vanti::test::kWaitMs);
        QCOMPARE(test::toastText(), QStringLiteral("Role permanently deleted"));
        // That was the last entry, so the button goes again without the page being reopened.
        QVERIFY(!page->emptyButton()->isVisible());

        deleteChat(chat("c1", "One", {"x"}));
        deleteRole(role("r2", "Two"));
        // A foreign file in the bin folder and one in a subfolder. Emptying removes the plain
        // files of the folder itself, so notes.txt goes and sub/kept.json stays.
        test::writeFile(binDir() + QStringLiteral("/notes.txt"), "x");
        test::writeFile(binDir() + QStringLiteral("/sub/kept.json"), "{}");
        page = openPage();
        // The earlier spy watched a page that has been replaced, so the new page needs its own.
        QSignalSpy emptied(page.get(), &RecycleBinPage::actionFinished);
        page->emptyButton()->click();
        test::answerBox(page.get(), QStringLiteral("emptyRecycleBinBox"), "confirmButton");
        QTRY_COMPARE_WITH_TIMEOUT(emptied.size(), 1, vanti::test::kWaitMs);
        QCOMPARE(test::toastText(), QStringLiteral("Recycle bin emptied"));
        QVERIFY(page->deletedConversations().isEmpty());
        QVERIFY(page->deletedRoles().isEmpty());
        QVERIFY(!page->emptyButton()->isVisible());
        // Lists files directly in the folder; the subfolder is checked on the next line.
        QCOMPARE(QDir(binDir()).entryList(QDir::Files), QStringList());
        QVERIFY(QFile::exists(binDir() + QStringLiteral("/sub/kept.json")));
    }

    // The question before deleting for good is answered with a plainly red button, in the
    // dark theme too (where the theme's error colour is a pale pink).
    void deleteForGoodAsksWithARedButton()
    {
        test::useLanguage(false); // the app's theme, as the app shows its pages
        deleteChat(chat("c1", "One", {"x"}));
        auto page = openPage();
        clickCard(page->conversationsView(), 0, false);
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (box = page->findChild<QMessageBox *>(QStringLiteral("deletePermanentlyBox"))) &&
                box->isVisible(),
            vanti::test::kWaitMs);
        auto *confirm = box->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("Delete Permanently"));
        const QImage drawn = confirm->grab().toImage();
        // Five pixels from the left edge at half height lies beside the centred text, so this is
        // the button's ground colour.
        const QColor ground = drawn.pixelColor(5, drawn.height() / 2);
        // Red lies where the hue circle closes, so both ends count: 5 and 355 pass, 20 does not.
        // The limits on saturation and lightness, on a scale to 255, shut out a pale pink of the
        // same hue. A grey has hue -1 and passes the first test, but fails on saturation.
        QVERIFY2((ground.hslHue() <= 10 || ground.hslHue() >= 350) &&
                     ground.hslSaturation() > 150 && ground.lightness() < 160,
                 qPrintable(ground.name()));
        // Cancelling must leave the entry alone, as the count below shows.
        test::answerBox(page.get(), QStringLiteral("deletePermanentlyBox"), "cancelButton");
        QCOMPARE(page->deletedConversations().size(), 1);
    }

    void closedPageDropsLateResults()
    {
        deleteChat(chat("c1", "Deleted", {"one"}));
        auto page = openPage();
        clickCard(page->conversationsView(), 0, true);
        test::answerBox(page.get(), QStringLiteral("restoreConversationBox"), "confirmButton");
        // The page goes while the restore runs; the restore still ends, without a toast.
        page.reset();
        // With the page gone there is no signal to wait for, so the stored chats are polled.
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(storedChats(), "title"), QStringList{"Deleted"},
                                  vanti::test::kWaitMs);
        // Has a wait of its own, because the entry may leave the bin a little after the chat is
        // stored.
        QTRY_VERIFY_WITH_TIMEOUT(binChats().isEmpty(), vanti::test::kWaitMs);
        QCOMPARE(test::toastText(), QString());
    }

    void settingsTileOpensThePage()
    {
        test::checkSettingsTileOpens<RecycleBinPage>(QStringLiteral("Recycle Bin"),
                                                     QStringLiteral("RecycleBinPage"));
    }

    void chatPreviewShowsTheTextOfTheReply_data()
    {
        QTest::addColumn<QString>("lastMessage");
        QTest::addColumn<QString>("shown");
        // The line break before the block goes with it, so the preview ends at the full stop.
        QTest::newRow("live page after text")
            << QStringLiteral("Here is your tracker.\n<LivePage slug=\"tracker\">{\"books\": 3}</LivePage>")
            << QStringLiteral("Here is your tracker.");
        // Only the block is cut out. The space on either side stays, which is why two spaces are
        // expected.
        QTest::newRow("live page between texts")
            << QStringLiteral("Before <LivePage slug=\"a\">{\"x\": 1}</LivePage> after")
            << QStringLiteral("Before  after");
        QTest::newRow("thinking") << QStringLiteral("<think>plan</think>The answer")
                                  << QStringLiteral("The answer");
        // Text without markup comes through unchanged.
        QTest::newRow("plain") << QStringLiteral("last words") << QStringLiteral("last words");
    }
    void chatPreviewShowsTheTextOfTheReply()
    {
        // The card shows the reply as the chat list did, never the markup of a live page.
        QFETCH(QString, lastMessage);
        QFETCH(QString, shown);
        Record deleted = chat("c-live", "Reading tracker", {"x"});
        // Replaces the fixed last message that chat() sets; the preview is made from this field
        // and not from the messages.
        deleted["last_message"] = toStd(lastMessage);
        deleteChat(deleted);
        auto page = openPage();
        auto *chats = page->conversationsView()->entriesModel();
        QCOMPARE(chats->rowCount(), 1);
        QCOMPARE(chats->data(chats->index(0), RecycleBinListModel::SubtitleRole).toString(), shown);
    }

    void looks_data()
    {
        test::addLanguageRows();
    }
    void looks()
    {
        QFETCH(bool, chinese);
        // Comes before the page is built, so that its texts and theme are right from the start.
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        auto page = openPage();
        page->resize(1000, 680);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("recyclebin-chats-empty-") + lang).isEmpty());
        page->tabBar()->setCurrentIndex(1);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("recyclebin-roles-empty-") + lang).isEmpty());
        page.reset();

        // The entries get ages counted from the real time: five hours and two minutes for the
        // chats, three days and thirty seconds for the roles. The newer of each pair is row 0.
        Clock::setFixed(QDateTime::currentDateTime().addSecs(-3600 * 5));
        Record longChat = chat("c1", "A conversation about the weather on the coast this week", {"x"});
        longChat["last_message"] = "It will rain on Tuesday and Wednesday, then clear up towards the "
                                   "weekend, with a strong wind from the west on Saturday morning and "
                                   "calm seas by Sunday evening, which suits the boat trip.";
        deleteChat(longChat);
        Clock::setFixed(QDateTime::currentDateTime().addSecs(-120));
        Record untitled = chat("c2", "", {"y"});
        // chat() always sets a title, so the key is taken out to get a record without one, rather
        // than one with an empty title.
        untitled.erase("title");
        untitled["last_message"] = "";
        deleteChat(untitled);
        Clock::setFixed(QDateTime::currentDateTime().addDays(-3));
        deleteRole(role("r1", "Captain"));
        Clock::setFixed(QDateTime::currentDateTime().addSecs(-30));
        // Holds nothing but an id, the least a role needs to pass through the bin.
        Record nameless{{"id", "r2"}};
        deleteRole(nameless);
        // The page opens at the real time again, so all four deletions lie in its past.
        Clock::reset();
        page = openPage();
        page->resize(1000, 680);
        QCOMPARE(page->deletedConversations().size(), 2);
        QVERIFY(page->emptyButton()->isVisible());
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("recyclebin-chats-") + lang).isEmpty());
        page->tabBar()->setCurrentIndex(1);
        QVERIFY(!test::saveScreenshot(page.get(), QStringLiteral("recyclebin-roles-") + lang).isEmpty());
        // The cards' fixed texts.
        auto *model = page->rolesView()->entriesModel();
        QCOMPARE(model->data(model->index(0), Qt::DisplayRole).toString(), QStringLiteral("Unnamed Role"));
        auto *chats = page->conversationsView()->entriesModel();
        QCOMPARE(chats->data(chats->index(0), Qt::DisplayRole).toString(), QStringLiteral("Untitled"));
        QCOMPARE(chats->data(chats->index(0), RecycleBinListModel::SubtitleRole).toString(), QString());
    }
};

VANTI_REGISTER_TEST(TestRecycleBinPage)
#include "tst_recyclebinpage.moc"
