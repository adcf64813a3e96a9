// The notebook page's state on a real database and preference store: loading, the category
// set and filters, changes (a rename that must not lose the entry), clearing and auto-load.
#include "tests/core/prompts/NotebookFixture.h"
#include "tests/core/storage/StorageTestFixture.h"
#include "tests/core/tools/FailingNotebookStore.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/prompts/NotebookState.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"
#include "core/tools/DbNotebookStore.h"

using namespace vanti;

namespace {

// Rows written by put() go to this chat unless a test names another. The auto-load preference key
// ends in the same id, so autoLoadOutlivesClearing() builds its key from this constant.
const QString kNotebookStateChat = QStringLiteral("chat-7");

} // namespace

// The tests seed rows through m_db, build a NotebookState with loadedState(), act on it and
// compare two views: stored() reads the database, listed() reads the state's filtered list.
// Checking both after a change shows whether memory and database still agree, above all when a
// write was made to fail. init() empties the table and renews the preferences, so no test may
// count on rows left by an earlier one.
class TestNotebookState : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::FreshPreferences> m_prefs;
    // One service serves the whole class; init() empties its table instead of opening a new
    // database. DbNotebookStore is created without this object, so the tests rely on both reaching
    // the same database.
    DbService m_db;

    // Waits for the coroutine's result, so init() can run plain SQL on the database at once.
    std::shared_ptr<Database> db() { return test::wait(m_db.database()); }

    // Writes a row behind the state's back: a NotebookState that is already loaded does not show
    // it before its next load(). failedLoadKeepsWhatWasShown() depends on that.
    void put(const char *category, const char *key, const char *value,
             const QString &chat = kNotebookStateChat)
    {
        test::wait(m_db.setKvData(chat, QString::fromUtf8(category), QString::fromUtf8(key),
                                  QString::fromUtf8(value)));
    }

    // Gives the chat's rows as "category/key=value", for example "item/sword=shiny". A row without
    // a category starts with the slash.
    QStringList stored() { return test::notebook::storedEntries(m_db, kNotebookStateChat); }

    // Renders what passes the current category and search as "category/key", in the state's own
    // order. The value is left out, so a test about values has to look at stored().
    static QStringList listed(const NotebookState &state)
    {
        QStringList out;
        for (const NotebookEntry &e : state.listedEntries())
            out << e.category + u'/' + e.key;
        return out;
    }

    // Takes the given store, or a new DbNotebookStore if there is none. A failed load ends the
    // program through qFatal(), because the bare return inside QVERIFY does not fit a function
    // that returns a value. A test that wants a failing store must therefore arm it after this
    // call.
    std::shared_ptr<NotebookState> loadedState(std::shared_ptr<NotebookStore> store = {})
    {
        auto state = std::make_shared<NotebookState>(
            kNotebookStateChat, store ? store : std::make_shared<DbNotebookStore>(),
            std::make_shared<StorageService>());
        state->loadAutoLoadCategories();
        // The result is an optional error text: empty means the load succeeded.
        const auto error = test::wait(state->load());
        if (error)
            qFatal("load failed: %s", qPrintable(*error));
        return state;
    }

private Q_SLOTS:
    // Qt Test calls this before each test method, and for data-driven tests before each row.
    void init()
    {
        // Category label and messages depend on this global switch, and most expectations here are
        // English.
        T::setChinese(false);
        // The new object is built before the assignment destroys an old one. cleanup() has already
        // released the previous preferences, so two never overlap.
        m_prefs = std::make_unique<test::FreshPreferences>();
        {
            // The inner braces end this permission right after the delete, so it does not reach
            // into the test body.
            const DiskGuard::Allowed preparing("a test's own preparation");
            // Clears the rows of all chats, including those
            // categorySetStartsWithTheLabelInStoreOrder() puts under "other chat".
            db()->exec("DELETE FROM kvdata");
        }
    }
    void cleanup()
    {
        // m_db outlives the test, so the special treatment of the key "bad" has to be undone here.
        // This runs after a failed check too, and also after tests that never set it up.
        test::notebook::allowBadKey(m_db);
        m_prefs.reset();
        test::resetGlobals();
    }

    // The rows are put in mixed order to show that the result is sorted: by category, then by key,
    // with the empty category first. "scene" has two rows but appears once in the category set,
    // and the row without a category adds no name to it.
    void categorySetStartsWithTheLabelInStoreOrder()
    {
        put("scene", "b", "1");
        put("character", "a", "2");
        put("", "loose", "3");
        put("scene", "a", "4");
        // Belongs to another chat, so neither "item" nor "item/x" may appear below.
        put("item", "x", "5", QStringLiteral("other chat"));
        auto state = loadedState();
        QCOMPARE(state->categories(), QStringList({"All Categories", "character", "scene"}));
        QCOMPARE(listed(*state), QStringList({"/loose", "character/a", "scene/a", "scene/b"}));
        QVERIFY(state->isAllSelected());

        // An entry without a category is listed only under the label.
        state->selectCategory(QStringLiteral("scene"));
        QCOMPARE(listed(*state), QStringList({"scene/a", "scene/b"}));
        state->selectCategory(QStringLiteral("character"));
        QCOMPARE(listed(*state), QStringList({"character/a"}));
    }

    void chineseLabel()
    {
        // Switched before the state is built, so both the category list and the first selection
        // carry the Chinese label.
        T::setChinese(true);
        put("item", "k", "v");
        auto state = loadedState();
        QCOMPARE(state->categories(), QStringList({"全部分类", "item"}));
        QCOMPARE(state->selectedCategory(), QStringLiteral("全部分类"));
    }

    // The rows run against the three entries seeded in search(). A search matches as a substring
    // of the key or of the value, without regard to letter case, and works inside the selected
    // category.
    void search_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        // player_name matches by its key, nick by its value "the short name".
        QTest::newRow("upper case finds a lower-case key")
            << "All Categories" << "NAME" << QStringList{"character/nick", "character/player_name"};
        QTest::newRow("value searched too")
            << "All Categories" << "forest" << QStringList{"scene/place"};
        // The search text is not trimmed. "the short name" has a blank before "name", while
        // player_name has an underscore there.
        QTest::newRow("leading blank is kept: not in player_name")
            << "All Categories" << " name" << QStringList{"character/nick"};
        // The letter "a" also occurs in both character entries, so it is the category that removes
        // them.
        QTest::newRow("category first, then the search")
            << "scene" << "a" << QStringList{"scene/place"};
        QTest::newRow("nothing found") << "All Categories" << "zzz" << QStringList{};
        QTest::newRow("empty search lists all")
            << "All Categories" << ""
            << QStringList{"character/nick", "character/player_name", "scene/place"};
    }
    void search()
    {
        QFETCH(QString, category);
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        put("character", "player_name", "Alice");
        put("character", "nick", "the short name");
        put("scene", "place", "A dark Forest");
        auto state = loadedState();
        // The label is selected by its displayed text, like an ordinary category.
        state->selectCategory(category);
        state->setSearchText(search);
        QCOMPARE(listed(*state), expected);
    }

    // The flag is stored under the key without its category. The two "mood" entries therefore open
    // and close together, and changing the category does not reset it.
    void expandedFlagBelongsToTheKey()
    {
        put("character", "mood", "calm");
        put("scene", "mood", "gloomy");
        auto state = loadedState();
        QVERIFY(!state->isExpanded(QStringLiteral("mood")));
        state->toggleExpand(QStringLiteral("mood"));
        QVERIFY(state->isExpanded(QStringLiteral("mood")));
        state->selectCategory(QStringLiteral("scene"));
        QVERIFY(state->isExpanded(state->listedEntry(0).key));
        state->toggleExpand(QStringLiteral("mood"));
        QVERIFY(!state->isExpanded(QStringLiteral("mood")));
    }

    // Category and key together identify an entry, so adding item/sword again overwrites "rusty"
    // instead of making a second row. The state's list is current without another load() by the
    // caller.
    void addReplacesTheSameCategoryAndKey()
    {
        put("item", "sword", "rusty");
        auto state = loadedState();
        const auto outcome = test::wait(state->addEntry({"item", "sword", "shiny"}));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("Data saved successfully"));
        QCOMPARE(stored(), QStringList({"item/sword=shiny"}));
        QCOMPARE(listed(*state), QStringList({"item/sword"}));
    }

    // Each row turns character/hp=10 into the given category and key with the value "new", while
    // character/mp=5 stands beside it.
    void edit_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("same key: the value changes")
            << "character" << "hp" << QStringList{"character/hp=new", "character/mp=5"};
        QTest::newRow("new key") << "character" << "health"
                                 << QStringList{"character/health=new", "character/mp=5"};
        // Two entries become one: hp disappears and the old value 5 of mp is overwritten.
        QTest::newRow("onto another key of the category replaces it")
            << "character" << "mp" << QStringList{"character/mp=new"};
        // The moved entry now comes after mp, because the expectation is in store order and
        // "scene" sorts after "character".
        QTest::newRow("new category") << "scene" << "hp"
                                      << QStringList{"character/mp=5", "scene/hp=new"};
    }
    void edit()
    {
        QFETCH(QString, category);
        QFETCH(QString, key);
        QFETCH(QStringList, expected);
        put("character", "hp", "10");
        put("character", "mp", "5");
        auto state = loadedState();
        // The first entry names what is being edited, the second what it becomes.
        const auto outcome =
            test::wait(state->editEntry({"character", "hp", "10"}, {category, key, "new"}));
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(stored(), expected);
        // Catches a state that still holds the old key next to the new one after a rename.
        QCOMPARE(state->entries().size(), expected.size());
    }

    // The write of the new entry fails: the old one must still be there.
    void failedRenameKeepsTheOldEntry()
    {
        put("character", "hp", "10");
        put("character", "mp", "5");
        // From here on, writing the key "bad" fails with "refused by test", until cleanup() lifts
        // it.
        test::notebook::refuseBadKey(m_db);
        auto state = loadedState();
        const auto outcome =
            test::wait(state->editEntry({"character", "hp", "10"}, {"character", "bad", "11"}));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("Operation failed: refused by test"));
        // If the old row were deleted before the new one is written, and not restored, hp would be
        // missing here.
        QCOMPARE(stored(), QStringList({"character/hp=10", "character/mp=5"}));
        QCOMPARE(listed(*state), QStringList({"character/hp", "character/mp"}));

        // Moving onto the key of another category's entry fails just the same.
        T::setChinese(true);
        const auto again =
            test::wait(state->editEntry({"character", "mp", "5"}, {"scene", "bad", "5"}));
        // The state was loaded under English, so the prefix is chosen when the operation fails.
        // The reason after the colon is passed on untranslated.
        QCOMPARE(again.message, QStringLiteral("操作失败：refused by test"));
        QCOMPARE(stored(), QStringList({"character/hp=10", "character/mp=5"}));
    }

    // With its last entry gone, "item" drops out of the category set. The selection has to fall
    // back to the label, or it would point at a category that can no longer be chosen.
    void deletingTheLastEntryOfTheCategorySelectsTheLabel()
    {
        put("item", "key", "1");
        put("scene", "a", "2");
        auto state = loadedState();
        state->selectCategory(QStringLiteral("item"));
        const auto outcome = test::wait(state->deleteEntry(state->listedEntry(0)));
        QCOMPARE(outcome.message, QStringLiteral("Data deleted successfully"));
        QVERIFY(state->isAllSelected());
        QCOMPARE(state->categories(), QStringList({"All Categories", "scene"}));
        QCOMPARE(listed(*state), QStringList({"scene/a"}));
    }

    void failedDeleteKeepsTheList()
    {
        put("item", "key", "1");
        // Works on the real rows until failNext is set, which is why the first load finds
        // item/key.
        auto store = std::make_shared<test::FailingNotebookStore>();
        auto state = loadedState(store);
        // Set only after loadedState(), whose own load would otherwise fail and end the program.
        store->failNext = true;
        const auto outcome = test::wait(state->deleteEntry(state->listedEntry(0)));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("Operation failed: database disk image is malformed"));
        QCOMPARE(stored(), QStringList({"item/key=1"}));
        QCOMPARE(listed(*state), QStringList({"item/key"}));
    }

    // Under the label the clear follows the search: abc_name matches by its key and scene/place by
    // its value, while the other two rows stay.
    void clearUnderTheLabelDeletesOnlyTheMatches()
    {
        put("character", "abc_name", "x");
        put("character", "other", "y");
        put("scene", "place", "has abc inside");
        put("", "loose", "no");
        auto state = loadedState();
        state->setSearchText(QStringLiteral("abc"));
        QCOMPARE(state->clearConfirmText(),
                 QStringLiteral("Clear the data of all categories? This cannot be undone."));
        const auto outcome = test::wait(state->clearCategoryData());
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("All data cleared"));
        QCOMPARE(stored(), QStringList({"/loose=no", "character/other=y"}));
        // Two rows remain in the database, yet none is listed: the search "abc" is still active
        // after the clear.
        QCOMPARE(listed(*state), QStringList());
    }

    // A failure part-way through the listed entries deletes none of them.
    void failedClearDeletesNothing()
    {
        put("character", "abc", "x");
        put("character", "bad", "has abc");
        put("scene", "zabc", "z");
        put("scene", "other", "y");
        // Makes the delete of "bad" fail. character/abc comes before it in store order, so
        // deleting row by row without a rollback would already have lost that entry.
        test::notebook::keepBadKey(m_db);
        auto state = loadedState();
        state->setSearchText(QStringLiteral("abc"));
        const auto outcome = test::wait(state->clearCategoryData());
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.message.startsWith(QStringLiteral("Operation failed: ")),
                 qPrintable(outcome.message));
        QVERIFY2(outcome.message.contains(QStringLiteral("kept by test")),
                 qPrintable(outcome.message));
        QCOMPARE(stored(), QStringList({"character/abc=x", "character/bad=has abc",
                                        "scene/other=y", "scene/zabc=z"}));
        QCOMPARE(listed(*state), QStringList({"character/abc", "character/bad", "scene/zabc"}));
    }

    // With a category selected the clear takes the whole category, including character/hidden,
    // which the search "abc" does not list. This is the opposite of the clear under the label.
    void clearingACategoryIgnoresTheSearch()
    {
        put("character", "abc", "x");
        put("character", "hidden", "y");
        put("scene", "abc", "z");
        auto state = loadedState();
        state->selectCategory(QStringLiteral("character"));
        state->setSearchText(QStringLiteral("abc"));
        QCOMPARE(state->clearConfirmText(),
                 QStringLiteral("Clear the data of category \"character\"? This cannot be undone."));
        const auto outcome = test::wait(state->clearCategoryData());
        // The message names the category that was cleared, although the selection is back on the
        // label afterwards.
        QCOMPARE(outcome.message, QStringLiteral("Category \"character\" data cleared"));
        QCOMPARE(stored(), QStringList({"scene/abc=z"}));
        QVERIFY(state->isAllSelected());

        T::setChinese(true);
        state->selectCategory(QStringLiteral("scene"));
        QCOMPARE(state->clearConfirmText(),
                 QStringLiteral("确定要清除分类 \"scene\" 中的数据吗？此操作不可恢复。"));
        QCOMPARE(test::wait(state->clearCategoryData()).message,
                 QStringLiteral("已清除分类 \"scene\" 中的所有数据"));
    }

    // The preference holds a JSON list of category names apart from the entries, so removing a
    // category's rows leaves its name in the list.
    void autoLoadOutlivesClearing()
    {
        put("character", "a", "1");
        put("scene", "b", "2");
        auto state = loadedState();
        const QString key = QStringLiteral("notebook_auto_load_categories_") + kNotebookStateChat;

        // Nothing under the label.
        QVERIFY(!test::wait(state->toggleAutoLoad()));
        // Under the label toggleAutoLoad() returns no outcome at all, which differs from a failed
        // one, and writes nothing, not even an empty list.
        QVERIFY(!m_prefs->store().contains(key));

        state->selectCategory(QStringLiteral("scene"));
        auto outcome = test::wait(state->toggleAutoLoad());
        QVERIFY(outcome && outcome->ok);
        QCOMPARE(outcome->message, QStringLiteral("Auto-load enabled"));
        state->selectCategory(QStringLiteral("character"));
        outcome = test::wait(state->toggleAutoLoad());
        QVERIFY(state->isAutoLoaded(QStringLiteral("character")));
        // The names stand in the order they were switched on, not sorted.
        QCOMPARE(m_prefs->store().string(key), QStringLiteral("[\"scene\",\"character\"]"));

        test::wait(state->clearCategoryData());
        QVERIFY(state->isAllSelected());
        QCOMPARE(m_prefs->store().string(key), QStringLiteral("[\"scene\",\"character\"]"));
        QCOMPARE(state->autoLoadCategories(), QStringList({"scene", "character"}));

        // "scene" still has its row and can be selected. Switching it off leaves "character" in
        // the list although that category has no entries now.
        state->selectCategory(QStringLiteral("scene"));
        outcome = test::wait(state->toggleAutoLoad());
        QCOMPARE(outcome->message, QStringLiteral("Auto-load disabled"));
        QCOMPARE(m_prefs->store().string(key), QStringLiteral("[\"character\"]"));
    }

    void failedLoadKeepsWhatWasShown()
    {
        put("item", "k", "v");
        auto store = std::make_shared<test::FailingNotebookStore>();
        auto state = loadedState(store);
        // A reload that worked would show this row, so its absence below proves that the old list
        // was kept.
        put("item", "k2", "v2");
        store->failNext = true;
        const auto error = test::wait(state->load());
        // value_or() lets an unexpected success fail the comparison instead of reading an empty
        // optional.
        QCOMPARE(error.value_or(QString()),
                 QStringLiteral("Operation failed: database disk image is malformed"));
        QCOMPARE(listed(*state), QStringList({"item/k"}));
        // The loading flag must also be lowered on the failure path.
        QVERIFY(!state->isLoading());
    }

    // The result joins the chat's categories with the fixed names character, item and scene, drops
    // repeats and sorts.
    void categoryChoices_data()
    {
        QTest::addColumn<QStringList>("chatCategories");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QStringList{} << QStringList{"character", "item", "scene"};
        QTest::newRow("chat's own, without repeats")
            << QStringList{"item", "weather"} << QStringList{"character", "item", "scene", "weather"};
        QTest::newRow("empty category first") << QStringList{"", "scene"}
                                              << QStringList{"", "character", "item", "scene"};
        // By code unit "Z" comes before "a", and Chinese characters follow the Latin letters. A
        // locale-aware sort would put "apple" before "Zone".
        QTest::newRow("code units, not letters")
            << QStringList{"Zone", "人物", "apple"}
            << QStringList{"Zone", "apple", "character", "item", "scene", "人物"};
    }
    void categoryChoices()
    {
        QFETCH(QStringList, chatCategories);
        QFETCH(QStringList, expected);
        QCOMPARE(NotebookState::categoryChoices(chatCategories), expected);
    }

    void categoryChoicesFromTheStore()
    {
        put("weather", "a", "1");
        put("item", "b", "2");
        put("", "c", "3");
        auto store = std::make_shared<test::FailingNotebookStore>();
        QCOMPARE(test::wait(NotebookState::loadCategoryChoices(store, kNotebookStateChat)),
                 QStringList({"", "character", "item", "scene", "weather"}));
        // When the store cannot be read, the caller still gets the three fixed names, in their own
        // unsorted order, and no error.
        store->failNext = true;
        QCOMPARE(test::wait(NotebookState::loadCategoryChoices(store, kNotebookStateChat)),
                 QStringList({"character", "scene", "item"}));
    }

    // The form is given as key, category, value, but the expected entry is listed as category,
    // key, value. Rows that expect an error leave the entry empty.
    void checkForm_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("entry");
        QTest::newRow("trimmed") << " player_name " << "\tcharacter " << "  Alice \n" << ""
                                 << QStringList{"character", "player_name", "Alice"};
        // A category may be blank, unlike key and value; trimming turns it into the empty
        // category.
        QTest::newRow("empty category") << "k" << "  " << "v" << ""
                                        << QStringList{"", "k", "v"};
        QTest::newRow("blank key") << "   " << "item" << "v" << "Key cannot be empty"
                                   << QStringList{};
        QTest::newRow("blank value") << "k" << "item" << " \n\t " << "Value cannot be empty"
                                     << QStringList{};
        QTest::newRow("both blank: the key first") << "" << "" << "" << "Key cannot be empty"
                                                   << QStringList{};
    }
    void checkForm()
    {
        QFETCH(QString, key);
        QFETCH(QString, category);
        QFETCH(QString, value);
        QFETCH(QString, error);
        QFETCH(QStringList, entry);
        const auto checked = NotebookState::checkForm(key, category, value);
        if (!error.isEmpty()) {
            // The result holds either an error text or an entry. std::get throws if the other one
            // is held, so a wrong kind of result cannot pass unnoticed.
            QCOMPARE(std::get<QString>(checked), error);
            return;
        }
        const NotebookEntry &e = std::get<NotebookEntry>(checked);
        QCOMPARE(QStringList({e.category, e.key, e.value}), entry);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc file must be included after it; without
// that its meta-object code is missing at link time.
VANTI_REGISTER_TEST(TestNotebookState)
#include "tst_notebookstate.moc"
