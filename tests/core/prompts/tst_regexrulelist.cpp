// The rule editor's state without widgets: groups and the selection's fallback, shown rules and
// tile positions, the list changes, the rule dialog's checks and test panel, the rules file
// written by the export and the import's reading, duplicates and merge.
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/prompts/RegexRuleListState.h"
#include "core/storage/PathUtils.h"
#include "tests/support/CoroWait.h"
#include "tests/support/NestedJson.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QTemporaryDir>

using namespace vanti;

namespace regexlisttest {

// Fields not set here keep their defaults, which exportDocument() spells out: enabled, placement
// beforeToApi and no depths. Left out, the group is nullopt; a test may also pass an empty text,
// which likewise counts as no group.
RegexScript rule(const QString &id, const QString &find, const QString &replace = QString(),
                 std::optional<QString> group = std::nullopt)
{
    RegexScript r;
    r.id = id;
    r.scriptName = QStringLiteral("rule ") + id;
    r.findRegex = find;
    r.replaceString = replace;
    r.group = std::move(group);
    return r;
}

// Reduces a list to its ids, so that one comparison checks both membership and order.
QStringList ids(const QList<RegexScript> &rules)
{
    QStringList out;
    for (const RegexScript &r : rules)
        out << r.id;
    return out;
}

// Gives the switches in list order, so that a test sees which positions changed and which did not.
QList<bool> switches(const QList<RegexScript> &rules)
{
    QList<bool> out;
    for (const RegexScript &r : rules)
        out << r.enabled;
    return out;
}

// Wraps rules in the envelope of an export file. "x" is no valid time, yet the imports built on
// this text succeed, so the reading does not depend on that field.
QString fileText(std::initializer_list<Record> elements)
{
    Record list = Record::array();
    for (const Record &element : elements)
        list.push_back(element);
    return json::dumpQ(Record{{"group", nullptr}, {"rules", list}, {"exportTime", "x"}});
}

// One rule as the export writes it, with the placement as "beforeToDatabase" and not the "to_db"
// of configs. Switch, placement, group and depths differ from the defaults, so
// importedFieldsAndDefaults() can tell a field that was read from one that was filled in.
Record exported(const char *id, const char *find, const char *replace)
{
    return Record{{"id", id},
                  {"scriptName", std::string("n-") + id},
                  {"findRegex", find},
                  {"replaceString", replace},
                  {"placement", "beforeToDatabase"},
                  {"enabled", false},
                  {"group", "g"},
                  {"minDepth", 1},
                  {"maxDepth", 4}};
}

// A list with three groups and a rule without one.
QList<RegexScript> grouped()
{
    // "Work" occurs twice with other rules between, at 0 and 3. "b" has no group and "e" an empty
    // one; neither may produce a group name.
    return {rule("a", "x", "", QStringLiteral("Work")), rule("b", "y"),
            rule("c", "z", "", QStringLiteral("Fun")), rule("d", "w", "", QStringLiteral("Work")),
            rule("e", "v", "", QString())};
}

// A chosen file is read on a worker, as the page reads it.
RegexImportReading importOnWorker(const QString &path)
{
    // The path is captured by value because the lambda runs on another thread; wait() holds the
    // test until the reading is back.
    return test::wait(worker::run([path] { return RegexRuleListState::parseImportFile(path); }));
}

} // namespace regexlisttest

using namespace regexlisttest;
using Outcome = RegexImportReading::Outcome;

// List changes return a new list and leave the state alone; the host hands the result back through
// setRules(), which also works out the groups and the selection again. A shown tile leads to a
// list position through shownIndexes() and tilePosition(), and that position goes into
// withoutRule(), withRuleEnabled() or withSavedRule(). An import is split by readImport() into
// fresh rules and duplicates, which mergeImport() then joins to the current list.
class TestRegexRuleList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Some tests switch to Chinese and do not switch back, while the next one expects English
    // labels again. There is no cleanup() in this class, so the reset has to happen here.
    void init() { test::resetGlobals(); }

    // Group names come in the order of their first rule, so "Work" stands before "Fun", and the
    // label comes last. The empty group of rule "e" adds no name.
    void groupsInFirstOccurrenceThenAll()
    {
        RegexRuleListState state(grouped());
        QCOMPARE(state.groups(), QStringList({"Work", "Fun", "All"}));
        QVERIFY(state.showsGroupBar());
        QCOMPARE(state.selectedGroup(), QStringLiteral("All"));
        QCOMPARE(state.shownIndexes(), QList<int>({0, 1, 2, 3, 4}));
        QVERIFY(state.selectGroup("Work"));
        // Selecting the group that is already selected reports false: nothing changed.
        QVERIFY(!state.selectGroup("Work"));
        QCOMPARE(ids(state.shownRules()), QStringList({"a", "d"}));
        QCOMPARE(state.exportLabel(), QStringLiteral("Work"));
        // No rule in any group: no bar, so no whole-group actions.
        RegexRuleListState plain({rule("a", "x"), rule("b", "y", "", QString())});
        QCOMPARE(plain.groups(), QStringList({"All"}));
        QVERIFY(!plain.showsGroupBar());
        T::setChinese(true);
        // The label is stored in the group list as text, so a language change needs this call. The
        // selected "All" is then no longer in the list, and the selection falls back to the new
        // label.
        plain.updateGroups();
        QCOMPARE(plain.groups(), QStringList({"全部"}));
        QCOMPARE(plain.selectedGroup(), QStringLiteral("全部"));
    }

    void deletingTheLastRuleOfTheGroupFallsBackToAll()
    {
        RegexRuleListState state(grouped());
        state.selectGroup("Fun");
        // "Fun" holds a single rule, "c" at position 2, so deleting it removes the group as well.
        QCOMPARE(state.shownIndexes(), QList<int>({2}));
        // A tile in the filtered view is mapped back to its position in the full list before the
        // list is changed.
        const int position = state.tilePosition(state.shownIndexes().first());
        const QList<RegexScript> next = state.withoutRule(position);
        // The state's own list is untouched until the host hands the new one back.
        QCOMPARE(state.rules().size(), 5);
        QCOMPARE(ids(next), QStringList({"a", "b", "d", "e"}));
        // Here the groups are rebuilt. "Fun" is gone from them, so the selection moves to the
        // label and the remaining four rules are shown.
        state.setRules(next);
        QCOMPARE(state.groups(), QStringList({"Work", "All"}));
        QCOMPARE(state.selectedGroup(), QStringLiteral("All"));
        QCOMPARE(state.shownIndexes().size(), 4);
        // A selection that rules still carry survives a list change.
        state.selectGroup("Work");
        // Removes "a". Rule "d" still carries "Work", so that selection stays.
        state.setRules(state.withoutRule(0));
        QCOMPARE(state.selectedGroup(), QStringLiteral("Work"));
        QCOMPARE(ids(state.shownRules()), QStringList({"d"}));
    }

    // Selection works by text, so a group with the same name as the label cannot be told from it.
    // The name appears once in the list, stands last and selects everything.
    void groupNamedLikeTheAllLabelShowsEverything()
    {
        RegexRuleListState state({rule("a", "x", "", QStringLiteral("All")), rule("b", "y"),
                                  rule("c", "z", "", QStringLiteral("Work"))});
        QCOMPARE(state.groups(), QStringList({"Work", "All"}));
        state.selectGroup("Work");
        state.selectGroup("All");
        QVERIFY(state.isAllSelected());
        QCOMPARE(state.shownIndexes(), QList<int>({0, 1, 2}));
        // Under the label the export uses this fixed text and not the displayed name.
        QCOMPARE(state.exportLabel(), QStringLiteral("all_groups"));
        // Under Chinese the same rule's group is an ordinary group.
        T::setChinese(true);
        state.updateGroups();
        QCOMPARE(state.groups(), QStringList({"All", "Work", "全部"}));
        state.selectGroup("All");
        // Now only rule "a" is shown, because the label has become a different text and "All" is a
        // real group again.
        QCOMPARE(state.shownIndexes(), QList<int>({0}));
    }

    // tilePosition() finds a rule by equality, not by the tile's index. The twins at 1 and 3 are
    // equal in every field, so both tiles lead to position 1, and switching, deleting or editing
    // through either acts on the first.
    void equalRulesActOnTheFirst()
    {
        const RegexScript twin = rule("t", "x", "y", QStringLiteral("G"));
        RegexRuleListState state({rule("a", "q"), twin, rule("b", "r"), twin});
        QCOMPARE(state.tilePosition(1), 1);
        QCOMPARE(state.tilePosition(3), 1);
        // The second tile's switch changes the first twin.
        QCOMPARE(switches(state.withRuleEnabled(state.tilePosition(3), false)),
                 QList<bool>({true, false, true, true}));
        // Deleting the second tile removes the first twin.
        const QList<RegexScript> deleted = state.withoutRule(state.tilePosition(3));
        // The later twin survives and now stands last.
        QCOMPARE(ids(deleted), QStringList({"a", "b", "t"}));
        // Editing the second tile replaces the first twin.
        RegexScript edited = twin;
        edited.findRegex = QStringLiteral("changed");
        // With a position the saved rule replaces the one there; with nullopt, as below, it is
        // appended.
        const QList<RegexScript> saved = state.withSavedRule(edited, state.tilePosition(3));
        QCOMPARE(saved.at(1).findRegex, QStringLiteral("changed"));
        QCOMPARE(saved.at(3).findRegex, QStringLiteral("x"));
        // A new rule goes to the end.
        QCOMPARE(ids(state.withSavedRule(rule("n", "s"), std::nullopt)).last(),
                 QStringLiteral("n"));
    }

    // The expected switches belong to the rules a to e of grouped(), in list order. "Work" covers
    // positions 0 and 3, "Fun" position 2.
    void enableAndDisableAll_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QList<bool>>("after");
        QTest::newRow("disable Work")
            << "Work" << false << QList<bool>({false, true, true, false, true});
        // The label also reaches "b" and "e", which are in no group.
        QTest::newRow("disable All")
            << "All" << false << QList<bool>({false, false, false, false, false});
        QTest::newRow("enable Fun")
            << "Fun" << true << QList<bool>({false, false, true, false, false});
    }
    void enableAndDisableAll()
    {
        QFETCH(QString, group);
        QFETCH(bool, enabled);
        QFETCH(QList<bool>, after);
        QList<RegexScript> start = grouped();
        // rule() creates enabled rules, so a test of enabling has to start from a list that is
        // switched off; otherwise it would pass without any change.
        if (enabled) {
            for (RegexScript &r : start)
                r.enabled = false;
        }
        RegexRuleListState state(start);
        state.selectGroup(group);
        const QList<RegexScript> next = state.withGroupEnabled(enabled);
        QCOMPARE(switches(next), after);
        // Only the switch changes, and the order stays.
        QCOMPARE(ids(next), ids(start));
    }

    // An empty error means that the rule must be accepted. Other errors are compared as a prefix,
    // and one that ends in a blank must be followed by a reason.
    void dialogChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("minDepth");
        QTest::addColumn<QString>("maxDepth");
        QTest::addColumn<QString>("error");
        // Equal depths are allowed; only a minimum above the maximum is refused, as the next row
        // shows with 4 and 3.
        QTest::newRow("min 3 max 3") << "n"
                                     << "a"
                                     << "3"
                                     << "3"
                                     << "";
        QTest::newRow("min 4 max 3") << "n"
                                     << "a"
                                     << "4"
                                     << "3"
                                     << "Minimum depth cannot be greater than maximum depth";
        QTest::newRow("min -1") << "n"
                                << "a"
                                << "-1"
                                << ""
                                << "Minimum depth must be a non-negative integer";
        // An empty field means no limit and is not the same as 0, which is a valid depth.
        QTest::newRow("empty min, max 0") << "n"
                                          << "a"
                                          << ""
                                          << "0"
                                          << "";
        // Depths are trimmed: blanks alone mean no limit, and " 7 " is read as 7.
        QTest::newRow("blank min, max with blanks") << "n"
                                                    << "a"
                                                    << "  "
                                                    << " 7 "
                                                    << "";
        QTest::newRow("max not a number") << "n"
                                          << "a"
                                          << "1"
                                          << "x"
                                          << "Maximum depth must be a non-negative integer";
        // A fraction is refused and not cut down to 1.
        QTest::newRow("max with fraction") << "n"
                                           << "a"
                                           << ""
                                           << "1.5"
                                           << "Maximum depth must be a non-negative integer";
        QTest::newRow("empty name") << "  "
                                    << "a"
                                    << ""
                                    << ""
                                    << "Rule name and find pattern cannot be empty";
        // The pattern is trimmed before the check, so blanks alone count as an empty pattern.
        QTest::newRow("blank pattern") << "n"
                                       << "   "
                                       << ""
                                       << ""
                                       << "Rule name and find pattern cannot be empty";
        // Two fields are wrong here, the unclosed group and the depth -1; the pattern is reported
        // first.
        QTest::newRow("pattern checked before depths") << "n"
                                                       << "(a"
                                                       << "-1"
                                                       << ""
                                                       << "Regex format error: ";
    }
    void dialogChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, pattern);
        QFETCH(QString, minDepth);
        QFETCH(QString, maxDepth);
        QFETCH(QString, error);
        RegexRuleForm form;
        form.name = name;
        form.pattern = pattern;
        form.minDepth = minDepth;
        form.maxDepth = maxDepth;
        // An empty id stands for a new rule. savedRuleFields() checks what becomes of the id.
        const RegexRuleCheck check = RegexRuleListState::checkRule(form, QString());
        if (error.isEmpty()) {
            QVERIFY2(check.rule.has_value(), qPrintable(check.error));
            QCOMPARE(check.rule->minDepth.has_value(), !minDepth.trimmed().isEmpty());
            // This works because the accepted rows all give a maximum. For an empty one
            // toLongLong() yields 0 while the rule holds no value, so a new accepted row without a
            // maximum would fail here.
            QCOMPARE(check.rule->maxDepth, std::optional<qint64>(maxDepth.trimmed().toLongLong()));
        } else {
            QVERIFY(!check.rule);
            QVERIFY2(check.error.startsWith(error), qPrintable(check.error));
            // The compiler's own description follows the prefix.
            if (error.endsWith(u' '))
                QVERIFY(check.error.size() > error.size());
        }
    }

    // Name, pattern and group are trimmed. The replacement keeps its blanks, because they are part
    // of the text that gets inserted.
    void savedRuleFields()
    {
        RegexRuleForm form;
        form.name = QStringLiteral("  Name  ");
        form.pattern = QStringLiteral("  \\d+ ");
        form.replacement = QStringLiteral("  [$0]  ");
        form.group = QStringLiteral("  G  ");
        form.placement = RegexPlacement::beforeToDatabase;
        form.enabled = false;
        // An id that is passed in marks an edit and is kept, so the rule stays the same one.
        const RegexRuleCheck edited =
            RegexRuleListState::checkRule(form, QStringLiteral("keep-id"));
        QVERIFY(edited.rule);
        QCOMPARE(edited.rule->id, QStringLiteral("keep-id"));
        QCOMPARE(edited.rule->scriptName, QStringLiteral("Name"));
        QCOMPARE(edited.rule->findRegex, QStringLiteral("\\d+"));
        QCOMPARE(edited.rule->replaceString, QStringLiteral("  [$0]  "));
        QCOMPARE(edited.rule->group, std::optional<QString>(QStringLiteral("G")));
        QCOMPARE(edited.rule->placement, RegexPlacement(RegexPlacement::beforeToDatabase));
        QVERIFY(!edited.rule->enabled);
        QVERIFY(!edited.rule->minDepth && !edited.rule->maxDepth);
        // A new rule gets a UUID; a blank group is no group.
        form.group = QStringLiteral("   ");
        const RegexRuleCheck added = RegexRuleListState::checkRule(form, QString());
        // A UUID without braces has 36 characters: 32 hexadecimal digits and four hyphens. With
        // braces it would be 38.
        QCOMPARE(added.rule->id.size(), 36);
        QVERIFY(!added.rule->group);
        // The form of a saved rule gives the same rule back.
        const RegexRuleCheck again =
            RegexRuleListState::checkRule(RegexRuleForm::from(*edited.rule), edited.rule->id);
        // Opening a rule in the dialog and saving it unchanged must not alter a field, including
        // the outer blanks of the replacement and the missing depths.
        QCOMPARE(*again.rule, *edited.rule);
    }

    // The output is compared exactly, the message only as a prefix, since an error goes on with a
    // reason.
    void testPanel_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        using K = RegexTestOutcome::Kind;
        // The blanks around the pattern are trimmed, and $0 stands for the whole match: 1 becomes
        // [1] and 22 becomes [22].
        QTest::newRow("groups expanded") << " \\d+ "
                                         << "[$0]"
                                         << "a1b22" << int(K::Replaced) << "a[1]b[22]"
                                         << "Regex replacement test successful";
        QTest::newRow("no match") << "x"
                                  << "y"
                                  << "abc" << int(K::NoMatch) << "abc"
                                  << "Regex pattern didn't match anything";
        // The pattern does match here, but the text comes out the same as it went in, and that is
        // reported as no match.
        QTest::newRow("replaced by itself") << "b"
                                            << "b"
                                            << "abc" << int(K::NoMatch) << "abc"
                                            << "Regex pattern didn't match anything";
        // The anchors work at each line and the dot also matches a line break, so "b", the break
        // and "c" are replaced together by a single X.
        QTest::newRow("multi-line and dot-all") << "^b.c$"
                                                << "X"
                                                << "a\nb\nc\nd" << int(K::Replaced) << "a\nX\nd"
                                                << "Regex replacement test successful";
        // The input is not trimmed, unlike the pattern. Two blanks are a real text and give two
        // underscores.
        QTest::newRow("blanks are text") << "\\s"
                                         << "_"
                                         << "  " << int(K::Replaced) << "__"
                                         << "Regex replacement test successful";
        QTest::newRow("no pattern") << "  "
                                    << ""
                                    << "abc" << int(K::MissingPattern) << ""
                                    << "Please enter a regex pattern first";
        QTest::newRow("no input") << "a"
                                  << ""
                                  << "" << int(K::MissingInput) << ""
                                  << "Please enter test text";
        QTest::newRow("bad pattern") << "(a"
                                     << ""
                                     << "abc" << int(K::Failed) << ""
                                     << "Regex error: ";
        // The nested repetition can split forty letters in a huge number of ways before the "!"
        // rules them all out. The engine must give up, and that has to show as an error, neither
        // as a hang nor as "no match".
        QTest::newRow("runaway pattern") << "(a+)+$"
                                         << "" << QString(40, u'a') + u'!' << int(K::Failed) << ""
                                         << "Regex error: ";
    }
    void testPanel()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(QString, output);
        QFETCH(QString, message);
        const RegexTestOutcome outcome = RegexRuleListState::testRegex(pattern, replacement, input);
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(outcome.output, output);
        QVERIFY2(outcome.message.startsWith(message), qPrintable(outcome.message));
        // A pattern that matches nothing is a normal result; missing fields and failures are the
        // errors.
        QCOMPARE(outcome.isError(), kind != int(RegexTestOutcome::Kind::NoMatch) &&
                                        kind != int(RegexTestOutcome::Kind::Replaced));
    }

    // The document takes its rules from the current selection. Under the label "group" is null and
    // both rules are written; after selecting "Work" it holds that name and one rule.
    void exportDocument()
    {
        RegexScript full = rule("r1", "a", "b", QStringLiteral("Work"));
        full.placement = RegexPlacement::beforeToDatabase;
        full.minDepth = 2;
        RegexRuleListState state({full, rule("r2", "c")});
        const Record all = state.exportDocument(QStringLiteral("2024-05-06T07:08:09.123"));
        // The comparison is on text, so it also fixes the order of the keys and that missing
        // groups and depths are written as null instead of being left out.
        QCOMPARE(
            toQ(all.dump()),
            QStringLiteral(
                "{\"group\":null,\"rules\":[{\"id\":\"r1\",\"scriptName\":\"rule r1\","
                "\"findRegex\":\"a\",\"replaceString\":\"b\",\"placement\":\"beforeToDatabase\","
                "\"enabled\":true,\"group\":\"Work\",\"minDepth\":2,\"maxDepth\":null},"
                "{\"id\":\"r2\",\"scriptName\":\"rule "
                "r2\",\"findRegex\":\"c\",\"replaceString\":\"\","
                "\"placement\":\"beforeToApi\",\"enabled\":true,\"group\":null,\"minDepth\":null,"
                "\"maxDepth\":null}],\"exportTime\":\"2024-05-06T07:08:09.123\"}"));
        state.selectGroup("Work");
        const Record work = state.exportDocument(QString());
        QCOMPARE(work["group"], Record("Work"));
        QCOMPARE(work["rules"].size(), std::size_t(1));
    }

    // The name is "regex_rules_", the cleaned label, an underscore and the time in milliseconds.
    // Only the label is changed by the cleaning.
    void exportFileName_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::newRow("all groups") << "all_groups"
                                    << "regex_rules_all_groups_1700000000123.json";
        QTest::newRow("plain group") << "Work"
                                     << "regex_rules_Work_1700000000123.json";
        QTest::newRow("Chinese group") << "工作"
                                       << "regex_rules_工作_1700000000123.json";
        // Slashes become underscores while the dots stay, so no part of the name is left that
        // could lead to another folder.
        QTest::newRow("climbing group") << "../../x"
                                        << "regex_rules_.._.._x_1700000000123.json";
        // A label of nothing but slashes is replaced as a whole and does not become a row of
        // underscores.
        QTest::newRow("slashes only") << "//"
                                      << "regex_rules_unnamed_file_1700000000123.json";
    }
    void exportFileName()
    {
        QFETCH(QString, label);
        QFETCH(QString, name);
        QCOMPARE(RegexRuleListState::exportFileName(label, 1700000000123), name);
    }

    // Uses a group name that looks like a path, and follows it through the file name, the written
    // file and the reading back.
    void exportFileStaysInItsFolderAndReadsBack()
    {
        QTemporaryDir dir;
        // The export time is taken from this clock; fixing it makes the text in the file
        // predictable down to the millisecond.
        Clock::setFixed(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123)));
        RegexScript r = rule("r1", "a+", "[$0]", QStringLiteral("../../x"));
        r.placement = RegexPlacement::beforeToDatabase;
        r.enabled = false;
        // 0 is a real limit and has to come back as 0, not as a missing depth.
        r.minDepth = 0;
        r.maxDepth = 3;
        RegexRuleListState state({r, rule("r2", "b")});
        state.selectGroup("../../x");
        // The lambda holds its own copy of the state and of the folder path, so the worker shares
        // neither with the test thread.
        const QString path =
            test::wait(worker::run([state, folder = dir.path()] { return state.writeExportFile(folder); }));
        QVERIFY(PathUtils::isInside(dir.path(), path));
        // The check above would also accept a subfolder; the file must lie directly in the chosen
        // folder.
        QCOMPARE(QFileInfo(path).dir().absolutePath(), QDir(dir.path()).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // Two-space indentation, and the group inside the file as the user wrote it.
        QVERIFY(
            text.startsWith("{\n  \"group\": \"../../x\",\n  \"rules\": [\n    {\n      \"id\""));
        QVERIFY(text.contains("\"exportTime\": \"2024-05-06T07:08:09.123\""));
        // The current list is empty here, so no rule can count as a duplicate.
        const RegexImportReading back = RegexRuleListState::readImport(QString::fromUtf8(text), {});
        QCOMPARE(back.outcome, Outcome::Ready);
        // Only the selected group was exported, so "r2" is missing, and the rule that comes back
        // equals the original in each field.
        QCOMPARE(back.fresh, QList<RegexScript>({r}));
    }

    // An imported rule is a duplicate if a current rule has the same id, or the same pattern
    // together with the same replacement. The message is compared as a prefix, and one that ends
    // in a blank must be followed by a reason.
    void import_data()
    {
        QTest::addColumn<QList<RegexScript>>("current");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("fresh");
        QTest::addColumn<QStringList>("duplicates");
        const QList<RegexScript> none;
        QTest::newRow("into an empty list")
            << none << fileText({exported("x1", "a", "b"), exported("x2", "c", "d")})
            << int(Outcome::Ready) << "" << QStringList({"x1", "x2"}) << QStringList();
        QTest::newRow("same id is a duplicate")
            << QList<RegexScript>({rule("x1", "other")}) << fileText({exported("x1", "a", "b")})
            << int(Outcome::Ready) << "" << QStringList() << QStringList({"x1"});
        // The duplicate is listed under the id from the file, "new", not under the id of the rule
        // it repeats.
        QTest::newRow("other id, same find and replace")
            << QList<RegexScript>({rule("old", "a", "b")}) << fileText({exported("new", "a", "b")})
            << int(Outcome::Ready) << "" << QStringList() << QStringList({"new"});
        // The pattern alone is not enough: with "c" instead of "b" as the replacement the rule is
        // fresh.
        QTest::newRow("same find, other replace")
            << QList<RegexScript>({rule("old", "a", "b")}) << fileText({exported("new", "a", "c")})
            << int(Outcome::Ready) << "" << QStringList({"new"}) << QStringList();
        // Duplicates are looked for in the current list and not inside the file, so both rules
        // pass as fresh under the same id.
        QTest::newRow("one id twice in a file")
            << none << fileText({exported("x1", "a", "b"), exported("x1", "c", "d")})
            << int(Outcome::Ready) << "" << QStringList({"x1", "x1"}) << QStringList();
        // An element with a wrong type is dropped on its own, and the rest of the file is still
        // imported. The rule list of a config behaves differently: there one bad element refuses
        // the whole text.
        QTest::newRow("numeric id skipped")
            << none << fileText({Record{{"id", 7}, {"findRegex", "a"}}, exported("x2", "c", "d")})
            << int(Outcome::Ready) << "" << QStringList({"x2"}) << QStringList();
        // Each element has one wrong type: a numeric id, a text instead of an object, a text as
        // the switch, a floating-point depth, a numeric group and a boolean pattern. Even 2.0 is
        // refused, although its value is whole. With nothing left the outcome is NothingValid.
        QTest::newRow("every element skipped")
            << none
            << fileText({Record{{"id", 7}}, Record("text"), Record{{"enabled", "true"}},
                         Record{{"minDepth", 2.0}}, Record{{"group", 1}},
                         Record{{"findRegex", false}}})
            << int(Outcome::NothingValid) << "No valid regex rules to import" << QStringList()
            << QStringList();
        // The top level must be an object. A list there fails like text that cannot be parsed, not
        // like an object without usable rules.
        QTest::newRow("top-level array") << none << "[{\"id\":\"x\"}]" << int(Outcome::Failed)
                                         << "Import failed: " << QStringList() << QStringList();
        QTest::newRow("malformed") << none << "{\"rules\": [" << int(Outcome::Failed)
                                   << "Import failed: " << QStringList() << QStringList();
        QTest::newRow("empty text") << none << "" << int(Outcome::Failed)
                                    << "Import failed: " << QStringList() << QStringList();
        // This is readable JSON of the wrong shape and has its own outcome. Its message writes
        // "Failed" with a capital letter, unlike the prefix of the rows above.
        QTest::newRow("no rules key")
            << none << "{\"group\":null}" << int(Outcome::FormatError)
            << "Import Failed: JSON format error" << QStringList() << QStringList();
        QTest::newRow("rules not a list")
            << none << "{\"rules\":{}}" << int(Outcome::FormatError)
            << "Import Failed: JSON format error" << QStringList() << QStringList();
    }
    void import()
    {
        QFETCH(QList<RegexScript>, current);
        QFETCH(QString, text);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        QFETCH(QStringList, fresh);
        QFETCH(QStringList, duplicates);
        const RegexImportReading reading = RegexRuleListState::readImport(text, current);
        QCOMPARE(int(reading.outcome), outcome);
        // An empty expectation is checked exactly, because every text starts with the empty prefix
        // and startsWith() would prove nothing.
        if (message.isEmpty())
            QVERIFY(reading.message.isEmpty());
        else
            QVERIFY2(reading.message.startsWith(message), qPrintable(reading.message));
        // A reason follows the prefix.
        if (message.endsWith(u' '))
            QVERIFY(reading.message.size() > message.size());
        QCOMPARE(ids(reading.fresh), fresh);
        QCOMPARE(ids(reading.duplicates), duplicates);
    }

    // Reads three rules from one text: a complete one, one in the form used by configs, and one
    // with nothing but a pattern.
    void importedFieldsAndDefaults()
    {
        Record configForm{{"id", "c1"},           {"scriptName", "s"},    {"findRegex", "a"},
                          {"replaceString", "b"}, {"placement", "to_db"}, {"minDepth", nullptr}};
        Record bare{{"findRegex", "z"}};
        const RegexImportReading reading = RegexRuleListState::readImport(
            fileText({exported("x1", "a", "b"), configForm, bare}), {});
        // None of the three is skipped. An unknown placement text, an explicit null and missing
        // fields are accepted; it is wrong types that drop an element.
        QCOMPARE(reading.fresh.size(), 3);
        const RegexScript &full = reading.fresh.at(0);
        QCOMPARE(full.scriptName, QStringLiteral("n-x1"));
        QCOMPARE(full.placement, RegexPlacement(RegexPlacement::beforeToDatabase));
        QVERIFY(!full.enabled);
        QCOMPARE(full.group, std::optional<QString>(QStringLiteral("g")));
        QCOMPARE(full.minDepth, std::optional<qint64>(1));
        QCOMPARE(full.maxDepth, std::optional<qint64>(4));
        // The configs' stored placement text is not an enum name.
        QCOMPARE(reading.fresh.at(1).placement, RegexPlacement(RegexPlacement::beforeToApi));
        // Missing texts are empty, a missing id is a new UUID, a missing switch is on; no
        // pattern is checked.
        const RegexScript &b = reading.fresh.at(2);
        // The size of a UUID without braces, as for a new rule in savedRuleFields().
        QCOMPARE(b.id.size(), 36);
        QVERIFY(b.scriptName.isEmpty() && b.replaceString.isEmpty());
        QVERIFY(b.enabled);
        QVERIFY(!b.group && !b.minDepth && !b.maxDepth);
        // checkRule() would refuse this unclosed group, but the import takes the pattern as it is.
        const RegexImportReading invalid =
            RegexRuleListState::readImport(fileText({Record{{"findRegex", "(a"}}}), {});
        QCOMPARE(invalid.fresh.first().findRegex, QStringLiteral("(a"));
    }

    // Exports four rules, then reads the text against two lists, first the same one and then one
    // that shares a single rule with it under another id.
    void sameExportTwice()
    {
        const QList<RegexScript> start = {rule("keep", "k"), rule("a", "x", "1"),
                                          rule("b", "y", "2"), rule("tail", "t")};
        RegexRuleListState source(start);
        const QString text = json::dumpPretty(source.exportDocument(QStringLiteral("t")));
        // Into a list that already holds them: every rule is a duplicate.
        const RegexImportReading reading = RegexRuleListState::readImport(text, start);
        // The outcome is Ready although nothing is fresh, because the duplicates can still be
        // chosen to overwrite.
        QCOMPARE(reading.outcome, Outcome::Ready);
        QVERIFY(reading.fresh.isEmpty());
        QCOMPARE(reading.duplicates.size(), 4);
        // Cancel in the duplicate dialog: nothing left to import, the import ends.
        QCOMPARE(reading.importCount(false), 0);
        QCOMPARE(RegexRuleListState::mergeImport(start, reading, false), start);
        // Overwrite: the old ones go, the imported ones come at the end in file order.
        QCOMPARE(reading.importCount(true), 4);
        // All four old rules are removed and all four imported ones appended, so the order of the
        // ids looks unchanged.
        QCOMPARE(ids(RegexRuleListState::mergeImport(start, reading, true)),
                 QStringList({"keep", "a", "b", "tail"}));
        // A rule found again under another id replaces the old one and keeps the imported id.
        const QList<RegexScript> renamed = {rule("old-a", "x", "1"), rule("other", "q")};
        const RegexImportReading again = RegexRuleListState::readImport(text, renamed);
        QCOMPARE(ids(again.duplicates), QStringList({"a"}));
        // "old-a" is removed and "other" stays. Then the fresh rules follow, and the duplicates
        // come last. That is why "a" stands at the end, although it is second in the file.
        QCOMPARE(ids(RegexRuleListState::mergeImport(renamed, again, true)),
                 QStringList({"other", "keep", "b", "tail", "a"}));
        // Without overwriting, "old-a" keeps its place, the imported "a" is dropped and just the
        // three fresh rules are appended.
        QCOMPARE(ids(RegexRuleListState::mergeImport(renamed, again, false)),
                 QStringList({"old-a", "other", "keep", "b", "tail"}));
    }

    // Rules nested deeper than any record may nest are refused like any text that is not JSON.
    void importNestingDepth_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        // The outer object is itself one level, so depth - 1 nested arrays make a text of exactly
        // the given depth. The nesting sits under "pad", outside the rules, which shows that the
        // limit holds for the whole text.
        const auto file = [](int depth) -> QByteArray {
            return "{\"pad\":" + test::nestedArrays(depth - 1) + ",\"rules\":[]}";
        };
        QTest::newRow("at the limit") << file(json::kMaxDepth) << true;
        QTest::newRow("one deeper") << file(json::kMaxDepth + 1) << false;
        // Far beyond the limit: the text must be refused in the ordinary way, however deep it
        // goes.
        QTest::newRow("20000 deep") << file(20000) << false;
    }
    void importNestingDepth()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        const RegexImportReading reading = RegexRuleListState::parseImport(QString::fromUtf8(text));
        // Serves as the reference: a text that is too deep must have the same outcome as one that
        // breaks off.
        const RegexImportReading malformed = RegexRuleListState::parseImport(QStringLiteral("{\"rules\":["));
        if (read) {
            // The list of rules in the text is empty, and parseImport() still answers Ready.
            QCOMPARE(reading.outcome, Outcome::Ready);
            return;
        }
        QCOMPARE(reading.outcome, malformed.outcome);
        QVERIFY2(reading.message.startsWith(
                     QStringLiteral("Import failed: The content is not valid JSON")),
                 qPrintable(reading.message));
    }

    // Compares a file over the size cap with a small one that has the same content at its start,
    // and with a path that does not exist.
    void importFileCap()
    {
        QTemporaryDir dir;
        QFile big(dir.filePath("big.json"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        const QByteArray head = fileText({exported("x1", "a", "b")}).toUtf8();
        // Drops the closing brace so that a "pad" field can be added before the object is closed
        // again. The big file stays valid JSON, which leaves its size as the reason for the
        // refusal.
        big.write(head.left(head.size() - 1));
        big.write(",\"pad\":\"");
        // The padding alone fills the cap, so the file as a whole is larger by the rule and the
        // quotes around it.
        big.write(QByteArray(RegexRuleListState::maxImportBytes, 'p'));
        big.write("\"}");
        // Closing writes out what is still buffered; the reading opens the file anew by its path
        // and would otherwise see less.
        big.close();
        const RegexImportReading refused = importOnWorker(big.fileName());
        QCOMPARE(refused.outcome, Outcome::Failed);
        QVERIFY(refused.message.startsWith("Import failed: "));
        // The rule at the start of the file must not slip through, so a file that is too big is
        // not read in part.
        QVERIFY(refused.fresh.isEmpty());
        // A file within the cap is read; a missing one fails with the system's reason.
        QFile small(dir.filePath("small.json"));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write(head);
        small.close();
        QCOMPARE(importOnWorker(small.fileName()).fresh.size(), 1);
        const RegexImportReading missing =
            importOnWorker(dir.filePath("none.json"));
        QCOMPARE(missing.outcome, Outcome::Failed);
        // The system's reason differs between platforms, so the test only asks for something after
        // the prefix.
        QVERIFY(missing.message.size() > QStringLiteral("Import failed: ").size());
    }

    // Checks the Chinese wording of the import texts and of the dialog's first error. The
    // functions are static and pick the language at the time of the call.
    void chineseTexts()
    {
        T::setChinese(true);
        // An empty object has no "rules" key, which leads to the format error.
        QCOMPARE(RegexRuleListState::readImport(QStringLiteral("{}"), {}).message,
                 QStringLiteral("导入失败: JSON格式错误"));
        QCOMPARE(RegexRuleListState::duplicateCountText(3), QStringLiteral("发现 3 个重复规则"));
        QCOMPARE(RegexRuleListState::importQuestionText(2),
                 QStringLiteral("将导入 2 条正则规则，是否继续？"));
        QCOMPARE(RegexRuleListState::importedText(2), QStringLiteral("成功导入 2 条正则规则"));
        // The form is left blank, so checkRule() stops at its first check, the missing name and
        // pattern.
        RegexRuleForm form;
        QCOMPARE(RegexRuleListState::checkRule(form, QString()).error,
                 QStringLiteral("规则名称和查找表达式不能为空"));
    }
};

VANTI_REGISTER_TEST(TestRegexRuleList)
#include "tst_regexrulelist.moc"
