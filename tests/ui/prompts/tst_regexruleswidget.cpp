// The regex rules editor driven as a user would: its sections, the group bar and tiles, the
// order of the host's callbacks, the rule dialog and its test panel, export and import through
// the file picker, the clipboard and the share facility, the questions and the lifetime guard.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ShareFacility.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/RegexRulesDriver.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/FilePicker.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/RegexRuleDialog.h"
#include "ui/prompts/RegexRulesWidget.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vanti;
using namespace vanti::ui;
using Part = RegexRuleTileList::Part;

namespace regexwidgettest {

// Records what the editor hands its host, and the state of things at each auto-save.
struct Host
{
    // One entry for each change callback, holding the whole list handed over and not just the rule
    // that changed.
    QList<QList<RegexScript>> changes;
    // The callbacks in the order they came. An auto-save entry also carries the toast shown at
    // that moment, so one comparison proves the order of change, toast and save.
    QStringList events;
    QList<bool> switchChanges;
    QWidget *watchedDialog = nullptr;

    // The callbacks capture this Host, so it has to outlive the editor. The tests declare the Host
    // first, which destroys it last.
    void attach(RegexRulesWidget &editor, bool withAutoSave = true)
    {
        editor.setOnChanged([this](const QList<RegexScript> &rules) {
            changes << rules;
            events << QStringLiteral("changed");
        });
        editor.setOnEnabledChanged([this](bool on) { switchChanges << on; });
        if (withAutoSave) {
            editor.setOnAutoSave([this] {
                // Without a toast the entry is just "autosave:", which is how a test sees that a
                // message came after the save or not at all.
                const auto toast = ToastUtils::currentToast();
                events << QStringLiteral("autosave:") + (toast ? toast->text : QString());
            });
        }
    }
};

// The share facility of the test: records the files and answers what it is told.
class RecordingShare : public ShareFacility
{
public:
    // Holds the files of the latest call only, since each call overwrites the list.
    QList<File> files;
    std::optional<QString> text;
    Status answer = Status::completed;
    // Makes both ways of sharing throw, so falling back from files to text cannot rescue the
    // export.
    bool fail = false;

    // Sharing text never succeeds here: it throws or answers "unavailable". An export reported as
    // done must therefore have gone through shareFiles().
    QCoro::Task<Status> shareText(QString, std::optional<QString>) override
    {
        if (fail)
            throw VantiError(QStringLiteral("no text share either"));
        co_return Status::unavailable;
    }
    QCoro::Task<Status> shareFiles(QList<File> shared, std::optional<QString>,
                                   std::optional<QString> with) override
    {
        // Recorded before the failure is raised, so a test can see what was offered even when
        // sharing fails. The throw happens inside a coroutine and reaches the caller when the task
        // is awaited.
        files = shared;
        text = with;
        if (fail)
            throw VantiError(QStringLiteral("no share here"));
        co_return answer;
    }
};

// Gives a rule that wraps each match: with "$0" as the whole match, "12" becomes "<12>". The name
// is built from the id, and texts such as "Rule b" and the tile key "regex_Rule d_3" are expected
// further down.
RegexScript makeRule(const QString &id, const QString &find,
                     std::optional<QString> group = std::nullopt)
{
    RegexScript r;
    r.id = id;
    r.scriptName = QStringLiteral("Rule ") + id;
    r.findRegex = find;
    r.replaceString = QStringLiteral("<$0>");
    r.group = std::move(group);
    return r;
}

// Many tests rely on these positions: a and d are in "Format", c alone is in "Clean" and starts
// switched off, b has no group. Each call builds equal rules with the same ids, so a fresh call
// can serve as the expected value.
QList<RegexScript> sampleRules()
{
    RegexScript a = makeRule("a", "\\d+", QStringLiteral("Format"));
    a.minDepth = 1;
    RegexScript b = makeRule("b", "foo");
    b.placement = RegexPlacement::beforeToDatabase;
    b.replaceString.clear();
    RegexScript c = makeRule("c", "<think>.*?</think>", QStringLiteral("Clean"));
    c.scriptName = QStringLiteral("Strip thinking");
    c.replaceString.clear();
    c.placement = RegexPlacement::beforeToDatabase;
    c.enabled = false;
    c.maxDepth = 5;
    RegexScript d = makeRule("d", "(\\w+)@(\\w+)", QStringLiteral("Format"));
    // Swaps the two captures: "alice@example" gives "example at alice". The rule dialog's
    // screenshot test depends on it.
    d.replaceString = QStringLiteral("$2 at $1");
    return {a, b, c, d};
}

// The editor with its switch on, showing the rules.
void showEditor(RegexRulesWidget &editor, const QList<RegexScript> &rules = {})
{
    // The body of the editor is hidden while the switch is off, so tiles could not be clicked
    // without this.
    editor.setRegexEnabled(true);
    editor.setRules(rules);
    editor.show();
}

QString toast()
{
    // No toast gives an empty string, so comparing with QString() checks that nothing is shown.
    const auto current = ToastUtils::currentToast();
    return current ? current->text : QString();
}

QStringList tileIds(RegexRulesWidget &editor)
{
    // Reads the rows on display, after the group filter and in their order, and not the editor's
    // full list.
    QStringList ids;
    for (int row = 0; row < editor.tileList()->count(); ++row)
        ids << editor.tileList()->ruleAt(row).id;
    return ids;
}

QPushButton *chip(RegexRulesWidget &editor, const QString &text)
{
    // Finds the chip by its visible text; the result is null when the group bar has no such group.
    for (QPushButton *c : editor.groupSelector()->chips()) {
        if (c->text() == text)
            return c;
    }
    return nullptr;
}

} // namespace regexwidgettest

using namespace regexwidgettest;

// The share facility and the changed PATH are installed once for the whole class, while toasts,
// clipboard, picker hook and recorded files are renewed before every test. Many flows stop at a
// question: such a test starts the import task, answers the dialog by its object name, and only
// then waits for the task.
class TestRegexRulesWidget : public QObject
{
    Q_OBJECT
    QTemporaryDir m_bin;
    // The PATH found at the start, put back at the end because the folder of the replacement
    // opener goes away with this object.
    QByteArray m_path;
    // The test keeps its own reference to the installed object. init() assigns over the object
    // instead of replacing it, so the facility in use stays the one inspected here.
    std::shared_ptr<RecordingShare> m_share = std::make_shared<RecordingShare>();

private Q_SLOTS:
    void initTestCase()
    {
        // A silent xdg-open first on PATH: revealing the export opens no file manager.
        QFile opener(m_bin.filePath("xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nexit 0\n");
        opener.close();
        // Without the execute permission the search along PATH would pass over this file and go on
        // to the system's own opener.
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_path = qgetenv("PATH");
        // The first match on PATH wins, hence the folder goes in front. The old value stays behind
        // it, so other programs are still found.
        qputenv("PATH", m_bin.path().toUtf8() + ':' + m_path);
        ShareFacility::install(m_share);
    }
    void cleanupTestCase()
    {
        qputenv("PATH", m_path);
        ShareFacility::install(nullptr);
        FilePicker::setHookForTests({});
    }
    void init()
    {
        test::resetGlobals();
        test::useLanguage(false);
        ToastUtils::hideCurrentSnackBar();
        // An earlier test's hook may refer to local variables that no longer exist.
        FilePicker::setHookForTests({});
        *m_share = RecordingShare();
        // Two tests expect the message about an empty clipboard and put nothing there themselves.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        // Questions left open by a failed check, and menus opened without a click (an open
        // popup would take the next test's first click).
        for (QWidget *top : QApplication::topLevelWidgets()) {
            // Qt Test calls cleanup() also after a check has returned early, when a test's own
            // closing steps were skipped.
            if ((qobject_cast<QDialog *>(top) || qobject_cast<QMenu *>(top)) && top->isVisible())
                top->close();
        }
    }

    void switchShowsAndHidesTheList()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        // The rules are given while the switch is off. They are kept and appear once it is turned
        // on.
        editor.setRules(sampleRules());
        editor.show();
        QVERIFY(!editor.body()->isVisible());
        editor.enabledSwitch()->click();
        QCOMPARE(host.switchChanges, QList<bool>({true}));
        QVERIFY(editor.body()->isVisible());
        QCOMPARE(editor.tileList()->count(), 4);
        editor.enabledSwitch()->click();
        QVERIFY(!editor.body()->isVisible());
        // The switch hands over no list and leaves the rules as they are.
        QVERIFY(host.changes.isEmpty());
        QCOMPARE(editor.rules(), sampleRules());
        // The host's own setting reports nothing back.
        editor.setRegexEnabled(true);
        // Still the two entries of the two clicks; a third would mean that the setter calls the
        // host back, which could loop with a host that sets the switch from its own state.
        QCOMPARE(host.switchChanges, QList<bool>({true, false}));
        QVERIFY(editor.body()->isVisible());
    }

    void groupsAndTiles()
    {
        RegexRulesWidget editor;
        showEditor(editor, {makeRule("x", "a"), makeRule("y", "b")});
        // No rule in a group: no bar; import stays reachable through "Add Rule".
        QVERIFY(!editor.groupSelector()->isVisible());
        // The two entries are adding and importing. Import is the second one, which
        // importDialogs() relies on.
        QCOMPARE(editor.addRuleMenu()->actions().size(), 2);
        editor.setRules(sampleRules());
        QVERIFY(editor.groupSelector()->isVisible());
        // "All" comes first and the group names follow in order, although "Format" is met before
        // "Clean" in the list.
        QCOMPARE(GroupSelector::sortedEntries(editor.groupSelector()->config().groups),
                 QStringList({"All", "Clean", "Format"}));
        // The key joins the rule's name and its row, so rules of the same name still get different
        // keys.
        QCOMPARE(editor.tileList()->identityKey(3), QStringLiteral("regex_Rule d_3"));
        // Under All a tile shows its group badge; tapping it selects the group.
        QVERIFY(!editor.tileList()->partRect(0, Part::GroupBadge).isEmpty());
        QVERIFY(editor.tileList()->partRect(1, Part::GroupBadge).isEmpty());
        // The badge is a click target of its own inside the tile and does the same as pressing the
        // group's chip.
        test::clickRegexTile(&editor, 0, Part::GroupBadge);
        QCOMPARE(editor.state().selectedGroup(), QStringLiteral("Format"));
        QCOMPARE(tileIds(editor), QStringList({"a", "d"}));
        // With one group selected the badge would say the same on every tile, so its rectangle is
        // empty.
        QVERIFY(editor.tileList()->partRect(0, Part::GroupBadge).isEmpty());
        QVERIFY(chip(editor, "Format")->isChecked());
        QTest::mouseClick(chip(editor, "Clean"), Qt::LeftButton);
        QCOMPARE(tileIds(editor), QStringList({"c"}));
        // A group no rule carries shows the group's empty text.
        editor.selectGroup(QStringLiteral("Nothing here"));
        QVERIFY(editor.emptyBox()->isVisible());
        QCOMPARE(editor.emptyBox()->text(), QStringLiteral("Current group has no regex rules"));
        editor.setRules({});
        // With no rules at all the general text is shown instead of the group's, although the
        // group chosen just before had no rules either.
        QCOMPARE(editor.emptyBox()->text(),
                 QStringLiteral("No regex rules yet, click Add Rule to create"));
        QVERIFY(!editor.tileList()->isVisible());
    }

    void tileSwitchHandsANewList()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        const QList<RegexScript> given = sampleRules();
        showEditor(editor, given);
        test::clickRegexTile(&editor, 2, Part::Switch);
        QCOMPARE(host.changes.size(), 1);
        // Row 2 is rule c, the one that starts switched off, so a click turns it on.
        QVERIFY(host.changes[0][2].enabled);
        // The host gets the new list before it is asked to save; in the other order it would store
        // the old one. The switch shows no toast.
        QCOMPARE(host.events, QStringList({"changed", "autosave:"}));
        // The list given stays as it was; the editor shows the new one.
        QVERIFY(!given[2].enabled);
        QVERIFY(editor.tileList()->ruleAt(2).enabled);
        // Space on the current tile switches it back.
        editor.tileList()->setFocus();
        // No current tile is set here: the click on the switch already made row 2 the current one.
        QTest::keyClick(editor.tileList(), Qt::Key_Space);
        QCOMPARE(host.changes.size(), 2);
        QVERIFY(!host.changes[1][2].enabled);
    }

    void enableAndDisableAllUnderAGroup()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        showEditor(editor, sampleRules());
        editor.selectGroup(QStringLiteral("Format"));
        // Menu entries are picked by their key and not their text, so this does not depend on the
        // language.
        editor.groupSelector()->pickMenuEntry(QStringLiteral("disable"));
        QCOMPARE(host.changes.size(), 1);
        QList<bool> on;
        for (const RegexScript &r : host.changes[0])
            on << r.enabled;
        // Only a and d are in "Format" and get switched off. Rule b stays on, and the false for c
        // is its own starting value.
        QCOMPARE(on, QList<bool>({false, true, false, false}));
        editor.selectGroup(GroupSelector::allLabel());
        editor.groupSelector()->pickMenuEntry(QStringLiteral("enable"));
        // Under "All" the command reaches each rule, including c, which was off from the start.
        for (const RegexScript &r : host.changes[1])
            QVERIFY(r.enabled);
    }

    void deleteAsksFirst()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        showEditor(editor, sampleRules());
        // The "…" button opens Edit and Delete.
        test::clickRegexTile(&editor, 1, Part::More);
        // The click returns with the menu still open, so the menu must not run a blocking loop of
        // its own.
        QVERIFY(editor.tileMenu());
        QCOMPARE(editor.tileMenu()->actions().size(), 2);
        editor.tileMenu()->actions().at(1)->trigger();
        // Triggering an action from code does not close the menu, and an open popup would take the
        // next click.
        editor.tileMenu()->close();
        QWidget *question = test::visibleDialog("confirmDeleteDialog");
        QVERIFY(question);
        QVERIFY(question->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly));
        QStringList texts;
        for (QLabel *label : question->findChildren<QLabel *>())
            texts << label->text();
        // The title label comes first and the message second. The message names the rule, here
        // "Rule b" from row 1.
        QCOMPARE(texts, QStringList({"Confirm Delete", "Are you sure you want to delete Rule b?"}));
        QVERIFY(test::pressDialogButton("confirmDeleteDialog", "cancelButton"));
        QVERIFY(host.changes.isEmpty());
        // The Delete key asks the same; Delete removes the rule, the toast comes before the
        // auto-save.
        editor.tileList()->setCurrentIndex(editor.tileList()->model()->index(1, 0));
        // The Delete key acts on the current tile, so row 1 is made current before the key is
        // sent.
        editor.tileList()->setFocus();
        QTest::keyClick(editor.tileList(), Qt::Key_Delete);
        QVERIFY(test::pressDialogButton("confirmDeleteDialog", "confirmButton"));
        QCOMPARE(host.changes.size(), 1);
        QCOMPARE(host.changes[0].size(), 3);
        // The toast text inside the auto-save entry shows that the message was already up when the
        // save was asked for.
        QCOMPARE(host.events, QStringList({"changed", "autosave:Regex rule deleted"}));
        QCOMPARE(tileIds(editor), QStringList({"a", "c", "d"}));
    }

    void deletingTheLastRuleOfTheGroupShowsAll()
    {
        RegexRulesWidget editor;
        showEditor(editor, sampleRules());
        editor.selectGroup(QStringLiteral("Clean"));
        // Deletes without the question. The 2 is the position in the full list: under "Clean" rule
        // c is the only tile and stands in row 0.
        editor._deleteRegexScript(2);
        // "Clean" has no rule left, so the selection returns to "All" instead of staying on an
        // empty group.
        QCOMPARE(editor.state().selectedGroup(), QStringLiteral("All"));
        QCOMPARE(tileIds(editor), QStringList({"a", "b", "d"}));
    }

    void equalRulesActOnTheFirst()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        // Both copies agree in every field, the id included, so nothing but the position tells
        // them apart.
        const RegexScript twin = makeRule("t", "x");
        showEditor(editor, {twin, makeRule("m", "y"), twin});
        // The tile in row 2 resolves to position 0, the first equal rule, and both the switch and
        // the editing below act on that position.
        QCOMPARE(editor.tileList()->positionAt(2), 0);
        test::clickRegexTile(&editor, 2, Part::Switch);
        QCOMPARE(host.changes.size(), 1);
        QVERIFY(!host.changes[0][0].enabled);
        QVERIFY(host.changes[0][2].enabled);
        // Editing the second twin (a double click) opens and saves the first.
        editor.setRules({twin, makeRule("m", "y"), twin});
        // Item views take mouse events on their viewport, so the double click is sent there and
        // not to the list widget.
        QTest::mouseDClick(editor.tileList()->viewport(), Qt::LeftButton, {},
                           editor.tileList()->partRect(2, Part::Tile).center());
        RegexRuleDialog *dialog = nullptr;
        for (auto *d : editor.findChildren<RegexRuleDialog *>()) {
            // Closed rule dialogs may still be children of the editor, so only a visible one
            // counts as the one just opened.
            if (d->isVisible())
                dialog = d;
        }
        QVERIFY(dialog);
        QVERIFY(!dialog->isNewRule());
        dialog->nameField()->setText(QStringLiteral("Renamed"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QCOMPARE(host.changes.last()[0].scriptName, QStringLiteral("Renamed"));
        QCOMPARE(host.changes.last()[2].scriptName, twin.scriptName);
        QVERIFY(!dialog->isVisible());
    }

    void ruleDialogSavesAndClosesBeforeTheAutoSave()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        showEditor(editor);
        QPointer<RegexRuleDialog> opened;
        // Replaces the auto-save callback set by attach(). It reads the dialog through a QPointer,
        // which turns null if the dialog is deleted; closed or deleted, the entry ends in 0.
        editor.setOnAutoSave([&host, &opened] {
            host.events << QStringLiteral("autosave, dialog open: ") +
                               QString::number(opened && opened->isVisible());
        });
        // A failed check keeps the dialog open with everything typed.
        RegexRuleDialog *failed = test::addRegexRule(&editor, "Bad", "(a", "x");
        // The helper gives back the dialog while it is still open; after a successful save its
        // result is null, as later tests check.
        QVERIFY(failed);
        QVERIFY(toast().startsWith("Regex format error: "));
        QCOMPARE(failed->patternField()->toPlainText(), QStringLiteral("(a"));
        QVERIFY(host.changes.isEmpty());
        // Minimum 4 over maximum 3 breaks the depth rule. The pattern is made valid at the same
        // time, since a bad one would be reported instead.
        failed->minDepthField()->setText(QStringLiteral("4"));
        failed->maxDepthField()->setText(QStringLiteral("3"));
        failed->patternField()->setPlainText(QStringLiteral("  a+  "));
        QTest::mouseClick(failed->saveButton(), Qt::LeftButton);
        QCOMPARE(toast(), QStringLiteral("Minimum depth cannot be greater than maximum depth"));
        // Equal limits are allowed: 3 to 3 passes the check that 4 to 3 failed.
        failed->minDepthField()->setText(QStringLiteral("3"));
        failed->placementBox()->setCurrentIndex(1);
        // Set only now, so that the entry below describes this very dialog at the moment of the
        // save.
        opened = failed;
        QTest::mouseClick(failed->saveButton(), Qt::LeftButton);
        // The 0 means that the dialog had closed before the auto-save ran; the change had been
        // handed over before that.
        QCOMPARE(host.events, QStringList({"changed", "autosave, dialog open: 0"}));
        const RegexScript saved = host.changes.last().last();
        // The blanks around "  a+  " are cut off; left in, they would be part of what the pattern
        // has to match.
        QCOMPARE(saved.findRegex, QStringLiteral("a+"));
        QCOMPARE(saved.minDepth, std::optional<qint64>(3));
        QCOMPARE(saved.maxDepth, std::optional<qint64>(3));
        QCOMPARE(saved.placement, RegexPlacement(RegexPlacement::beforeToDatabase));
        QVERIFY(saved.enabled);
        // A successful save shows no toast of its own.
        QVERIFY(toast().startsWith("Minimum depth"));
        // The back arrow closes the dialog without saving.
        RegexRuleDialog *backed = editor._showRegexScriptDialog(0);
        backed->nameField()->setText(QStringLiteral("Not saved"));
        QTest::mouseClick(backed->titleBar()->backButton(), Qt::LeftButton);
        QVERIFY(!backed->isVisible());
        // Still the one change from the save above, so the name typed before going back never
        // reached the host.
        QCOMPARE(host.changes.size(), 1);
        QVERIFY(editor.isVisible());
    }

    void testPanel_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // Each match is replaced in turn: "1" becomes "[1]" and "22", taken as one match, becomes
        // "[22]", while the letters stay.
        QTest::newRow("groups") << "\\d+"
                                << "[$0]"
                                << "a1b22"
                                << "a[1]b[22]"
                                << "Regex replacement test successful";
        // The "!" at the end keeps the pattern from matching, and the 40 letters can be split into
        // runs in 2^39 ways. A backtracking engine would try them nearly without end, so the panel
        // has to finish with an error.
        QTest::newRow("runaway") << "(a+)+$"
                                 << "" << QString(40, u'a') + u'!' << ""
                                 << "Regex error: ";
    }
    void testPanel()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        // Without a rule the dialog starts as one for a new rule, which is enough because the test
        // panel works on the fields and saves nothing.
        RegexRuleDialog dialog(std::nullopt, {});
        dialog.show();
        // Old output is put in so that the row expecting an empty result proves it was cleared and
        // not just never filled.
        dialog.testOutput()->setPlainText(QStringLiteral("old"));
        dialog.patternField()->setPlainText(pattern);
        dialog.replacementField()->setPlainText(replacement);
        dialog.testInput()->setPlainText(input);
        QSignalSpy finished(&dialog, &RegexRuleDialog::testFinished);
        QTest::mouseClick(dialog.testButton(), Qt::LeftButton);
        // The outcome arrives through a signal and not with the return of the click, so the event
        // loop has to run until it comes.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vanti::test::kWaitMs);
        QCOMPARE(dialog.testOutput()->toPlainText(), output);
        QVERIFY2(toast().startsWith(message), qPrintable(toast()));
        // The button is usable again after an error as well as after a success.
        QVERIFY(dialog.testButton()->isEnabled());
    }

    void exportThenImportRoundTrip()
    {
        RegexRulesWidget source;
        source.setRegexEnabled(true);
        source.setRules(sampleRules());
        source.show();
        test::wait(source._exportCurrentGroup());
        QCOMPARE(toast(), QStringLiteral("Export Success"));
        QCOMPARE(m_share->files.size(), 1);
        const QString path = m_share->files.first().path;
        // The file lies directly in the temporary folder. With no group selected its name says
        // "all_groups", as the share text does.
        QCOMPARE(QFileInfo(path).dir().absolutePath(),
                 QDir(AppPaths::temporaryDir()).absolutePath());
        QVERIFY(QFileInfo(path).fileName().startsWith("regex_rules_all_groups_"));
        QCOMPARE(m_share->text,
                 std::optional<QString>(QStringLiteral("Regex Rules Export - all_groups")));

        // The "Export Success" toast would otherwise still be up and appear in the auto-save entry
        // that is compared below.
        ToastUtils::hideCurrentSnackBar();
        Host host;
        RegexRulesWidget target;
        host.attach(target);
        target.setRegexEnabled(true);
        target.show();
        QStringList asked;
        FilePicker::setHookForTests([&asked, path](const FilePicker::Request &request) {
            asked = request.nameFilters;
            return QStringList{path};
        });
        // The task is kept and not awaited yet: it stops at the confirmation, which only the lines
        // below can answer. Waiting for it here would never end.
        auto importing = target._importFromFile();
        QTRY_VERIFY(test::visibleDialog("confirmImportDialog"));
        QCOMPARE(asked, QStringList({"JSON (*.json)"}));
        QVERIFY(test::pressDialogButton("confirmImportDialog", "confirmButton"));
        test::wait(std::move(importing));
        // Four rules arrive as a single change. The target was empty, so the duplicate question
        // did not come up.
        QCOMPARE(host.changes.size(), 1);
        QCOMPARE(host.changes[0], sampleRules());
        // Unlike deleting, an import saves first and shows its message afterwards, so the entry
        // carries no toast text.
        QCOMPARE(host.events, QStringList({"changed", "autosave:"}));
        QCOMPARE(toast(), QStringLiteral("Successfully imported 4 regex rules"));
        QCOMPARE(target.rules(), sampleRules());
    }

    void exportOfAClimbingGroupStaysInTheTemporaryFolder()
    {
        RegexRulesWidget editor;
        // The group name is a relative path on purpose: used unchanged in the file name, it would
        // lead out of the folder.
        showEditor(editor, {makeRule("a", "x", QStringLiteral("../../x")), makeRule("b", "y")});
        editor.selectGroup(QStringLiteral("../../x"));
        test::wait(editor._exportCurrentGroup());
        QCOMPARE(m_share->files.size(), 1);
        const QString path = m_share->files.first().path;
        QVERIFY(PathUtils::isInside(AppPaths::temporaryDir(), path));
        // Stricter than the check before it: the slashes in the name must not lead into a
        // subfolder either.
        QCOMPARE(QFileInfo(path).dir().absolutePath(),
                 QDir(AppPaths::temporaryDir()).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Only the file name is altered. The group inside the document keeps its exact name, so a
        // later import restores it.
        QVERIFY(file.readAll().contains("\"group\": \"../../x\""));
    }

    void exportOutcomes()
    {
        RegexRulesWidget editor;
        showEditor(editor);
        test::wait(editor._exportCurrentGroup());
        QCOMPARE(toast(), QStringLiteral("No regex rules yet, click Add Rule to create"));
        // An empty list ends with the message before a file is offered for sharing.
        QVERIFY(m_share->files.isEmpty());
        editor.setRules(sampleRules());
        ToastUtils::hideCurrentSnackBar();
        m_share->answer = ShareFacility::Status::dismissed;
        test::wait(editor._exportCurrentGroup());
        QCOMPARE(m_share->files.size(), 1);
        // The user's own dismissal is neither a success nor an error: the file was offered, and no
        // message follows.
        QCOMPARE(toast(), QString());
        m_share->fail = true;
        test::wait(editor._exportCurrentGroup());
        QVERIFY2(toast().startsWith("Export failed: "), qPrintable(toast()));
        // Once the editor has left the screen nothing is shared or shown.
        m_share->fail = false;
        // The earlier exports left a recorded file and an error toast. Both are cleared, so
        // finding nothing afterwards can only come from the last call.
        m_share->files.clear();
        ToastUtils::hideCurrentSnackBar();
        editor.hide();
        test::wait(editor._exportCurrentGroup());
        QVERIFY(m_share->files.isEmpty());
        QCOMPARE(toast(), QString());
    }

    void duplicatesAndTheLifetimeGuard()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        showEditor(editor, sampleRules());
        // The editor's own rules serve as the import, so all four are duplicates and the first
        // question is certain to come.
        const QString text = json::dumpQ(editor.state().exportDocument(QStringLiteral("t")));
        // Cancel in the duplicate question ends the import silently.
        auto first = editor._processImportData(text);
        QTRY_VERIFY(test::visibleDialog("duplicateRulesDialog"));
        QStringList lines;
        for (QLabel *label : test::visibleDialog("duplicateRulesDialog")->findChildren<QLabel *>())
            lines << label->text();
        // Label 0 is the title and label 1 the message.
        QCOMPARE(lines.at(1), QStringLiteral("Found 4 duplicate rules"));
        QVERIFY(test::pressDialogButton("duplicateRulesDialog", "cancelButton"));
        test::wait(std::move(first));
        QVERIFY(host.changes.isEmpty());
        QVERIFY(!test::visibleDialog("confirmImportDialog"));
        QCOMPARE(toast(), QString());
        // The editor leaves the screen while the question is open (its questions go with it);
        // an answer that still arrives changes nothing and shows nothing.
        auto second = editor._processImportData(text);
        QTRY_VERIFY(test::visibleDialog("duplicateRulesDialog"));
        // Watched through a QPointer because hiding the editor may delete its questions; the check
        // after hide() proves that this one still exists to be answered.
        QPointer<QDialog> question =
            qobject_cast<QDialog *>(test::visibleDialog("duplicateRulesDialog"));
        editor.hide();
        QVERIFY(question);
        question->accept();
        test::wait(std::move(second));
        // Searched among the editor's children and not the visible dialogs, so that a follow-up
        // question created but not shown would be noticed too.
        QVERIFY(!editor.findChild<QDialog *>("confirmImportDialog"));
        QVERIFY(host.changes.isEmpty());
        QCOMPARE(toast(), QString());
        // Destroyed with the editor, a question ends the import as a no.
        auto *doomed = new RegexRulesWidget;
        doomed->setRules(sampleRules());
        doomed->show();
        auto third = doomed->_processImportData(text);
        QTRY_VERIFY(test::visibleDialog("duplicateRulesDialog"));
        // The import is suspended at its question when the editor goes. On resuming it must not
        // touch the deleted widget, and the wait below would hang if the task never ended.
        delete doomed;
        test::wait(std::move(third));
        QCOMPARE(toast(), QString());
        // Overwrite: the imported rules replace the old ones at the end of the list.
        editor.show();
        RegexScript renamed = sampleRules().at(0);
        // Only the id differs from the imported rule a, and it is still found as a duplicate, so
        // equal ids are not needed for that.
        renamed.id = QStringLiteral("other-id");
        editor.setRules({makeRule("keep", "k"), renamed});
        auto fourth = editor._processImportData(text);
        QTRY_VERIFY(test::visibleDialog("duplicateRulesDialog"));
        QVERIFY(test::pressDialogButton("duplicateRulesDialog", "confirmButton"));
        QTRY_VERIFY(test::visibleDialog("confirmImportDialog"));
        // The count covers all rules to be taken over: the three new ones and the one that
        // replaces an old rule.
        QCOMPARE(test::visibleDialog("confirmImportDialog")->findChildren<QLabel *>().at(1)->text(),
                 QStringLiteral("Will import 4 regex rules, continue?"));
        QVERIFY(test::pressDialogButton("confirmImportDialog", "confirmButton"));
        test::wait(std::move(fourth));
        // "keep" stays in front, the three rules without a duplicate follow in their order, and
        // the overwriting one comes last. It brings its own id "a", so "other-id" is gone.
        QCOMPARE(tileIds(editor), QStringList({"keep", "b", "c", "d", "a"}));
    }

    void importFailures()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        showEditor(editor);
        test::wait(editor._importFromClipboard());
        QCOMPARE(toast(), QStringLiteral("Clipboard is empty"));
        // A bare array is not the expected document and fails as a whole. The next text has the
        // right outer form with one unusable rule, which gives a message of its own.
        QGuiApplication::clipboard()->setText(QStringLiteral("[{\"id\":\"x\"}]"));
        test::wait(editor._importFromClipboard());
        QVERIFY2(toast().startsWith("Import failed: "), qPrintable(toast()));
        QGuiApplication::clipboard()->setText(QStringLiteral("{\"rules\":[{\"id\":1}]}"));
        test::wait(editor._importFromClipboard());
        QCOMPARE(toast(), QStringLiteral("No valid regex rules to import"));
        // A file over the cap is refused before it is read.
        QTemporaryDir dir;
        QFile big(dir.filePath("big.json"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit, the smallest size that has to be refused.
        big.write(QByteArray(RegexRuleListState::maxImportBytes + 1, ' '));
        big.close();
        FilePicker::setHookForTests(
            [&big](const FilePicker::Request &) { return QStringList{big.fileName()}; });
        test::wait(editor._importFromFile());
        QVERIFY2(toast().startsWith("Import failed: "), qPrintable(toast()));
        // No file chosen: nothing at all.
        ToastUtils::hideCurrentSnackBar();
        // An empty list from the hook is what a cancelled file dialog gives; that is the user's
        // choice and not an error.
        FilePicker::setHookForTests([](const FilePicker::Request &) { return QStringList{}; });
        test::wait(editor._importFromFile());
        QCOMPARE(toast(), QString());
        // None of the attempts above reached the host, so a failed import leaves the stored rules
        // alone.
        QVERIFY(host.changes.isEmpty());
    }

    void importDialogs()
    {
        RegexRulesWidget editor;
        showEditor(editor, sampleRules());
        // From "Add Rule": with Cancel.
        editor.addRuleMenu()->actions().at(1)->trigger();
        // The two ways in open dialogs with different object names and titles, so each can be
        // looked up without mistaking one for the other.
        QWidget *fromAdd = test::visibleDialog("importRulesDialog");
        QVERIFY(fromAdd);
        QCOMPARE(fromAdd->windowTitle(), QStringLiteral("Import Regex Rules"));
        QVERIFY(test::pressDialogButton("importRulesDialog", "cancelButton"));
        // From the group bar: no Cancel; an entry closes it and starts its source.
        editor.groupSelector()->pickMenuEntry(QStringLiteral("import"));
        QWidget *fromBar = test::visibleDialog("importMethodDialog");
        QVERIFY(fromBar);
        QCOMPARE(fromBar->windowTitle(), QStringLiteral("Import Method"));
        QVERIFY(!fromBar->findChild<QPushButton *>("cancelButton"));
        QVERIFY(test::pressDialogButton("importMethodDialog", "importFromClipboard"));
        // The dialog starts the import on its own and gives no task to wait for, so the toast is
        // polled. init() emptied the clipboard, which makes this message the expected end.
        QTRY_COMPARE(toast(), QStringLiteral("Clipboard is empty"));
        QVERIFY(!test::visibleDialog("importMethodDialog"));
    }

    void withoutAutoSave()
    {
        // The role editor's way: it stores from its change callback and gives no auto-save.
        Host host;
        RegexRulesWidget editor;
        host.attach(editor, false);
        showEditor(editor);
        // The null result means that the dialog closed after saving. The blanks around the group
        // are typed on purpose and are gone from the saved rule.
        QVERIFY(!test::addRegexRule(&editor, "Name", "x", "y", "  G  "));
        // A missing auto-save callback is simply left out; the change alone reaches the host.
        QCOMPARE(host.events, QStringList({"changed"}));
        QCOMPARE(host.changes[0][0].group, std::optional<QString>(QStringLiteral("G")));
        // The first rule with a group makes the group bar appear, without the host setting the
        // rules again.
        QVERIFY(editor.groupSelector()->isVisible());
        QCOMPARE(editor.tileList()->count(), 1);
    }

    void unreadableListAsksOnce()
    {
        Host host;
        RegexRulesWidget editor;
        host.attach(editor);
        editor.setRegexEnabled(true);
        // The editor has no rules to show in this state, so the warning is the only sign that
        // something is stored which a save would replace.
        editor.setStoredListUnreadable(true);
        editor.show();
        QVERIFY(editor.unreadableWarning()->isVisible());
        // The rule dialog stays open until the question is answered.
        RegexRuleDialog *dialog = test::addRegexRule(&editor, "One", "x");
        QVERIFY(dialog);
        QVERIFY(test::visibleDialog("replaceUnreadableDialog"));
        QVERIFY(test::pressDialogButton("replaceUnreadableDialog", "cancelButton"));
        // Declining hands nothing to the host, so the unreadable list is not overwritten, and the
        // new rule is not kept in the editor either.
        QVERIFY(host.changes.isEmpty());
        QVERIFY(editor.rules().isEmpty());
        // Still open with what was typed; saving again asks again.
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("One"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QVERIFY(test::pressDialogButton("replaceUnreadableDialog", "confirmButton"));
        QCOMPARE(host.changes.size(), 1);
        // The agreement ends the unreadable state for good: the warning goes, and the second rule
        // below is saved without a question.
        QVERIFY(!editor.unreadableWarning()->isVisible());
        QVERIFY(!test::addRegexRule(&editor, "Two", "y"));
        QVERIFY(!test::visibleDialog("replaceUnreadableDialog"));
        QCOMPARE(host.changes.size(), 2);
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        QWidget frame;
        frame.setObjectName(QStringLiteral("regexFrame"));
        // The selector names the frame by its object name; a plain QWidget rule would also colour
        // the widgets inside it.
        frame.setStyleSheet(QStringLiteral("QWidget#regexFrame { background: %1; }")
                                .arg(ShellTheme::scheme().surface.name()));
        auto *layout = new QVBoxLayout(&frame);
        auto *editor = new RegexRulesWidget(&frame);
        layout->addWidget(editor);
        // The stretch takes the spare height, so the editor keeps its own size at the top of the
        // frame.
        layout->addStretch(1);
        editor->setRegexEnabled(true);
        QList<RegexScript> rules = sampleRules();
        if (chinese) {
            rules[0].scriptName = QStringLiteral("数字加括号");
            rules[2].scriptName = QStringLiteral("去掉思考内容");
            rules[2].group = QStringLiteral("清理");
        }
        editor->setRules(rules);
        frame.resize(640, 560);
        VANTI_VERIFY_PICTURE(&frame, "regex_editor_groups_" + lang, {});
        // The questions and the import source dialog.
        frame.show();
        // The 2 is a tile row. With "All" selected it is rule c, whose name is translated above
        // for the Chinese picture.
        editor->confirmDeleteTile(2);
        VANTI_VERIFY_PICTURE(test::visibleDialog("confirmDeleteDialog"), "regex_confirm_delete_" + lang, {});
        QVERIFY(test::pressDialogButton("confirmDeleteDialog", "cancelButton"));
        editor->_showImportDialog();
        VANTI_VERIFY_PICTURE(test::visibleDialog("importRulesDialog"), "regex_import_source_" + lang, {});
        QVERIFY(test::pressDialogButton("importRulesDialog", "cancelButton"));
        auto importing =
            editor->_processImportData(json::dumpQ(editor->state().exportDocument(QString())));
        QTRY_VERIFY(test::visibleDialog("duplicateRulesDialog"));
        VANTI_VERIFY_PICTURE(test::visibleDialog("duplicateRulesDialog"), "regex_duplicates_" + lang, {});
        QVERIFY(test::pressDialogButton("duplicateRulesDialog", "cancelButton"));
        // The cancelled import is run to its end first, because the rules it compares with are
        // taken away next.
        test::wait(std::move(importing));

        editor->setRules({});
        frame.resize(640, 300);
        VANTI_VERIFY_PICTURE(&frame, "regex_editor_empty_" + lang, {});

        // Rule d, whose replacement swaps its two captures, so the picture shows a result clearly
        // different from the input.
        RegexRuleDialog dialog(rules.at(3), {});
        dialog.testInput()->setPlainText(QStringLiteral("mail me: alice@example or bob@home"));
        QSignalSpy finished(&dialog, &RegexRuleDialog::testFinished);
        dialog.show();
        QTest::mouseClick(dialog.testButton(), Qt::LeftButton);
        // The outcome may already be in while the click is delivered.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vanti::test::kWaitMs);
        // Both addresses are replaced in one run, and the text between them is kept: "bob@home"
        // becomes "home at bob".
        QCOMPARE(dialog.testOutput()->toPlainText(),
                 QStringLiteral("mail me: example at alice or home at bob"));
        dialog.resize(640, 900);
        VANTI_VERIFY_PICTURE(&dialog, "regex_rule_dialog_" + lang, {"mail me: example at alice or home at bob"});
    }
};

VANTI_REGISTER_TEST(TestRegexRulesWidget)
#include "tst_regexruleswidget.moc"
