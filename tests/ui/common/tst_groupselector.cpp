/*
 * Drives GroupSelector through its config and reads the result back through its chips, menu button
 * and menu entries. Each test builds a config, constructs the selector from it or hands a changed
 * one to setConfig(), and compares what is shown. A selection travels out through the callback and
 * comes back only when the owner sets a new config. Labels depend on the global language, so tests
 * that switch it do so before they build or set the selector, and init() resets it before each
 * test.
 */
#include "core/platform/Bilingual.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/ShellTheme.h"

#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vanti;
using namespace vanti::ui;

namespace groupselectortest {
// Texts in the order chips() returns them, so a comparison covers order as well as content.
QStringList chipTexts(const GroupSelector &selector)
{
    QStringList texts;
    for (QPushButton *chip : selector.chips())
        texts << chip->text();
    return texts;
}

// Returns a list rather than one text, so that a comparison also fails when two chips are checked
// at once or none is.
QStringList checkedChips(const GroupSelector &selector)
{
    QStringList texts;
    for (QPushButton *chip : selector.chips())
        if (chip->isChecked())
            texts << chip->text();
    return texts;
}
} // namespace groupselectortest

using namespace groupselectortest;

class TestGroupSelector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { test::resetGlobals(); }

    // Entries sort by code unit, not by alphabet: "B" (0x42) comes before "a" (0x61), and "Äpfel"
    // (U+00C4) after "Zoo". Only the all label of the current language is pulled to the front; the
    // other language's label is sorted like a plain group, so under Chinese "Ab" precedes "All"
    // because b is less than l.
    void order_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("All first, then code units")
            << false << QStringList{"b", "All", "B", "a"} << QStringList{"All", "B", "a", "b"};
        QTest::newRow("caller's all label sorts with the rest")
            << false << QStringList{"Work", "All Categories", "All", "Äpfel", "Zoo"}
            << QStringList{"All", "All Categories", "Work", "Zoo", "Äpfel"};
        QTest::newRow("English All under Chinese")
            << true << QStringList{"全部", "All", "Ab", "工作"}
            << QStringList{"全部", "Ab", "All", "工作"};
        QTest::newRow("Chinese all label under English")
            << false << QStringList{"全部", "All", "x"} << QStringList{"All", "x", "全部"};
    }
    void order()
    {
        QFETCH(bool, chinese);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, shown);
        // The language must be set before sorting, since it decides which entry is the all label
        // that goes first.
        T::setChinese(chinese);
        // A set has no order of its own, so the expected order can come only from the sorting.
        const QSet<QString> set(groups.begin(), groups.end());
        QCOMPARE(GroupSelector::sortedEntries(set), shown);
        // The last entry is the selected one, so a selector that simply checked its first chip
        // would fail here.
        GroupSelector selector({set, shown.last(), {}, {}, {}, {}, {}, {}, {}});
        QCOMPARE(chipTexts(selector), shown);
        QCOMPARE(checkedChips(selector), QStringList{shown.last()});
    }

    // orderedGroups bypasses the sorting: "b" stays before "A", and an entry of a single space
    // still gets its chip.
    void orderedEntriesAreShownAsGiven()
    {
        GroupSelector::Config config;
        config.orderedGroups = {"All", "b", "A", " "};
        config.selectedGroup = "A";
        GroupSelector selector(config);
        QCOMPARE(chipTexts(selector), (QStringList{"All", "b", "A", " "}));
        QCOMPARE(checkedChips(selector), QStringList{"A"});
        // The same selector drops its chips when a new config leaves one entry, so the rule for a
        // single entry holds on update too.
        config.orderedGroups = {"All"};
        selector.setConfig(config);
        QVERIFY(selector.chips().isEmpty());
    }

    void oneEntryShowsNothing_data()
    {
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("All alone") << QStringList{"All"};
        QTest::newRow("one group") << QStringList{"Work"};
        QTest::newRow("none") << QStringList{};
    }
    // With fewer than two entries there is nothing to choose, so the whole row collapses to 0 by
    // 0. The menu goes with it, although all four actions and an own button are given here.
    void oneEntryShowsNothing()
    {
        QFETCH(QStringList, groups);
        int called = 0;
        // One counter serves all the callbacks: building and showing the selector must not run any
        // of them.
        auto count = [&called] { ++called; };
        auto *own = new QToolButton;
        GroupSelector selector({QSet<QString>(groups.begin(), groups.end()), "All",
                                [&called](const QString &) { ++called; }, {}, count, count, count,
                                count, own});
        selector.show();
        QCOMPARE(selector.size(), QSize(0, 0));
        QVERIFY(selector.chips().isEmpty());
        QVERIFY(!selector.menuButton());
        QVERIFY(!own->isVisible());
        QVERIFY(selector.menuEntries().isEmpty());
        QCOMPARE(called, 0);
    }

    // Entries are pairs of a fixed key and a label in the current language. An action without a
    // callback gets no entry, and the rest keep the order enable, disable, export, import.
    void menuHoldsTheGivenActions()
    {
        QStringList calls;
        GroupSelector::Config config;
        config.groups = {"All", "Work"};
        config.selectedGroup = "All";
        config.onExport = [&calls] { calls << "export"; };
        config.onImport = [&calls] { calls << "import"; };
        GroupSelector selector(config);
        QVERIFY(selector.menuButton());
        const QList<QPair<QString, QString>> entries = selector.menuEntries();
        QCOMPARE(entries, (QList<QPair<QString, QString>>{{"export", "Export"},
                                                          {"import", "Import"}}));
        // With only export and import given, index 1 is Import. This goes through the real QMenu
        // action, while pickMenuEntry() below goes by key.
        selector.menuButton()->menu()->actions().at(1)->trigger();
        selector.pickMenuEntry("enable"); // not given: nothing
        selector.pickMenuEntry("export");
        QCOMPARE(calls, (QStringList{"import", "export"}));

        // All four, in their order, in Chinese.
        T::setChinese(true);
        // "All" would be an ordinary group under Chinese, so the set gets the Chinese all label.
        config.groups = {"全部", "工作"};
        config.onEnableAll = [&calls] { calls << "enable"; };
        config.onDisableAll = [&calls] { calls << "disable"; };
        selector.setConfig(config);
        QCOMPARE(selector.menuEntries(), (QList<QPair<QString, QString>>{{"enable", "启用全部"},
                                                                          {"disable", "禁用全部"},
                                                                          {"export", "导出"},
                                                                          {"import", "导入"}}));
    }

    // Without any of the four callbacks and without an own button there is no menu button, but the
    // chips are still shown.
    void noActionsNoMenu()
    {
        GroupSelector selector({{"All", "Work"}, "All", {}, {}, {}, {}, {}, {}, {}});
        QVERIFY(!selector.menuButton());
        QCOMPARE(selector.chips().size(), 2);
    }

    // A given button wins over the four callbacks: the selector builds no menu from them and
    // menuButton() stays null.
    void givenMenuButtonReplacesTheMenu()
    {
        int called = 0;
        auto count = [&called] { ++called; };
        auto *own = new QToolButton;
        own->setObjectName("ownMenu");
        GroupSelector selector({{"All", "Work"}, "All", {}, {}, count, count, count, count, own});
        selector.show();
        QVERIFY(!selector.menuButton());
        // The selector becomes the button's parent and so deletes it with itself; the test must
        // not delete it.
        QCOMPARE(own->parentWidget(), &selector);
        QVERIFY(own->isVisible());
        QVERIFY(selector.menuEntries().isEmpty());
        // Exactly one tool button means that no built-in one is left hidden beside the given one.
        QCOMPARE(selector.findChildren<QToolButton *>().size(), 1);
        QCOMPARE(called, 0);
    }

    // A click only reports the choice. The checked chip follows selectedGroup in the config, and a
    // click on the chip already chosen reports nothing and does not uncheck it.
    void tappingChips()
    {
        QStringList chosen;
        GroupSelector::Config config;
        config.groups = {"All", "Work", "Fun"};
        config.selectedGroup = "Work";
        config.onGroupSelected = [&chosen](const QString &g) { chosen << g; };
        GroupSelector selector(config);
        // The sorted row is All, Fun, Work, so Work is at index 2 although it was listed second.
        QPushButton *work = selector.chips().at(2);
        QCOMPARE(work->text(), QString("Work"));
        work->click();
        QVERIFY(chosen.isEmpty());
        QVERIFY(work->isChecked());
        QPushButton *fun = selector.chips().at(1);
        fun->click();
        QCOMPARE(chosen, QStringList{"Fun"});
        // The owner decides: until it sets the selector again, Work stays chosen.
        QCOMPARE(checkedChips(selector), QStringList{"Work"});
        config.selectedGroup = "Fun";
        selector.setConfig(config);
        QCOMPARE(checkedChips(selector), QStringList{"Fun"});
        // A choice outside the set leaves every chip unchosen.
        config.selectedGroup = "Gone";
        selector.setConfig(config);
        QVERIFY(checkedChips(selector).isEmpty());
    }

    // Without given insets the layout uses 16 at the sides and 8 above and below; given margins
    // replace all four values.
    void insets()
    {
        GroupSelector plain({{"All", "Work"}, "All", {}, {}, {}, {}, {}, {}, {}});
        QCOMPARE(plain.layout()->contentsMargins(), QMargins(16, 8, 16, 8));
        GroupSelector given({{"All", "Work"}, "All", {}, QMargins(1, 2, 3, 4), {}, {}, {}, {}, {}});
        QCOMPARE(given.layout()->contentsMargins(), QMargins(1, 2, 3, 4));
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        // Comes before the config is filled, because allLabel() gives the text of the current
        // language.
        test::useLanguage(chinese);
        QWidget page;
        page.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&page);
        GroupSelector::Config config;
        config.groups = {GroupSelector::allLabel(), chinese ? "工作" : "Work",
                         chinese ? "角色扮演" : "Role play", chinese ? "翻译" : "Translation",
                         "NSFW", chinese ? "写作助手" : "Writing helpers", "Zeta"};
        config.selectedGroup = chinese ? "工作" : "Work";
        // Empty lambdas are enough: an entry appears because its callback is set, whatever the
        // callback does.
        config.onEnableAll = [] {};
        config.onDisableAll = [] {};
        config.onExport = [] {};
        config.onImport = [] {};
        auto *selector = new GroupSelector(config);
        layout->addWidget(selector);
        layout->addStretch();
        // The narrow page puts the seven chips to the test of a row that has to scroll.
        page.resize(420, 70);
        // The row scrolls the selected group into view, which may take "All" out of it.
        VANTI_VERIFY_PICTURE(&page, chinese ? "group_selector_zh" : "group_selector_en",
                             {chinese ? "工作" : "Work"});
        QMenu *menu = selector->menuButton()->menu();
        selector->menuEntries();
        // The menu is never popped up here, so it is sized by hand before its picture is taken.
        menu->resize(menu->sizeHint());
        VANTI_VERIFY_PICTURE(menu, chinese ? "group_selector_menu_zh" : "group_selector_menu_en", {});
    }
};

VANTI_REGISTER_TEST(TestGroupSelector)
#include "tst_groupselector.moc"
