// The Roles tab: order, pin, search, the typed delete, entering a chat, the swipe help and the
// add menu, on a real store; screenshots in both languages.
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/CoroWait.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chatlist/ChatListTestSupport.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Notifier.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/VantiError.h"
#include "core/roles/RoleList.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/roles/RoleListPage.h"
#include "ui/roles/RoleListView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace vanti;
using namespace vanti::ui;
using vanti::test::chatlist::ChatListFixture;

namespace {

// The smallest role the list can show. It has no `is_pinned` key, so tests that need a pinned role
// add it themselves.
Record namedRole(const char *id, const char *name)
{
    return Record{{"id", id}, {"name", name}, {"avatar", ""}};
}

// Reads the names from the list view and not from the page's roles, so sorting, pinning and the
// search filter all show in the result.
QStringList shownNames(const RoleListPage &page)
{
    QStringList names;
    for (const Record &role : page.listView()->roles())
        names.append(json::getString(role, "name"));
    return names;
}

// Opens the moments of role `id` from the page; what the moments page would call to store a
// changed role.
RolePages::RoleStore momentsHandBack(RoleListPage &page, const QString &id)
{
    RolePages::RoleStore handBack;
    // The opener writes into a local variable by reference, so it has to be replaced before this
    // function returns. If the page does not open the role, the returned function is empty, and
    // callers check for that.
    RolePages::setMomentsOpener(
        [&handBack](QWidget *, const Record &, RolePages::RoleStore onChanged) {
            handBack = std::move(onChanged);
        });
    page._openMoments(id);
    RolePages::setMomentsOpener({});
    return handBack;
}

} // namespace

// Most tests store roles, load a page from that store, act on the page and then compare the view
// or the store. Changes that reach the store later are polled with the QTRY macros; actions that
// return a task are waited for.
class TestRoleListPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatListFixture> m_fixture;

    // Stores the roles before the page is built, because the page loads them from there by itself.
    // QVERIFY cannot be used in a function that returns a value, so a load that times out ends the
    // whole run with qFatal.
    std::unique_ptr<RoleListPage> loadedPage(const QList<Record> &roles)
    {
        m_fixture->storage->saveRoleConfigs(roles);
        auto page = std::make_unique<RoleListPage>();
        page->resize(640, 520);
        page->show();
        if (!QTest::qWaitFor([&] { return page->isLoaded(); }, vanti::test::kWaitMs))
            qFatal("the role list did not load");
        return page;
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        T::setChinese(false);
        m_fixture = std::make_unique<ChatListFixture>();
        // Marks the swipe help as seen, so its toast does not get in the way of tests that read
        // toasts. swipeHelpOnceWithOneRole() takes the mark away again.
        PreferenceStore::instance().setBoolLater(QStringLiteral("has_shown_swipe_help1"), true);
    }
    void cleanup()
    {
        m_fixture.reset();
        test::resetGlobals();
    }

    void worldBookQuestionTakesTheAppsLook_data() { test::addLanguageRows(); }
    void worldBookQuestionTakesTheAppsLook()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        auto page = loadedPage({});
        // A card with a single world book entry is enough to bring up the question.
        const Record data{{"name", "Mia"},
                          {"character_book", {{"entries", Record::array({{{"keys", {"tea"}}, {"content", "Tea lore"}}})}}}};
        // The task stays open while the box is inspected; it can finish once a button has been
        // clicked.
        auto handling = page->importFlow().handleCharacterBook(data);
        QMessageBox *box = nullptr;
        // The search is repeated on each try, since the box may not exist yet on the first one.
        // `box` keeps the last result for the checks that follow.
        QTRY_VERIFY((box = page->findChild<QMessageBox *>(QStringLiteral("worldBookDialog"))) &&
                    box->isVisible());
        // No platform question icon; the way forward is the app's primary button.
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QVERIFY(box->iconPixmap().isNull());
        auto *confirm = box->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        QVERIFY(confirm->property("primary").toBool());
        QCOMPARE(box->palette().color(QPalette::Window), ShellTheme::scheme().surface);
        VANTI_VERIFY_PICTURE(box, QStringLiteral("world_book_question_") + (chinese ? "zh" : "en"),
                             {chinese ? QStringLiteral("检测到角色卡中包含世界书")
                                      : QStringLiteral("Detected world book in character card"),
                              chinese ? QStringLiteral("导入") : QStringLiteral("Import")});
        // Cancel answers the question without importing anything, and the wait below can then end.
        box->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        test::wait(std::move(handling));
    }

    void sortsAndPins()
    {
        auto page = loadedPage({namedRole("1", "b"), namedRole("2", "A"), namedRole("3", "a")});
        // Case does not count in the order: both spellings of "a" come before "b", although "b"
        // was stored first.
        QCOMPARE(shownNames(*page), (QStringList{"A", "a", "b"}));
        // Pinning role 1 lifts "b" above the others, which keep their order. The view changes at
        // once, while the store is polled below; there the flag is the string "true" and not a
        // boolean.
        page->_togglePinRole(QStringLiteral("1"));
        QCOMPARE(shownNames(*page), (QStringList{"b", "A", "a"}));
        // The stored list follows on a worker.
        QTRY_COMPARE(json::getString(m_fixture->storage->getRoleConfigs()[0], "is_pinned"),
                     QStringLiteral("true"));
    }

    void searches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("empty");
        // The search ignores case, so a capital A also finds the role named "a".
        QTest::newRow("A") << "A" << QStringList{"A", "a"} << QString();
        // A query of blanks filters nothing and is not taken as a search without matches.
        QTest::newRow("spaces") << "  " << QStringList{"A", "a", "b"} << QString();
        QTest::newRow("no match") << "zz" << QStringList{} << "No matching role found";
    }
    void searches()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        QFETCH(QString, empty);
        auto page = loadedPage({namedRole("1", "b"), namedRole("2", "A"), namedRole("3", "a")});
        page->openSearch();
        page->searchField()->setText(query);
        QCOMPARE(shownNames(*page), names);
        // The message is checked just for the row without matches; the others leave this column
        // empty.
        if (!empty.isEmpty()) {
            QCOMPARE(page->body(), RoleListPage::Body::Empty);
            QCOMPARE(page->emptyText()->text(), empty);
        }
    }

    // The word is compared as typed: neither a different case nor a trailing space is forgiven.
    void deleteNeedsTheExactWord_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("capital") << "Delete" << false;
        QTest::newRow("trailing space") << "delete " << false;
        QTest::newRow("exact") << "delete" << true;
    }
    void deleteNeedsTheExactWord()
    {
        QFETCH(QString, typed);
        QFETCH(bool, deleted);
        auto page = loadedPage({namedRole("1", "Ann")});
        // A QPointer, because the dialog can be deleted once it is confirmed; the pointer then
        // turns null instead of pointing at freed memory.
        QPointer<TypedConfirmDialog> dialog = page->_handleDeleteRole(QStringLiteral("1"));
        QVERIFY(dialog);
        dialog->field()->setText(typed);
        dialog->tryConfirm();
        // After a wrong word the dialog must stay open for another try, and the rest of the test
        // does not apply.
        if (!deleted) {
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(test::chatlist::toastText(), QStringLiteral("Incorrect confirmation word"));
            return;
        }
        // The store is polled first and then the page, as neither has to be up to date when
        // tryConfirm() returns.
        QTRY_VERIFY(m_fixture->storage->getRoleConfigs().isEmpty());
        QTRY_COMPARE(page->body(), RoleListPage::Body::Empty);
    }

    void entersTheLatestSingleChat()
    {
        auto page = loadedPage({namedRole("r1", "Ann")});
        // The chats refer to the role by this short record. "c-new" of 3 May beats "c-old" of 1
        // May. "c-mid" is newer still, 4 May, but belongs to r2, so picking simply the latest chat
        // would fail here.
        Record roleRef{{"id", "r1"}, {"name", "Ann"}};
        m_fixture->store(Record{{"id", "c-old"}, {"title", "old"}, {"role", roleRef}},
                         "2024-05-01T10:00:00.000");
        m_fixture->store(Record{{"id", "c-new"}, {"title", "new"}, {"role", roleRef}},
                         "2024-05-03T10:00:00.000");
        m_fixture->store(Record{{"id", "c-mid"}, {"title", "other"},
                                {"role", Record{{"id", "r2"}}}},
                         "2024-05-04T10:00:00.000");
        // Collects what the page asks to open, so the test sees both the chat that was chosen and
        // that it was opened once.
        QList<Record> opened;
        ChatPages::setChatOpener([&opened](const Record &record) { opened.append(record); });
        test::wait(page->_enterChatWithRole(page->roles().first()));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(json::getString(opened[0], "id"), QStringLiteral("c-new"));
    }

    void groupChatsOnlyOpenTheNewChatDialog()
    {
        auto page = loadedPage({namedRole("r1", "Ann")});
        // The role is a member of this group, but a group chat is not taken as the role's own
        // chat. Nothing is opened, and the dialog for a new chat comes up instead.
        m_fixture->store(Record{{"id", "g1"}, {"title", "group"}, {"is_group_chat", true},
                                {"roles", Record::array({Record{{"id", "r1"}}})}},
                         "2024-05-01T10:00:00.000");
        QList<Record> opened;
        ChatPages::setChatOpener([&opened](const Record &record) { opened.append(record); });
        test::wait(page->_enterChatWithRole(page->roles().first()));
        QVERIFY(opened.isEmpty());
        ChatRecordDialog *dialog = page->findChild<ChatRecordDialog *>();
        QVERIFY(dialog);
        // The entered role is already picked in the form. The value is polled because it may be
        // filled in after the dialog appears.
        QTRY_COMPARE(dialog->form().selectedRoleIds, QStringList{"r1"});
    }

    void swipeHelpOnceWithOneRole()
    {
        // Undoes the mark set in init(). It has to happen before the page loads, because the help
        // is expected right after loading.
        PreferenceStore::instance().removeLater(QStringLiteral("has_shown_swipe_help1"));
        auto page = loadedPage({namedRole("1", "Ann")});
        const auto toast = ToastUtils::currentToast();
        QVERIFY(toast);
        QCOMPARE(toast->kind, Toast::Persistent);
        QCOMPARE(toast->actionLabel, QStringLiteral("OK"));
        // Runs what the OK button would run. The mark must be set afterwards, so the help does not
        // come back.
        toast->action();
        QVERIFY(PreferenceStore::instance().boolean(QStringLiteral("has_shown_swipe_help1")));
    }

    void addMenuWaitsForTheLoad()
    {
        auto page = loadedPage({});
        QCOMPARE(page->body(), RoleListPage::Body::Empty);
        QCOMPARE(page->emptyText()->text(),
                 QStringLiteral("Role is AI identity\nCan be added by clicking the top right corner"));
        // The returned menu is owned by the test from here on and is deleted at the end of the
        // function.
        std::unique_ptr<QWidget> menu(page->_showAddMenu());
        QVERIFY(menu);
        // One button for each way to add a role; a new menu entry means raising this number.
        QCOMPARE(menu->findChildren<QPushButton *>().size(), 5);
    }

    // The hub's import runs without anyone waiting: its failure reaches the uncaught-error
    // handler's toast.
    void hubImportFailureIsAnApplicationError()
    {
        // Declared before the page and therefore destroyed after it, so the page does not outlive
        // the server it loads from.
        test::LoopbackServer server;
        // The request itself succeeds with status 200. It is the content type that cannot be
        // imported, and the message has to name it.
        server.route("GET", "/page", test::ScriptedReply::text("<html/>", 200, "text/html"));
        auto page = loadedPage({namedRole("1", "Ann")});
        page->importFromUrl(server.url("/page"));
        // Polled because importFromUrl() gives the test nothing to wait for; the toast is the one
        // visible sign of the failure.
        QTRY_VERIFY(test::chatlist::toastText().startsWith(QStringLiteral("Application error: ")));
        QVERIFY2(test::chatlist::toastText().contains(QStringLiteral("Unsupported file type: text/html")),
                 qPrintable(test::chatlist::toastText()));
    }

    // The moments page hands back a changed role: stored by id, other stored roles kept.
    void momentsChangeIsStoredById()
    {
        auto page = loadedPage({namedRole("1", "Ann"), namedRole("2", "Bob")});
        // Without an opener the rows offer no moments. The check after setMomentsOpener() shows
        // that the view follows this at run time, without a reload.
        QVERIFY(!page->listView()->showsMoments(0));
        RolePages::RoleStore handBack;
        RolePages::setMomentsOpener(
            [&handBack](QWidget *, const Record &, RolePages::RoleStore onChanged) {
                handBack = std::move(onChanged);
            });
        QVERIFY(page->listView()->showsMoments(0));
        // Another screen stores a role meanwhile.
        auto stored = m_fixture->storage->getRoleConfigs();
        // The page still holds roles 1 and 2 alone. Writing its own list back would lose role 3,
        // so the hand-back has to work on what is in the store now.
        stored.append(namedRole("3", "Cy"));
        m_fixture->storage->saveRoleConfigs(stored);
        page->_openMoments(QStringLiteral("2"));
        QVERIFY(handBack);
        Record changed = namedRole("2", "Bob");
        changed["moments_header"] = "rel://h.png";
        test::wait(handBack(changed));
        // The opener refers to a local variable and must not stay installed after the test.
        RolePages::setMomentsOpener({});
        // Stored once the hand-back completes.
        const auto after = m_fixture->storage->getRoleConfigs();
        // The order is unchanged and role 3 survives; the changed role is replaced in its place,
        // at index 1.
        QCOMPARE(test::idsOf(after), (QStringList{"1", "2", "3"}));
        QCOMPARE(json::getString(after[1], "moments_header"), QStringLiteral("rel://h.png"));
    }

    // A role gone from the store is not stored again, and the hand-back says so instead of
    // completing as stored; a list page closed meanwhile does not stop the store.
    void momentsChangeOfAGoneRole_data()
    {
        // `gone` names what is missing when the hand-back is called: the stored role, an entry
        // with that id, or the page itself.
        QTest::addColumn<QString>("gone");
        QTest::addColumn<bool>("stored");
        QTest::newRow("deleted from the store") << QStringLiteral("store") << false;
        QTest::newRow("never in the list") << QStringLiteral("list") << false;
        QTest::newRow("list page closed") << QStringLiteral("page") << true;
    }
    void momentsChangeOfAGoneRole()
    {
        QFETCH(QString, gone);
        QFETCH(bool, stored);
        auto page = loadedPage({namedRole("1", "Ann"), namedRole("2", "Bob")});
        // Taken while the page and both roles still exist. What the row names is removed
        // afterwards, as could happen while the moments page is open.
        const RolePages::RoleStore handBack = momentsHandBack(*page, QStringLiteral("2"));
        QVERIFY(handBack);
        // Id "9" was neither listed nor stored, so it must be refused and not added as a new role.
        Record changed = namedRole(gone == QLatin1String("list") ? "9" : "2", "Bob");
        changed["moments_header"] = "rel://h.png";
        if (gone == QLatin1String("store"))
            m_fixture->storage->saveRoleConfigs({namedRole("1", "Ann")});
        // Destroys the page before its hand-back is used, so the function has to do its work
        // without the page.
        if (gone == QLatin1String("page"))
            page.reset();
        bool failed = false;
        // A refusal arrives as an exception out of the wait. In the row that stores, none may
        // come, which the comparison of `failed` checks.
        try {
            test::wait(handBack(changed));
        } catch (const VantiError &e) {
            QCOMPARE(e.message(), QStringLiteral("The role no longer exists"));
            failed = true;
        }
        QCOMPARE(failed, !stored);
        QStringList headers;
        // Looks through all stored roles and not just role 2, so a role wrongly added under
        // another id would be found too.
        for (const Record &role : m_fixture->storage->getRoleConfigs())
            headers << json::getString(role, "moments_header");
        QCOMPARE(headers.contains(QStringLiteral("rel://h.png")), stored);
    }

    // A header picture the file cannot take: the hand-back fails in the user's words (no
    // internal key, here or in a toast), and the list shows the stored role again, so that a
    // later edit from the list does not store the refused picture. A written one stays.
    void momentsChangeOutcome_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("refused") << false;
    }
    void momentsChangeOutcome()
    {
        QFETCH(bool, writable);
        Record bob = namedRole("2", "Bob");
        bob["headerImage"] = "rel://old.png";
        auto page = loadedPage({namedRole("1", "Ann"), bob});
        // A store whose folder is a plain file refuses every write; it starts with the list
        // the page shows.
        const QString blocker = AppPaths::configDir() + QStringLiteral("/moments-blocker");
        // Opening for writing creates an empty file. A path below it, such as
        // moments-blocker/prefs.json, cannot be created, because its parent is not a folder.
        QVERIFY(QFile(blocker).open(QIODevice::WriteOnly));
        PreferenceStore refusing(blocker + QStringLiteral("/prefs.json"));
        // The copied list lets the hand-back find role 2, so it fails at the write and not earlier
        // with a missing role.
        refusing.setStringLater(QStringLiteral("role_configs"),
                                PreferenceStore::instance().string(QStringLiteral("role_configs")));
        PreferenceStore &kept = PreferenceStore::instance();
        // Swapped after the page has loaded, so loading works the same in both rows and just the
        // hand-back meets the refusing store.
        if (!writable)
            PreferenceStore::setInstance(&refusing);
        // Restores the real store on each way out, including an early return from a failed check.
        // It is declared after `refusing` and so runs before that store is destroyed.
        const auto restore = qScopeGuard([&kept] { PreferenceStore::setInstance(&kept); });
        const RolePages::RoleStore handBack = momentsHandBack(*page, QStringLiteral("2"));
        QVERIFY(handBack);
        // Started just before the hand-back, so it catches the toasts of this one attempt.
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        Record changed = bob;
        changed["headerImage"] = "rel://new.png";
        // Stays empty when the hand-back succeeds, so one comparison below serves both rows.
        QString error;
        try {
            test::wait(handBack(changed));
        } catch (const VantiError &e) {
            error = e.message();
        }
        // The store and the page are held to the same value: the new picture once written, the old
        // one after a refusal.
        const QString expected =
            writable ? QStringLiteral("rel://new.png") : QStringLiteral("rel://old.png");
        QCOMPARE(error, writable ? QString() : QStringLiteral("Saving the role list failed"));
        const Record stored =
            m_fixture->storage->getRoleConfig(QStringLiteral("2")).value_or(Record());
        QCOMPARE(json::getString(stored, "headerImage"), expected);
        // Looked up by id, because the position in the page's list depends on how it is sorted.
        const int at = RoleList::indexOfId(page->roles(), QStringLiteral("2"));
        QVERIFY(at >= 0);
        QCOMPARE(json::getString(page->roles()[at], "headerImage"), expected);
        // The second argument of the signal is read as the toast's text. "role_configs" is the key
        // the list is stored under and means nothing to a user.
        for (const QList<QVariant> &toast : std::as_const(toasts))
            QVERIFY2(!toast.at(1).toString().contains(QStringLiteral("role_configs")),
                     qPrintable(toast.at(1).toString()));
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void screenshots()
    {
        QFETCH(bool, chinese);
        // Set before the page is built, so that its texts are made in the right language from the
        // start.
        T::setChinese(chinese);
        Record pinned = namedRole("2", chinese ? "林小雨" : "Lin Rain");
        // Stored second but pinned, so the picture also shows a pinned role among plain ones. The
        // value is the string "true", the form the pin action stores.
        pinned["is_pinned"] = "true";
        auto page = loadedPage({namedRole("1", chinese ? "图书管理员" : "Librarian"), pinned,
                                namedRole("3", chinese ? "旅行向导" : "Travel guide")});
        const QString lang = QString::fromLatin1(chinese ? "zh" : "en");
        VANTI_VERIFY_PICTURE(page.get(), QStringLiteral("rolelist_page_") + lang,
                             {chinese ? "林小雨" : "Lin Rain", chinese ? "图书管理员" : "Librarian",
                              chinese ? "旅行向导" : "Travel guide"});
        std::unique_ptr<QWidget> menu(page->_showAddMenu());
        menu->resize(640, 560);
        VANTI_VERIFY_PICTURE(menu.get(), QStringLiteral("rolelist_addmenu_") + lang, {});
    }
};

VANTI_REGISTER_TEST(TestRoleListPage)
#include "tst_rolelistpage.moc"
