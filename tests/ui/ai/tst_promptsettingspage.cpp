// The prompt settings page and its editor, driven as a user would, checked on what is stored.
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Notifier.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/ai/PromptEditDialog.h"
#include "ui/ai/PromptResetAllDialog.h"
#include "ui/ai/PromptSettingsPage.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace vanti;
using vanti::ui::PromptEditDialog;
using vanti::ui::PromptResetAllDialog;
using vanti::ui::PromptSettingsPage;
using vanti::ui::FullScreenTextEditor;
using vanti::ui::ShellTheme;
using vanti::ui::TextareaWithFullScreen;

namespace {

// The preference holds one JSON object that maps a prompt key to its override text, such as
// {"titlePrompt":"A"}. A key missing from the object has no override, and its row shows no badge.
const QString kPref = QStringLiteral("custom_prompts");

// The fallback text separates a preference that was never written, "<absent>", from one written
// with no overrides, "{}". Several tests depend on that difference to tell "nothing was saved"
// from "an empty map was saved".
QString stored()
{
    return PreferenceStore::instance().string(kPref, QStringLiteral("<absent>"));
}

// Delivers the pending deleteLater() calls. processEvents() alone can leave them posted when it
// runs at the loop level that posted them, so they are sent by type first, and then whatever the
// deletions posted is run.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Asks the page for the editor as a row click would, then looks for the resulting dialog among the
// page's children. Returns null when the page opened none, as it does for unreadable overrides.
PromptEditDialog *openEditor(PromptSettingsPage &page, const QString &key)
{
    page.editPrompt(key);
    const auto dialogs = page.findChildren<PromptEditDialog *>();
    for (PromptEditDialog *dialog : dialogs) {
        // A closed editor can still be a child of the page until its deletion is delivered, so the
        // visible one is the editor just opened.
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The object name is needed because the dialog holds more than one plain text edit: the preview of
// the expanded text is another.
QPlainTextEdit *editorOf(PromptEditDialog *dialog)
{
    return dialog->findChild<QPlainTextEdit *>(QStringLiteral("customEdit"));
}

// A failed QVERIFY2 returns from this helper alone; the calling test is marked as failed but runs
// on. The enabled check matters because click() on a disabled button does nothing, and the cause
// would then show up only in some later comparison.
void clickNamed(QWidget *parent, const char *name)
{
    auto *button = parent->findChild<QAbstractButton *>(QLatin1String(name));
    QVERIFY2(button, name);
    QVERIFY2(button->isEnabled(), name);
    button->click();
}

// Flushing here lets the closed editor go before the test looks at the page again. Callers take a
// new pointer from openEditor() afterwards instead of using the old one.
void save(PromptEditDialog *dialog)
{
    clickNamed(dialog, "saveButton");
    flushDeletes();
}

// Finds the row by the prompt key kept in its item data, then reads the label inside the row's
// widget. A key that is not in the list gives false, the same answer as a hidden badge.
bool badgeShown(PromptSettingsPage &page, const QString &key)
{
    auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // This role holds the prompt key, which does not change with the language as the row's
        // title does.
        if (item->data(Qt::UserRole + 1).toString() == key)
            return !list->itemWidget(item)
                        ->findChild<QLabel *>(QStringLiteral("badge"))
                        ->isHidden();
    }
    return false;
}

// Counts over the whole page, so a test can show that no row other than the expected one gained a
// badge. As in badgeShown(), the label's own hidden flag is what counts.
int badgeCount(PromptSettingsPage &page)
{
    int count = 0;
    for (QLabel *badge : page.findChildren<QLabel *>(QStringLiteral("badge")))
        count += badge->isHidden() ? 0 : 1;
    return count;
}

} // namespace

// A test that needs stored overrides writes the preference before it builds the page, because the
// page's badges and read-only state are expected right after construction. It then works the
// widgets by object name and compares the stored text, where even the difference between absent
// and empty counts.
class TestPromptSettingsPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The guard needs a name so that it lives to the end of init() and covers the removal
        // below; an unnamed temporary would be gone before it.
        const DiskGuard::Allowed preparing("a test's own preparation");
        PreferenceStore::instance().remove(kPref);
    }
    void cleanup()
    {
        // Widgets still waiting for deletion go first, so that they do not outlive the globals
        // reset after them. The prompt cache is cleared last, or built-in texts cached under one
        // test's language could reach the next test.
        flushDeletes();
        test::resetGlobals();
        PromptTemplates::clearCache();
    }

    void freshInstallListsAllKeysWithoutBadges()
    {
        PromptSettingsPage page;
        auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
        // The number of listed prompts is fixed here, so a prompt added to or taken from the list
        // needs a new number.
        QCOMPARE(list->count(), 31);
        QCOMPARE(badgeCount(page), 0);
        QCOMPARE(list->item(0)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Role Play System Prompt"));
        QCOMPARE(page.findChild<QLabel *>(QStringLiteral("pageTitle"))->text(),
                 QStringLiteral("Prompt Settings"));
        // Building the page must not write: "{}" here would mean that merely opening the settings
        // had touched the store.
        QCOMPARE(stored(), QStringLiteral("<absent>"));
    }

    void clickingARowOpensItsEditor()
    {
        PromptSettingsPage page;
        page.resize(600, 800);
        page.show();
        // The click below uses real coordinates, so the page has to be on screen and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
        QListWidgetItem *item = list->item(12); // titlePrompt
        // Pins the row to its key, so a changed list order fails here and not at the less telling
        // title comparison.
        QCOMPARE(item->data(Qt::UserRole + 1).toString(), QStringLiteral("titlePrompt"));
        // The list's viewport receives the mouse events, and visualItemRect() answers in the
        // viewport's coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(item).center());
        auto *dialog = page.findChild<PromptEditDialog *>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Title Prompt"));
        QCOMPARE(editorOf(dialog)->toPlainText(), PromptTemplates::titlePrompt());
        dialog->reject();
    }

    // Text equal to the built-in prompt is not an override, so no entry is made for it. Save still
    // writes the map, which takes the preference from "<absent>" to "{}".
    void saveOnUntouchedTextStoresAnEmptyMap()
    {
        PromptSettingsPage page;
        PromptEditDialog *dialog = openEditor(page, "rolePlaySystem");
        QVERIFY(dialog);
        QVERIFY(!dialog->isModified());
        save(dialog);
        QCOMPARE(stored(), QStringLiteral("{}"));
        QCOMPARE(badgeCount(page), 0);
    }

    // Follows one override through its whole life. The stored text goes from absent to one entry,
    // stays at that entry through both resets, and becomes "{}" when the restored built-in text is
    // saved.
    void editSaveReopenResetRemove()
    {
        PromptSettingsPage page;
        PromptEditDialog *dialog = openEditor(page, "titlePrompt");
        editorOf(dialog)->setPlainText(QStringLiteral("Name this: {{conversation}}"));
        save(dialog);
        QCOMPARE(stored(), QStringLiteral("{\"titlePrompt\":\"Name this: {{conversation}}\"}"));
        QVERIFY(badgeShown(page, "titlePrompt"));
        QCOMPARE(badgeCount(page), 1);

        // Reopening starts with the stored text.
        dialog = openEditor(page, "titlePrompt");
        QCOMPARE(editorOf(dialog)->toPlainText(), QStringLiteral("Name this: {{conversation}}"));

        // Reset asks first; Cancel keeps the text.
        clickNamed(dialog, "resetButton");
        // The click has returned with the question still open, so the box must not wait in an
        // event loop of its own; the test could not go on to press its buttons if it did.
        auto *box = dialog->findChild<QMessageBox *>(QStringLiteral("confirmResetDialog"));
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Confirm Reset"));
        clickNamed(box, "cancelButton");
        // Removes the cancelled box, so that the next lookup by the same name finds the second
        // one.
        flushDeletes();
        QCOMPARE(editorOf(dialog)->toPlainText(), QStringLiteral("Name this: {{conversation}}"));

        // Confirm puts back the built-in text, and nothing is stored before Save.
        clickNamed(dialog, "resetButton");
        box = dialog->findChild<QMessageBox *>(QStringLiteral("confirmResetDialog"));
        QVERIFY(box);
        clickNamed(box, "confirmButton");
        flushDeletes();
        QCOMPARE(editorOf(dialog)->toPlainText(), PromptTemplates::titlePrompt());
        QCOMPARE(stored(), QStringLiteral("{\"titlePrompt\":\"Name this: {{conversation}}\"}"));
        save(dialog);
        QCOMPARE(stored(), QStringLiteral("{}"));
        QVERIFY(!badgeShown(page, "titlePrompt"));
    }

    void leavingTheEditorChangesNothing()
    {
        PromptSettingsPage page;
        PromptEditDialog *dialog = openEditor(page, "titlePrompt");
        editorOf(dialog)->setPlainText(QStringLiteral("abandoned"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        flushDeletes();
        // "<absent>" and not "{}" shows that Escape skipped the write altogether, where Save on
        // unchanged text would have written an empty map.
        QCOMPARE(stored(), QStringLiteral("<absent>"));
        QCOMPARE(badgeCount(page), 0);
        // The page accepts a new editor afterwards.
        QVERIFY(openEditor(page, "titlePrompt"));
    }

    void originalMarkerIsExpandedOnSave()
    {
        PromptSettingsPage page;
        // Taken before the editor opens, as the text the marker must turn into in the preview, in
        // the store and on reopening.
        const QString builtIn = PromptTemplates::memoryExtractorPrompt();
        PromptEditDialog *dialog = openEditor(page, "memoryExtractorPrompt");
        auto *preview = dialog->findChild<QWidget *>(QStringLiteral("previewSection"));
        QVERIFY(preview->isHidden());
        // The marker is replaced where it stands: the line before it and the word directly after
        // it must both survive around the built-in text.
        editorOf(dialog)->setPlainText(QStringLiteral("Before\n{{original}}After"));
        QVERIFY(!preview->isHidden());
        QCOMPARE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("previewText"))->toPlainText(),
                 QStringLiteral("Before\n") + builtIn + QStringLiteral("After"));
        save(dialog);

        // Parsed and not compared as a literal, because line breaks and quotes in the built-in
        // text are escaped in the stored JSON.
        const auto map = json::tryParse(stored());
        QVERIFY(map.has_value());
        QCOMPARE(toQ(map->at("memoryExtractorPrompt").get<std::string>()),
                 QStringLiteral("Before\n") + builtIn + QStringLiteral("After"));

        // Reopened, the editor shows the expanded text and no preview.
        dialog = openEditor(page, "memoryExtractorPrompt");
        QCOMPARE(editorOf(dialog)->toPlainText(),
                 QStringLiteral("Before\n") + builtIn + QStringLiteral("After"));
        QVERIFY(dialog->findChild<QWidget *>(QStringLiteral("previewSection"))->isHidden());

        // A text of only the marker equals the built-in text once expanded: no override.
        editorOf(dialog)->setPlainText(QStringLiteral("{{original}}"));
        QCOMPARE(dialog->findChild<QPlainTextEdit *>(QStringLiteral("previewText"))->toPlainText(),
                 builtIn);
        save(dialog);
        QCOMPARE(stored(), QStringLiteral("{}"));
        QCOMPARE(badgeCount(page), 0);
    }

    // The icon shows while the text differs from the one the editor opened with, and clicking it
    // brings that text back instead of emptying the field. With no override stored, the starting
    // text is the built-in prompt.
    void clearIconFollowsTheStartingText()
    {
        PromptSettingsPage page;
        PromptEditDialog *dialog = openEditor(page, "titlePrompt");
        auto *clear = dialog->findChild<QToolButton *>(QStringLiteral("clearButton"));
        QVERIFY(clear->isHidden());
        editorOf(dialog)->insertPlainText(QStringLiteral("x"));
        QVERIFY(!clear->isHidden());
        QVERIFY(dialog->isModified());
        // textCursor() returns a copy, but edits made through it change the document itself. This
        // removes the "x" again, and equal text must count as unmodified.
        editorOf(dialog)->textCursor().deletePreviousChar();
        QVERIFY(clear->isHidden());
        editorOf(dialog)->insertPlainText(QStringLiteral("yz"));
        clear->click();
        QVERIFY(clear->isHidden());
        QCOMPARE(editorOf(dialog)->toPlainText(), PromptTemplates::titlePrompt());
    }

    void copyPutsTheBuiltInTextOnTheClipboard()
    {
        PromptSettingsPage page;
        PromptEditDialog *dialog = openEditor(page, "translatePrompt");
        // The spy has to be connected before the click, since it records nothing emitted earlier.
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        // The collapsible section is reached as the parent of its copy button, so moving that
        // button into another container changes what is checked here.
        auto *section =
            dialog->findChild<QAbstractButton *>(QStringLiteral("copyButton"))->parentWidget();
        QVERIFY(section->isHidden());
        clickNamed(dialog, "defaultToggle");
        QVERIFY(!section->isHidden());
        clickNamed(dialog, "copyButton");
        QCOMPARE(QGuiApplication::clipboard()->text(), PromptTemplates::translatePrompt());
        QCOMPARE(toasts.size(), 1);
        // The second argument of the signal carries the message.
        QCOMPARE(toasts.at(0).at(1).toString(),
                 QStringLiteral("Copied default prompt to clipboard"));
    }

    // Case and surrounding spaces both count: of these seven inputs "reset" alone clears the
    // overrides.
    void resetAllNeedsTheExactWord_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("reset") << "reset" << true;
        QTest::newRow("capital") << "Reset" << false;
        QTest::newRow("upper case") << "RESET" << false;
        QTest::newRow("leading space") << " reset" << false;
        QTest::newRow("trailing space") << "reset " << false;
        QTest::newRow("other word") << "delete" << false;
        QTest::newRow("empty") << "" << false;
    }
    void resetAllNeedsTheExactWord()
    {
        QFETCH(QString, word);
        QFETCH(bool, cleared);
        // Written in the same compact form the page stores, so that a refused reset can be
        // compared character for character.
        const QString before = QStringLiteral("{\"titlePrompt\":\"A\",\"translatePrompt\":\"B\"}");
        PreferenceStore::instance().setStringLater(kPref, before);
        PromptSettingsPage page;
        QCOMPARE(badgeCount(page), 2);

        clickNamed(&page, "resetAllButton");
        auto *dialog = page.findChild<PromptResetAllDialog *>();
        QVERIFY(dialog);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("confirmWord"));
        QVERIFY(field->text().isEmpty());
        QCOMPARE(field->placeholderText(), QStringLiteral("Please enter 'reset'"));
        QTest::keyClicks(field, word);
        // clickNamed() requires an enabled button, so Confirm must be pressable for a wrong word
        // too. The word is judged on the press, not by disabling the button.
        clickNamed(dialog, "confirmButton");
        flushDeletes();
        QCOMPARE(stored(), cleared ? QStringLiteral("{}") : before);
        QCOMPARE(badgeCount(page), cleared ? 0 : 2);

        // A new dialog starts with an empty field.
        clickNamed(&page, "resetAllButton");
        dialog = page.findChild<PromptResetAllDialog *>();
        QVERIFY(dialog->findChild<QLineEdit *>(QStringLiteral("confirmWord"))->text().isEmpty());
        clickNamed(dialog, "cancelButton");
        flushDeletes();
        QCOMPARE(stored(), cleared ? QStringLiteral("{}") : before);
    }

    void unreadableOverridesAreNeverOverwritten()
    {
        // The closing brace is missing, so the text does not parse. Overwriting it would lose
        // whatever the user could still recover from it.
        const QString damaged = QStringLiteral("{\"titlePrompt\": 42");
        PreferenceStore::instance().setStringLater(kPref, damaged);
        QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
        PromptSettingsPage page;
        QVERIFY(page.isReadOnly());
        QCOMPARE(toasts.size(), 1);
        QVERIFY(!page.findChild<QLabel *>(QStringLiteral("notice"))->isHidden());
        QVERIFY(!page.findChild<QListWidget *>(QStringLiteral("promptList"))->isEnabled());
        QVERIFY(!page.findChild<QToolButton *>(QStringLiteral("resetAllButton"))->isEnabled());
        // Called directly, past the disabled list, so the page itself must refuse; resetAll()
        // below is tried in the same way.
        QVERIFY(!openEditor(page, "titlePrompt"));
        page.resetAll();
        QVERIFY(!page.findChild<PromptResetAllDialog *>());
        QCOMPARE(stored(), damaged);
    }

    // The override is written in the shared text area: its full-window editor inserts the
    // template variables at the caret and hands the text back to the editor.
    void fullWindowEditorInsertsVariables()
    {
        PromptSettingsPage page;
        PromptEditDialog *dialog = openEditor(page, "titlePrompt");
        QPlainTextEdit *field = editorOf(dialog);
        field->setPlainText(QStringLiteral("Shorter: "));
        field->setFocus();
        auto *area = dialog->findChild<TextareaWithFullScreen *>(QStringLiteral("customArea"));
        QVERIFY(area);
        // The link's visibility can depend on events still to be handled after the focus change,
        // so it is polled.
        QTRY_VERIFY(area->fullscreenLink()->isVisible());
        // A press without a release is enough to open the full-window editor, so the link acts on
        // the press.
        QTest::mousePress(area->fullscreenLink(), Qt::LeftButton);
        FullScreenTextEditor *editor = area->fullscreenEditor();
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Custom Prompt"));
        for (const QString &token : {QStringLiteral("{{user}}"), QStringLiteral("{{char}}"), QStringLiteral("{{original}}")})
            QVERIFY2(editor->quickInsertButton(token), qPrintable(token));
        // The token must land after "Shorter: ", so the full-window editor has to open with its
        // caret at the end of the text.
        QTest::mouseClick(editor->quickInsertButton(QStringLiteral("{{original}}")), Qt::LeftButton);
        QTest::mouseClick(editor->completeButton(), Qt::LeftButton);
        QCOMPARE(field->toPlainText(), QStringLiteral("Shorter: {{original}}"));
        // The editor sees the change: the preview of the expansion shows.
        QVERIFY(!dialog->findChild<QWidget *>(QStringLiteral("previewSection"))->isHidden());
        QVERIFY(dialog->isModified());
        save(dialog);
        QVERIFY(stored().contains(QStringLiteral("Shorter: ")));
        QVERIFY(!stored().contains(QStringLiteral("{{original}}")));
    }

    // For a look at the page and the editor: $VANTI_SCREENSHOT_DIR keeps the images.
    void screenshots()
    {
        ShellTheme::apply(QColor::fromRgba(0xFFD4AF37));
        // One stored override puts a badge into the picture of the page.
        PreferenceStore::instance().setStringLater(kPref, QStringLiteral("{\"titlePrompt\":\"mine\"}"));
        PromptSettingsPage page;
        page.resize(560, 720);
        VANTI_VERIFY_PICTURE(&page, QStringLiteral("prompt_settings_page"), {});
        PromptEditDialog *dialog = openEditor(page, "historySummaryPrompt");
        editorOf(dialog)->setPlainText(QStringLiteral("Keep it short.\n{{original}}"));
        // Opens the section with the built-in text. Together with the marker set above, which
        // brings up the preview, the picture shows the editor with its optional parts open.
        dialog->findChild<QAbstractButton *>(QStringLiteral("defaultToggle"))->click();
        VANTI_VERIFY_PICTURE(dialog, QStringLiteral("prompt_edit_dialog"), {"Keep it short."});
        // The editor has the app's title bar, with the name of the prompt and a way back.
        auto *bar = dialog->findChild<vanti::ui::PageTitleBar *>();
        QVERIFY(bar && bar->backButton()->isVisible());
        QCOMPARE(bar->title(), dialog->windowTitle());
        dialog->reject();
    }

    void languageChangeFollowsOnRefresh()
    {
        PreferenceStore::instance().setStringLater(kPref, QStringLiteral("{\"titlePrompt\":\"mine\"}"));
        PromptSettingsPage page;
        // The order matters: the language first, then the cache, then the refresh. Refreshing with
        // the old cache could bring back texts made for the previous language.
        T::setChinese(true);
        PromptTemplates::clearCache();
        page.refresh();
        auto *list = page.findChild<QListWidget *>(QStringLiteral("promptList"));
        QCOMPARE(list->item(0)->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("角色扮演系统提示词"));
        QVERIFY(badgeShown(page, "titlePrompt"));

        // The editor compares with the Chinese built-in text now.
        PromptEditDialog *dialog = openEditor(page, "rolePlaySystem");
        QCOMPARE(dialog->defaultPrompt(), PromptTemplates::rolePlaySystem());
        QVERIFY(dialog->defaultPrompt().startsWith(QStringLiteral("你是")));
        save(dialog);
        // Saving the untouched Chinese text adds no entry. Had it been compared with the English
        // built-in prompt, it would have counted as an override for rolePlaySystem.
        QCOMPARE(stored(), QStringLiteral("{\"titlePrompt\":\"mine\"}"));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc has to be included at the end,
// after the class is complete.
VANTI_REGISTER_TEST(TestPromptSettingsPage)
#include "tst_promptsettingspage.moc"
