// The API config list: active config last, add/activate/delete rules, search, key masking.
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/ApiConfigList.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "ui/common/TypedConfirmDialog.h"
#include "ui/settings/ApiConfigSection.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/settings/SettingsStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The active flag is stored as the string "true" or "false", not as a JSON boolean. All configs
// share one base URL and by default one chat model, so a search for the URL finds every config
// while a model search finds only those given another model.
Record config(const char *id, bool active, const char *chatModel = "deepseek-chat")
{
    return Record{{"id", id},           {"name", std::string("Config ") + id},
                  {"apiKey", "sk-0123456789abcdef"}, {"apiBaseUrl", "https://api.example.com/v1"},
                  {"chatModel", chatModel}, {"isActive", active ? "true" : "false"}};
}

// Keeps the list order, so comparing the result checks sorting as well as membership.
QStringList ids(const QList<Record> &list)
{
    QStringList out;
    for (const auto &c : list)
        out << json::getString(c, "id");
    return out;
}

// Answers the next typed confirmation dialog: types `word`, presses Delete, then Cancel if
// the dialog is still open. Records whether the dialog stayed open after Delete.
struct DialogDriver
{
    bool stayedOpen = false;
    // Must be called before the dialog opens. The delete request blocks in the modal dialog, and
    // the zero timer fires from that dialog's event loop. The lambda keeps a pointer to this
    // driver, so the driver has to live until the dialog is closed.
    void arm(const QString &word)
    {
        QTimer::singleShot(0, [this, word] {
            auto *dialog = qobject_cast<TypedConfirmDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->field()->setText(word);
            dialog->findChild<QPushButton *>(QStringLiteral("deleteButton"))->click();
            // An accepted word closes the dialog during the click, so visibility right afterwards
            // tells the two outcomes apart. A refused dialog must then be cancelled, or the
            // blocked delete request would never return to the test.
            stayedOpen = dialog->isVisible();
            if (stayedOpen)
                dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        });
    }
};

} // namespace

class TestApiConfigs : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<test::ShellFixture> m_fixture;

    // Both helpers make a new SettingsStore over the fixture's preferences. What stored() returns
    // is therefore what the section really saved, not a list held in its memory.
    void store(const QList<Record> &list) { SettingsStore(*m_fixture->prefs).saveApiConfigs(list); }
    QList<Record> stored() const { return SettingsStore(*m_fixture->prefs).getApiConfigs(); }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<test::ShellFixture>();
        m_fixture->startLanguage();
    }
    void cleanup()
    {
        // The hooks are global and one test installs a lambda that captures its local variables by
        // reference. Resetting them here keeps a later test from calling it after those locals are
        // gone.
        SettingsHooks::reset();
        m_fixture.reset();
        test::resetGlobals();
    }

    void activeConfigSortsLast()
    {
        store({config("a", false), config("b", true), config("c", false)});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        // Only the active config moves: a, b, c with b active becomes a, c, b, and the inactive
        // ones keep their order.
        QCOMPARE(ids(section.configs()), QStringList({"a", "c", "b"}));
    }

    void addedConfigBecomesActiveAndLast()
    {
        QList<Record> list = {config("a", true), config("b", false)};
        // Puts the active config at the end first, giving b, a. The add below then appends "new"
        // and takes the flag from "a", even though the new record arrives marked inactive.
        ApiConfigList::moveActiveLast(list);
        ApiConfigList::add(list, config("new", false));
        QCOMPARE(ids(list), QStringList({"b", "a", "new"}));
        QCOMPARE(ApiConfigList::activeCount(list), 1);
        QVERIFY(ApiConfigList::isActive(list.last()));
    }

    void editKeepsActiveFlag()
    {
        QList<Record> list = {config("a", false), config("b", true)};
        Record edited = config("b", false);
        // The edited record carries no flag at all, so the active state can only come from the
        // stored config with the same id. Without that, saving an edit would leave the list with
        // no active config.
        edited.erase("isActive");
        QVERIFY(ApiConfigList::replace(list, edited));
        QVERIFY(ApiConfigList::isActive(list.last()));
        QCOMPARE(json::getString(list.last(), "id"), QStringLiteral("b"));
    }

    void deletingActivePassesFlagToFirst()
    {
        QList<Record> list = {config("a", false), config("b", false), config("c", true)};
        // Removing the active "c" hands the flag to "a", the first one left, so the list still has
        // an active config. Removing "b" afterwards leaves a single entry, for which remove()
        // returns false and changes nothing.
        QVERIFY(ApiConfigList::remove(list, "c"));
        QCOMPARE(ids(list), QStringList({"a", "b"}));
        QVERIFY(ApiConfigList::isActive(list.first()));
        QVERIFY(ApiConfigList::remove(list, "b"));
        QVERIFY(!ApiConfigList::remove(list, "a")); // the last config stays
        QCOMPARE(list.size(), 1);
    }

    // Only "b" has a qwen model, so the query must match the chat model whatever its case and
    // after trimming. A query that is blank after trimming filters nothing out, and the base URL
    // is searched as well.
    void searchIgnoresCase_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("capitals") << "QWEN" << QStringList({"b"});
        QTest::newRow("trimmed") << "  qwen " << QStringList({"b"});
        QTest::newRow("spaces only") << "   " << QStringList({"a", "b"});
        QTest::newRow("empty") << "" << QStringList({"a", "b"});
        QTest::newRow("base url") << "EXAMPLE.COM" << QStringList({"a", "b"});
        QTest::newRow("nothing") << "claude" << QStringList();
    }
    void searchIgnoresCase()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const QList<Record> list = {config("a", false), config("b", true, "qwen/qwen2.5-72b")};
        QStringList got;
        // filter() returns indexes into the list rather than copies of the records, in list order.
        for (int i : ApiConfigList::filter(list, query))
            got << json::getString(list[i], "id");
        QCOMPARE(got, expected);
    }

    // The rows fit a quarter of the length, rounded down and capped at four: 3 characters show 0,
    // 12 show 3, and 23 would give 5 but show 4.
    void keyIsMasked_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("visible");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("short key shows nothing") << "abc" << "";
        QTest::newRow("12 chars: a quarter") << "sk-123456789" << "sk-";
        QTest::newRow("long: four at most") << "sk-0123456789abcdefghij" << "sk-0";
    }
    void keyIsMasked()
    {
        QFETCH(QString, key);
        QFETCH(QString, visible);
        const QString masked = ApiConfigList::maskKey(key);
        // An empty key gives an empty mask and must stop here: its remaining part is the empty
        // string, which every string contains, so the last check below would fail.
        if (key.isEmpty()) {
            QVERIFY(masked.isEmpty());
            return;
        }
        QVERIFY(masked.startsWith(visible));
        // Everything after the visible start is a placeholder, never a character of the key.
        QCOMPARE(masked.mid(visible.size()).count(QChar(0x2022)), masked.size() - visible.size());
        // Checks the hidden rest of the key as one piece. For "abc" nothing is visible, so the
        // rest is the whole key.
        QVERIFY(!masked.contains(key.mid(visible.size())));
    }

    void sectionAddsThroughEditorAndStores()
    {
        store({config("a", true)});
        int closed = 0;
        // The fake editor runs to its end inside handleAddConfig(), which is why it can capture
        // locals by reference and why the counter can be checked right after that call.
        SettingsHooks::setApiConfigEditor(
            [&](QWidget *, const std::optional<Record> &existing,
                std::function<void(const Record &)> onSave, std::function<void()> onClosed) {
                // No existing record means the editor was opened to add a config, not to edit one.
                QVERIFY(!existing);
                // The editor auto-saves under one id as the user types, and its duplicate
                // action writes straight to the store meanwhile.
                onSave(config("new", false));
                Record typed = config("new", false);
                typed["name"] = "Config new, renamed";
                // The second save has the id of the first, so it must update that entry and not
                // append another.
                onSave(typed);
                QList<Record> withCopy = stored();
                withCopy.append(config("copy", false));
                store(withCopy);
                // Another config was written behind the section's back just before this save. The
                // section has to work from the current store here, since saving a list it
                // remembered from earlier would drop "copy".
                onSave(typed);
                ++closed;
                onClosed();
            });
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        section.handleAddConfig();
        QCOMPARE(closed, 1);
        // "copy" was appended after "new", yet "new" ends up last because it is the active config.
        // Three ids also show that the repeated saves made no duplicates.
        QCOMPARE(ids(stored()), QStringList({"a", "copy", "new"}));
        QCOMPARE(json::getString(stored().last(), "name"), QStringLiteral("Config new, renamed"));
        QVERIFY(ApiConfigList::isActive(stored().last()));
        QVERIFY(!ApiConfigList::isActive(stored().first()));
    }

    void addIsDisabledWithoutEditor()
    {
        store({config("a", true)});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        auto *add = section.findChild<QToolButton *>(QStringLiteral("apiAddButton"));
        // No editor hook is installed in this test, so the section has nothing to open and
        // disables the button. The tooltip must still have some text for the user.
        QVERIFY(add && !add->isEnabled());
        QVERIFY(!add->toolTip().isEmpty());
    }

    void lastConfigCannotBeDeleted()
    {
        store({config("a", true)});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        // No DialogDriver is armed, because the section refuses with a toast before any
        // confirmation dialog opens. A dialog here would block the test.
        section.requestDelete(0);
        // If there is no toast, an empty one is compared instead, so the test fails with a
        // readable message rather than by reading an empty optional.
        QCOMPARE(ToastUtils::currentToast().value_or(Toast{}).text,
                 QStringLiteral("At least one API configuration must be kept, cannot delete"));
        QCOMPARE(stored().size(), 1);
    }

    // The word is compared as typed: neither case nor surrounding spaces are forgiven, unlike in
    // the search.
    void deleteNeedsTheExactWord_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("exact") << "delete" << true;
        QTest::newRow("capital") << "Delete" << false;
        QTest::newRow("padded") << " delete" << false;
        QTest::newRow("empty") << "" << false;
    }
    void deleteNeedsTheExactWord()
    {
        QFETCH(QString, word);
        QFETCH(bool, deleted);
        store({config("a", false), config("b", true)});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        DialogDriver driver;
        driver.arm(word);
        // Returns only once the driver has closed the dialog, so the flag and the store can be
        // checked straight away. Index 0 is the inactive "a", so a successful delete leaves the
        // active "b" untouched.
        section.requestDelete(0);
        QCOMPARE(driver.stayedOpen, !deleted);
        QCOMPARE(ids(stored()), deleted ? QStringList({"b"}) : QStringList({"a", "b"}));
        if (!deleted)
            QCOMPARE(ToastUtils::currentToast().value_or(Toast{}).text,
                     QStringLiteral("Configuration name does not match"));
    }

    void activateMarksOnlyOne()
    {
        store({config("a", false), config("b", true)});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        // The change is saved at once, and the flag is taken from "b" in the same step, so there
        // is never more than one active config in the store.
        section.activate(0);
        const auto list = stored();
        QCOMPARE(ids(list), QStringList({"a", "b"})); // no re-sort until the next load
        QVERIFY(ApiConfigList::isActive(list[0]));
        QVERIFY(!ApiConfigList::isActive(list[1]));
    }

    void capitalSearchShowsMatchOnly()
    {
        store({config("a", false), config("b", true, "qwen-max")});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        section.openSearch();
        section.setQuery(QStringLiteral("QWEN"));
        QCOMPARE(section.shownIndexes().size(), 1);
        // Closing the search also drops its query, so both configs are shown again without
        // clearing the text first.
        section.closeSearch();
        QCOMPARE(section.shownIndexes().size(), 2);
    }

    void deckTapsSpreadAndStack()
    {
        store({config("a", false), config("b", true)});
        ApiConfigSection section;
        SettingsStore settings(*m_fixture->prefs);
        section.setStore(&settings);
        // The deck starts stacked, and a tap spreads it. Tapping a different card keeps it spread,
        // and only the second tap on that same card stacks it again.
        section.tapCard(0);
        QVERIFY(section.deckExpanded());
        section.tapCard(1);
        QVERIFY(section.deckExpanded());
        section.tapCard(1);
        QVERIFY(!section.deckExpanded());
    }
};

VANTI_REGISTER_TEST(TestApiConfigs)
#include "tst_apiconfigs.moc"
