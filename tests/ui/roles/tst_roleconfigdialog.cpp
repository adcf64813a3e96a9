// The role editor driven as a user would: checked on what reaches the save callback, the files
// its pictures leave behind, and what the screen shows.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/SettleWorkers.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/RegexRulesDriver.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/support/ui/TestPictures.h"
#include "tests/support/ui/ToastFrame.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/CollapsibleSection.h"
#include "ui/common/CropDialog.h"
#include "ui/common/CropHelper.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FilePicker.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/MediaBackend.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/VideoSelector.h"
#include "ui/media/CameraCaptureDialog.h"
#include "ui/media/MediaModule.h"
#include "ui/prompts/RegexRulesWidget.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/shell/ToastOverlay.h"

#include <QApplication>
#include <QCameraDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <dlfcn.h>

using namespace vanti;
using namespace vanti::ui;

namespace roleeditortest {

// One call of the save callback. The kind is kept beside the record because the editor reports
// Save, Overwrite and AutoSave through the same callback, and the tests must tell them apart.
struct Saved
{
    Record config;
    RoleSaveKind kind;
};

// Collects what the editor hands over, in the order it arrives. An empty list proves that nothing
// was saved, and the size shows how many saves one user action caused.
struct Saves
{
    QList<Saved> list;
    // The returned function holds a pointer to this object, so a Saves must stay in place and
    // outlive its editor. The tests declare it before the editor, which makes the editor go first
    // at the end of the scope.
    RoleConfigDialog::SaveCallback callback()
    {
        return [this](const Record &config, RoleSaveKind kind) { list.append({config, kind}); };
    }
};

// Makes the folders, then writes a generated picture in the format that the path's ending names.
// Failure ends the whole run, because a missing picture would otherwise surface later as a
// puzzling crop or avatar error. The path is returned so that a call can stand where the path is
// needed.
QString writePicture(const QString &path, QSize size = QSize(600, 400))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!test::scenery(size).save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Returns bare file names, not paths, and an empty list for a folder that does not exist.
// QDir::Hidden is needed for the ".*.part" pattern: names that start with a dot are left out
// without it.
QStringList filesIn(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
}

// The tests compare this with an empty list to show that the crop's temporary file was removed
// once its content was copied or the editor had gone. That works because resetFolders() clears
// such files before each test.
QStringList cropFiles()
{
    return filesIn(AppPaths::temporaryDir(), QStringLiteral("crop_*"));
}

QString docs()
{
    return AppPaths::documentsDir();
}

// Crop dialogs save the frame they open with.
void cropsSaveAtOnce()
{
    // The hook is static and stays until it is replaced, so one call covers every crop dialog of a
    // test. init() and cleanup() take it away again.
    CropHelper::setDialogHookForTests([](CropDialog &dialog) { dialog.save(); });
}

// Lets layouts place what was just shown or rebuilt.
void settle()
{
    // Placing one layout can ask for another one around or inside it, so a single pass may leave
    // some widgets at their old positions. The null receiver sends the pending layout requests of
    // all widgets, then the other events run.
    for (int round = 0; round < 3; ++round) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

// Sends a real mouse press and release. The enabled check matters because a disabled button
// swallows the click without a sign. QVERIFY leaves only this helper: a null or disabled button is
// recorded as a failure, but the calling test runs on.
void click(QAbstractButton *button)
{
    QVERIFY(button);
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

// Only a visible box counts, since an answered question can remain a child of the editor until it
// is deleted. Null means the user is not being asked, which several tests check for.
QMessageBox *openQuestion(QWidget *editor)
{
    for (auto *box : editor->findChildren<QMessageBox *>(QStringLiteral("overwriteQuestion")))
        if (box->isVisible())
            return box;
    return nullptr;
}

// Looks the button up by the words on it, so a wrong translation fails too: the result is then
// null, and click() records that.
QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

// A small record that the editor can save without any typing. No test writes x.jpg; the tests that
// use this record need an avatar path that is not empty, not a picture behind it.
Record storedRole(const char *id, const char *name)
{
    return Record{{"id", id}, {"name", name}, {"avatar", "rel://x.jpg"}};
}

} // namespace roleeditortest

using namespace roleeditortest;

// Each test builds its own Saves and editor, while the hooks, the camera override, the menu
// entries and the path roots are process-wide. Qt Test runs init() and cleanup() around every test
// and every data row, and these two keep the shared state from passing from one to the next.
class TestRoleConfigDialog : public QObject
{
    Q_OBJECT
    std::unique_ptr<test::ShellFixture> m_shell;

    // Removes the crops, copied pictures and partly written files of earlier tests. Tests that
    // expect no avatar_* or background_* file at all would otherwise fail because of a neighbour's
    // files.
    void resetFolders()
    {
        for (const QString &name : cropFiles())
            QFile::remove(AppPaths::temporaryDir() + '/' + name);
        for (const char *pattern : {"avatar_*", "background_*", ".*.part"})
            for (const QString &name : filesIn(docs(), pattern))
                QFile::remove(docs() + '/' + name);
    }

private Q_SLOTS:
    void init()
    {
        test::resetGlobals();
        m_shell = std::make_unique<test::ShellFixture>();
        PathUtils::setRootsForTests(docs(), AppPaths::temporaryDir());
        ToastUtils::clearSnackBars();
        // An empty hook or std::nullopt takes the test override away. A test that needs a picked
        // file, a photo, a camera or an automatic crop sets it itself.
        CropHelper::setDialogHookForTests({});
        FilePicker::setHookForTests({});
        CameraCaptureDialog::setHookForTests({});
        CameraCaptureDialog::setCameraAvailableForTests(std::nullopt);
        RoleConfigDialog::clearMenuEntriesForTests();
        ShellTheme::apply(QColor(0x67, 0x50, 0xa4));
        resetFolders();
    }
    // Runs after a failed test as well, so the resets do not depend on how far the test got.
    void cleanup()
    {
        CropHelper::setDialogHookForTests({});
        FilePicker::setHookForTests({});
        CameraCaptureDialog::setHookForTests({});
        CameraCaptureDialog::setCameraAvailableForTests(std::nullopt);
        RoleConfigDialog::clearMenuEntriesForTests();
        // Undoes RoleConfigDialog::install(). The hook test begins by checking that no editor can
        // be opened, so an installed one must not outlast its test.
        RolePages::setEditor({});
        PathUtils::resetForTests();
        m_shell.reset();
    }

    // ---- Save ----

    void saveWithoutAvatarWarns_data()
    {
        // Both rows lack an avatar and therefore end in the toast. The empty name must bring up
        // the message under its field as well, so the two complaints appear together.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("nameMessage");
        QTest::newRow("valid form") << "Mia" << false;
        QTest::newRow("empty name") << "" << true;
    }
    void saveWithoutAvatarWarns()
    {
        QFETCH(QString, name);
        QFETCH(bool, nameMessage);
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        editor.show();
        QTest::keyClicks(editor.nameField(), name);
        click(editor.saveButton());
        QCOMPARE(test::toastText(), QStringLiteral("Please select avatar image"));
        QCOMPARE(ToastUtils::currentToast()->kind, Toast::Warning);
        // isVisibleTo() asks whether the message would show with the editor shown, so the answer
        // depends on the message's own state and not on the window's.
        QCOMPARE(editor.nameError()->isVisibleTo(&editor), nameMessage);
        QVERIFY(saves.list.isEmpty());
        QVERIFY(editor.isVisible());
    }

    void toastShowsInFrontOfTheEditor_data() { test::addLanguageRows(); }
    void toastShowsInFrontOfTheEditor()
    {
        // The editor is a window in front of the main one: its warning must show on it, not
        // behind it, or Save seems to do nothing.
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // Stands for the main window with its own toast layer. The editor gets frame.window() as
        // its parent, so two windows could show the toast and the test can tell which one did.
        test::ToastFrame frame;
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback(), frame.window());
        editor.show();
        editor.activateWindow();
        // Activation comes from the window system and takes time. The test waits for it before
        // Save raises the toast, so that the editor really is the window in front at that moment.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QTest::keyClicks(editor.nameField(), QStringLiteral("Mia"));
        click(editor.saveButton());
        const QString warning = chinese ? QStringLiteral("请选择头像图片")
                                        : QStringLiteral("Please select avatar image");
        // Both halves are needed: the main window's layer must stay empty, and the layer that does
        // show the toast must belong to the editor.
        QVERIFY(!frame.layer().isShowingToast());
        ToastOverlay *shown = frame.shownLayer();
        QVERIFY(shown);
        QCOMPARE(shown->window(), &editor);
        QCOMPARE(shown->shownText(), warning);
        QVERIFY(editor.rect().contains(shown->geometry()));
        VANTI_VERIFY_PICTURE(&editor, QStringLiteral("role_editor_toast_") + (chinese ? "zh" : "en"),
                             {warning, editor.saveButton()->text()});
        // Nothing lies over the toast: it is the editor's top child.
        QWidget *top = editor.childAt(shown->geometry().center());
        // childAt() returns the innermost widget at the point, which may be a part of the toast
        // rather than the overlay itself. Hence the second condition.
        QVERIFY(top == shown || shown->isAncestorOf(top));
    }

    void invalidFormWithAvatarShowsOnlyFieldMessages()
    {
        // The reverse of saveWithoutAvatarWarns(): here the avatar is given and the name is
        // missing. The message under the field is then enough, and no toast may appear.
        Saves saves;
        RoleConfigDialog editor(Record{{"id", "r1"}, {"avatar", "https://img.example/a.png"}},
                                saves.callback());
        editor.show();
        click(editor.saveButton());
        QCOMPARE(editor.nameError()->text(), QStringLiteral("Please enter role name"));
        QVERIFY(editor.nameError()->isVisible());
        QVERIFY(!ToastUtils::currentToast());
        QVERIFY(saves.list.isEmpty());
        // Typing clears the message.
        QTest::keyClicks(editor.nameField(), "M");
        QVERIFY(!editor.nameError()->isVisible());
    }

    void editedRoleSavesAndCloses()
    {
        Saves saves;
        // A stored inline avatar counts as an avatar and is written back as stored.
        const Record given{{"id", "r1"}, {"name", "Mia"}, {"avatar", "data:image/png;base64,iVBORw0KGgo="},
                           {"is_pinned", "true"}, {"mood", "calm"}};
        RoleConfigDialog editor(given, saves.callback());
        editor.show();
        QCOMPARE(editor.windowTitle(), QStringLiteral("Edit role"));
        QTest::keyClicks(editor.textArea("desp")->field(), "A painter");
        click(editor.saveButton());
        QCOMPARE(saves.list.size(), 1);
        QCOMPARE(saves.list[0].kind, RoleSaveKind::Save);
        const Record &config = saves.list[0].config;
        QCOMPARE(json::getString(config, "id"), QStringLiteral("r1"));
        QCOMPARE(json::getString(config, "desp"), QStringLiteral("A painter"));
        QCOMPARE(json::getString(config, "avatar"), QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
        QCOMPARE(json::getString(config, "mood"), QStringLiteral("calm"));
        // Save closes the editor by accepting it, so both the result code and the visibility are
        // checked.
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QVERIFY(!editor.isVisible());
    }

    // The rows vary the language and the way of refusing together. The wording is part of the data
    // because the buttons are later found by their text.
    void overwriteCancelHandsOverNothing_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("closeInsteadOfCancel");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("overwrite");
        QTest::newRow("en, Cancel") << false << false << "Role already exists"
                                    << "Role Mia already exists, do you want to overwrite it?" << "Cancel"
                                    << "Overwrite";
        // Closing the question is no answer to it.
        QTest::newRow("zh, closed") << true << true << "角色已存在" << "已存在名为 Mia 的角色，是否覆盖？"
                                    << "取消" << "覆盖";
    }
    void overwriteCancelHandsOverNothing()
    {
        QFETCH(bool, chinese);
        QFETCH(bool, closeInsteadOfCancel);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, cancel);
        QFETCH(QString, overwrite);
        T::setChinese(chinese);
        // The clash is by name: the new role has no stored record of its own, and "Mia" is already
        // taken by r1. The role "Bo" is stored beside it and must play no part.
        StorageService().saveRoleConfigs({storedRole("r1", "Mia"), storedRole("r2", "Bo")});
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        // Set directly in the state to skip picking and cropping. Without an avatar, Save would
        // stop at the toast and never reach the question.
        editor.state().avatar = QStringLiteral("rel://a.jpg");
        editor.show();
        QTest::keyClicks(editor.nameField(), "Mia");

        click(editor.saveButton());
        // The click has returned although the question is still open, so the save waits for the
        // answer without blocking this thread. isSaving() stays true for that time.
        QMessageBox *question = openQuestion(&editor);
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), title);
        QCOMPARE(question->text(), text);
        QVERIFY(editor.isSaving());
        // A second press while the question waits changes nothing.
        click(editor.saveButton());
        QCOMPARE(editor.findChildren<QMessageBox *>().size(), 1);

        if (closeInsteadOfCancel)
            question->reject();
        else
            click(buttonWithText(question, cancel));
        // The answer reaches the waiting save through the event loop, so the end of it is polled
        // for. Only then can it be judged that nothing was handed over.
        QTRY_VERIFY(!editor.isSaving());
        QVERIFY(saves.list.isEmpty());
        QVERIFY(editor.isVisible());

        // A refusal must leave the editor ready for another try. The same press asks again, and
        // this time the answer leads to one save of kind Overwrite, after which the editor closes.
        click(editor.saveButton());
        QTRY_VERIFY(openQuestion(&editor));
        click(buttonWithText(openQuestion(&editor), overwrite));
        QTRY_COMPARE(saves.list.size(), 1);
        QCOMPARE(saves.list[0].kind, RoleSaveKind::Overwrite);
        QCOMPARE(json::getString(saves.list[0].config, "name"), QStringLiteral("Mia"));
        QTRY_VERIFY(!editor.isVisible());
    }

    void notRenamedRoleIsNeverAsked()
    {
        StorageService().saveRoleConfigs({storedRole("r1", "Mia")});
        Saves saves;
        // The editor holds the same id and name as the stored role. The stored "Mia" is this role
        // itself, so Save goes straight through with the plain Save kind.
        RoleConfigDialog editor(storedRole("r1", "Mia"), saves.callback());
        editor.show();
        click(editor.saveButton());
        QVERIFY(!openQuestion(&editor));
        QCOMPARE(saves.list.size(), 1);
        QCOMPARE(saves.list[0].kind, RoleSaveKind::Save);
    }

    void autoSaveOnlyWithNameAndAvatar()
    {
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        editor.show();
        editor.regexSection()->setOpen(true);
        RegexRulesWidget *rules = editor.regexRules();

        // Four rules are added, each under a different state: neither name nor avatar, a name of
        // blanks with an avatar, a name without an avatar, and both. Only the last may save, and
        // the earlier ones must pass without a toast.
        QVERIFY(!test::addRegexRule(rules, "a", "a", "b")); // no name, no avatar
        QTest::keyClicks(editor.nameField(), "   ");
        editor.state().avatar = QStringLiteral("rel://a.jpg");
        QVERIFY(!test::addRegexRule(rules, "c", "c", "d")); // a blank name
        QVERIFY(saves.list.isEmpty());
        QVERIFY(!ToastUtils::currentToast());

        editor.nameField()->clear();
        QTest::keyClicks(editor.nameField(), "Mia");
        editor.state().avatar.clear();
        QVERIFY(!test::addRegexRule(rules, "e", "e", "f")); // no avatar
        QVERIFY(saves.list.isEmpty());

        editor.state().avatar = QStringLiteral("rel://a.jpg");
        QVERIFY(!test::addRegexRule(rules, "g", "g", "h"));
        QCOMPARE(saves.list.size(), 1);
        QCOMPARE(saves.list[0].kind, RoleSaveKind::AutoSave);
        QCOMPARE(test::toastText(), QStringLiteral("Configuration saved successfully"));
        QVERIFY(editor.isVisible());
        const Record autoSaved = saves.list[0].config;
        // Counts 4 and not 1: the rules a, c and e, added while saving was not possible, stayed in
        // the editor and go out with the first automatic save together with g.
        QCOMPARE(json::getString(autoSaved, "regex_settings_json").count("findRegex"), 4);

        // Turning the rules on is a change of its own and saves at once. This makes the second
        // entry of the list, so the final Save below is the third.
        rules->enabledSwitch()->click();
        QCOMPARE(saves.list.size(), 2);
        QCOMPARE(json::getString(saves.list[1].config, "regex_enabled"), QStringLiteral("true"));

        // The final Save of the new role carries the id of its automatic saves, and the stored
        // copy of them is no other role to ask about.
        StorageService().saveRoleConfigs({autoSaved});
        // The stored role now has the same name as the one in the editor. Save stays silent only
        // because the id is the same too; a new id here would bring up the overwrite question.
        click(editor.saveButton());
        QVERIFY(!openQuestion(&editor));
        QCOMPARE(saves.list.size(), 3);
        QCOMPARE(saves.list[2].kind, RoleSaveKind::Save);
        QCOMPARE(json::getString(saves.list[2].config, "id"), json::getString(autoSaved, "id"));
    }

    void maxRecallCheckedOnlyWhileItsSectionIsOpen()
    {
        Saves saves;
        RoleConfigDialog editor(storedRole("r1", "Mia"), saves.callback());
        editor.show();
        editor.knowledgeSection()->setOpen(true);
        editor.maxRecallField()->clear();
        // "0" is below the smallest allowed count. With the section open it stops the save and
        // shows the message; nothing has been handed over yet.
        QTest::keyClicks(editor.maxRecallField(), "0");
        click(editor.saveButton());
        QCOMPARE(editor.maxRecallError()->text(),
                 QStringLiteral("Please enter max recall count value cannot be less than one"));
        QVERIFY(saves.list.isEmpty());

        // Closes the section through its header, as a user would. The field still holds "0", but
        // it is no longer checked, and the value is written as it stands.
        click(editor.knowledgeSection()->header());
        QVERIFY(!editor.knowledgeSection()->isOpen());
        click(editor.saveButton());
        QCOMPARE(saves.list.size(), 1);
        QCOMPARE(json::getString(saves.list[0].config, "max_recall_count"), QStringLiteral("0"));
    }

    void thresholdPlusWritesTheDoubleSum()
    {
        Saves saves;
        // The slider's step is 0.05, and 0.55 + 0.05 in doubles gives 0.6000000000000001. The
        // label rounds this to "0.60", while the record keeps the full value. Rounding before the
        // save would break the last comparison.
        RoleConfigDialog editor(Record{{"id", "r1"}, {"name", "Mia"}, {"avatar", "rel://a.jpg"},
                                       {"similarity_threshold", "0.55"}},
                                saves.callback());
        editor.show();
        editor.knowledgeSection()->setOpen(true);
        QCOMPARE(editor.thresholdLabel()->text(), QStringLiteral("Similarity threshold: 0.55"));
        click(editor.thresholdSlider()->plusButton());
        QCOMPARE(editor.thresholdLabel()->text(), QStringLiteral("Similarity threshold: 0.60"));
        click(editor.saveButton());
        // value(0) gives an empty entry when nothing was saved, so a save that did not happen
        // shows as a failed comparison. Indexing an empty list would stop the run instead.
        QCOMPARE(json::getString(saves.list.value(0).config, "similarity_threshold"),
                 QStringLiteral("0.6000000000000001"));
    }

    void greetingFieldsAndPlaceholder()
    {
        Saves saves;
        // "|||" separates the greetings in the stored text, so "Hi|||Hello" must open as two
        // fields. The placeholder exists only while there is no greeting.
        RoleConfigDialog editor(Record{{"id", "r1"}, {"name", "Mia"}, {"avatar", "rel://a.jpg"},
                                       {"alternate_greetings", "Hi|||Hello"}},
                                saves.callback());
        editor.show();
        editor.advancedSection()->setOpen(true);
        settle();
        QCOMPARE(editor.greetingAreas().size(), 2);
        QCOMPARE(editor.greetingAreas()[1]->text(), QStringLiteral("Hello"));
        QVERIFY(!editor.greetingPlaceholder());

        // The delete button on the card of field i.
        auto removeButton = [&editor](int i) {
            // Goes from the text field up to its card and searches only there, since every card
            // has a button of this name. The list is read again at each call because removing a
            // card moves the later ones up: after the first removal, index 0 is "Hello".
            return editor.greetingAreas().value(i)->parentWidget()->findChild<QToolButton *>(
                QStringLiteral("removeGreetingButton"));
        };
        click(removeButton(0));
        QCOMPARE(editor.greetingAreas().size(), 1);
        QCOMPARE(editor.greetingAreas()[0]->text(), QStringLiteral("Hello"));
        settle();
        click(removeButton(0));
        QVERIFY(editor.greetingAreas().isEmpty());
        QVERIFY(editor.greetingPlaceholder());
        // The placeholder object is there at once, but it may become visible only after the events
        // have run, so this check polls while the one before it does not.
        QTRY_VERIFY(editor.greetingPlaceholder()->isVisible());
        settle();

        click(editor.greetingPlaceholder()->findChild<QPushButton *>(QStringLiteral("placeholderAddButton")));
        QCOMPARE(editor.greetingAreas().size(), 1);
        // The blanks around the typed text are dropped in the saved value, but not in the middle
        // of the list: "  Welcome " and "Second" become "Welcome|||Second".
        QTest::keyClicks(editor.greetingAreas()[0]->field(), "  Welcome ");
        editor._addAlternateGreeting("Second");
        click(editor.saveButton());
        QCOMPARE(json::getString(saves.list.value(0).config, "alternate_greetings"),
                 QStringLiteral("Welcome|||Second"));
    }

    void speechSettingsAndVideos()
    {
        Saves saves;
        // "custom" is not a filter the box offers. The box shows no choice, and the save must
        // return the stored text untouched instead of replacing it with one of the four.
        RoleConfigDialog editor(Record{{"id", "r1"}, {"name", "Mia"}, {"avatar", "rel://a.jpg"},
                                       {"speech_content_filter", "custom"},
                                       {"idle_video", "https://v.example/i.mp4"}},
                                saves.callback());
        editor.show();
        // A filter that is none of the four shows no choice.
        QCOMPARE(editor.speechFilterBox()->currentIndex(), -1);
        QCOMPARE(editor.speechFilterBox()->count(), 4);
        editor.idleVideoSelector()->clearVideo();
        click(editor.saveButton());
        const Record config = saves.list.value(0).config;
        QCOMPARE(json::getString(config, "speech_content_filter"), QStringLiteral("custom"));
        // A cleared video removes its key from the record; an empty text under the key would not
        // pass.
        QVERIFY(!config.contains("idle_video"));
    }

    // ---- Knowledge books ----

    void knowledgeBooksListedByGroup()
    {
        StorageService storage;
        const QString folder = docs() + "/vectorBook";
        // Four books are made, and all but raw.txt get a ".vector.json" file beside them. All four
        // are selected in storage, so the missing vector file is the only thing that can keep
        // raw.txt off the list.
        for (const char *name : {"lore.txt", "places.md", "plain.txt", "raw.txt"}) {
            test::writeFile(folder + '/' + name, "text");
            // The QByteArray makes this a comparison of the characters. Comparing two const char
            // pointers would compare addresses.
            if (QByteArray(name) != "raw.txt")
                test::writeFile(folder + '/' + name + ".vector.json", "[]");
        }
        storage.updateKnowledgeBookMeta("lore.txt", QStringLiteral("world"));
        storage.updateKnowledgeBookMeta("places.md", QStringLiteral("world"));
        storage.saveSelectedKnowledgeBooks({"lore.txt", "places.md", "plain.txt", "raw.txt"});

        Saves saves;
        // The role refers to gone.txt, for which there is no file, and to lore.txt. The first gets
        // no checkbox, yet it must survive the save.
        RoleConfigDialog editor(Record{{"id", "r1"}, {"name", "Mia"}, {"avatar", "rel://a.jpg"},
                                       {"enabled_knowledge_books", "gone.txt,lore.txt"}},
                                saves.callback());
        // Created before show(), so that a load that ends early is still counted. The check below
        // accepts a signal that has already come, because wait() alone would then run into its
        // time limit.
        QSignalSpy loaded(&editor, &RoleConfigDialog::knowledgeBooksLoaded);
        editor.show();
        editor.knowledgeSection()->setOpen(true);
        QVERIFY(loaded.count() == 1 || loaded.wait(test::kWaitMs));

        // Puts the visible boxes into words, with a star for a checked one, so that names, order
        // and check marks are compared in one step.
        auto shown = [&] {
            QStringList names;
            for (QCheckBox *box : editor.knowledgeBoxes())
                names << box->text() + (box->isChecked() ? "*" : "");
            return names;
        };
        // "raw.txt" is not vectorised.
        QCOMPARE(shown(), QStringList({"lore.txt*", "places.md", "plain.txt"}));
        QVERIFY(editor.groupSelector()->isVisible());
        QStringList chips;
        for (QPushButton *chip : editor.groupSelector()->chips())
            chips << chip->text();
        // The "world" chip appears once although two books carry that group. plain.txt has no
        // group and adds no chip; it is reached through "All".
        QCOMPARE(chips, QStringList({"All", "world"}));

        click(editor.groupSelector()->chips()[1]);
        QCOMPARE(shown(), QStringList({"lore.txt*", "places.md"}));
        // places.md is checked and lore.txt unchecked. From "gone.txt,lore.txt" this leads to
        // "gone.txt,lore.txt,places.md" and then to "gone.txt,places.md": a newly checked book
        // goes to the end, and the name without a box stays.
        editor.knowledgeBoxes()[1]->click();
        editor.knowledgeBoxes()[0]->click();
        click(editor.saveButton());
        QCOMPARE(json::getString(saves.list.value(0).config, "enabled_knowledge_books"),
                 QStringLiteral("gone.txt,places.md"));
    }

    // A book's group came with the book: it shows as it stands.
    void knowledgeGroupShowsAsTyped()
    {
        StorageService storage;
        const QString folder = docs() + "/vectorBook";
        test::writeFile(folder + "/lore.txt", "text");
        test::writeFile(folder + "/lore.txt.vector.json", "[]");
        storage.updateKnowledgeBookMeta("lore.txt", test::kHostileText);
        storage.saveSelectedKnowledgeBooks({"lore.txt"});
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        editor.show();
        editor.knowledgeSection()->setOpen(true);
        // Once the checkbox is there the books have been loaded, so the text check that follows
        // looks at a filled section and not at an empty one.
        QTRY_COMPARE(editor.knowledgeBoxes().size(), 1);
        VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(&editor);
    }

    void knowledgeEmptyLines()
    {
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        QSignalSpy loaded(&editor, &RoleConfigDialog::knowledgeBooksLoaded);
        editor.show();
        editor.knowledgeSection()->setOpen(true);
        // The wait gives the checks their meaning: before the load has ended there are no boxes
        // either, whatever the storage holds.
        QVERIFY(loaded.count() == 1 || loaded.wait(test::kWaitMs));
        QVERIFY(editor.knowledgeBoxes().isEmpty());
        QVERIFY(!editor.groupSelector()->isVisible());
        QCOMPARE(editor.knowledgeEmptyLine()->text(), QStringLiteral("No available knowledge books set first"));
    }

    // ---- Pictures ----

    void noCameraDisablesTakePhoto()
    {
        // No camera override is set here, so the machine's own device list decides. With a real
        // camera attached the button would rightly be enabled, and the test has nothing to check.
        if (!QMediaDevices::videoInputs().isEmpty())
            QSKIP("this machine has a camera");
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        editor.show();
        QVERIFY(!editor.cameraButton()->isEnabled());
        QCOMPARE(editor.cameraButton()->toolTip(), QStringLiteral("No camera found"));
        QVERIFY(editor.galleryButton()->isEnabled());
    }

    void cameraWindowWithoutCameraSaysSo()
    {
        if (!QMediaDevices::videoInputs().isEmpty())
            QSKIP("this machine has a camera");
        CameraCaptureDialog dialog;
        dialog.show();
        QVERIFY(dialog.statusLabel()->isVisible());
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("No camera found"));
        QVERIFY(!dialog.shutterButton()->isEnabled());
        QVERIFY(dialog.photoPath().isEmpty());
    }

    // The editor's camera check loads the media library, read in on a worker as the app does
    // it: the button follows once the library is there (at once where nothing is left to
    // read); closed before the answer, nothing is touched.
    void cameraButtonWaitsForTheMediaLibrary()
    {
        // Asks the dynamic linker which file holds vanti_media_install. That gives the loader a
        // real path to load, without a fixed file name in the test.
        Dl_info linked{};
        QVERIFY(dladdr(reinterpret_cast<void *>(&vanti_media_install), &linked) != 0);
        const auto loadLikeTheApp = [&linked] {
            MediaBackend::installLoader(QString::fromLocal8Bit(linked.dli_fname),
                                        MediaModule::entryPoint, MediaModule::preloadPoint);
        };
        // Puts the direct installer back however the test ends, as a failed QVERIFY returns early.
        // Later tests would otherwise go on with the loader set here.
        const auto restore = qScopeGuard([] { MediaBackend::installLoader(&vanti_media_install); });
        // With a camera declared present, the state of the button depends only on whether the
        // media library has been loaded.
        CameraCaptureDialog::setCameraAvailableForTests(true);
        Saves saves;

        loadLikeTheApp();
        {
            RoleConfigDialog editor(std::nullopt, saves.callback());
            editor.show();
            QTRY_VERIFY(editor.cameraButton()->isEnabled());
            QVERIFY(MediaBackend::isLoaded());
            QVERIFY(editor.cameraButton()->toolTip().isEmpty());
        }

        loadLikeTheApp();
        // Created on the heap so that it can be deleted right after show(), before the event loop
        // has run again. Waiting for the load afterwards gives a late answer time to arrive; if it
        // touched the editor, it would use freed memory.
        auto *closed = new RoleConfigDialog(std::nullopt, saves.callback());
        closed->show();
        delete closed;
        QTRY_VERIFY(MediaBackend::isLoaded());
    }

    void photoFromTheCameraBecomesTheAvatar()
    {
        CameraCaptureDialog::setCameraAvailableForTests(true);
        const QString photo = writePicture(AppPaths::temporaryDir() + "/camera_1.jpg");
        // Stands in for the camera window and returns the path of the photo just written. The
        // editor then treats that file as a photo it owns and deletes it after the crop, unlike a
        // picture from the gallery.
        CameraCaptureDialog::setHookForTests([photo] { return photo; });
        cropsSaveAtOnce();
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        editor.show();
        QVERIFY(editor.cameraButton()->isEnabled());
        QVERIFY(editor.cameraButton()->toolTip().isEmpty());
        // _pickImage() goes on over several turns of the event loop. test::wait() runs it to its
        // end, so that the checks see the finished avatar.
        test::wait(editor._pickImage(RoleConfigDialog::ImageSource::Camera));
        QVERIFY2(editor.state().avatar.startsWith("rel://avatar_"), qPrintable(editor.state().avatar));
        QVERIFY(QFile::exists(PathUtils::getAbsolutePath(editor.state().avatar)));
        QCOMPARE(editor.avatarView()->avatar(), editor.state().avatar);
        // The photo and the crop are gone; only the copy stays.
        QVERIFY(!QFile::exists(photo));
        QCOMPARE(cropFiles(), QStringList());
    }

    void galleryPickBecomesTheAvatar()
    {
        const QString picture = writePicture(AppPaths::temporaryDir() + "/pick/portrait.png");
        QList<FilePicker::Request> asked;
        // The hook replaces the system's file chooser and notes each request, which lets the test
        // prove that one pick opens the chooser once.
        FilePicker::setHookForTests([&](const FilePicker::Request &request) {
            asked << request;
            return QStringList{picture};
        });
        cropsSaveAtOnce();
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        editor.show();
        QTest::keyClicks(editor.nameField(), "Mia");
        test::wait(editor._pickImage(RoleConfigDialog::ImageSource::Gallery));
        QCOMPARE(asked.size(), 1);
        QVERIFY(editor.state().avatar.startsWith("rel://avatar_"));
        QVERIFY(editor.state().avatar.endsWith(".jpg"));
        // The user's picture stays where it was.
        QVERIFY(QFile::exists(picture));
        QCOMPARE(cropFiles(), QStringList());
        const QImage avatar(PathUtils::getAbsolutePath(editor.state().avatar));
        // The source is a 600 by 400 PNG, while the result is a square of 512 by 512 under a .jpg
        // name. So the avatar is the scaled crop and not a copy of the picked file.
        QCOMPARE(avatar.size(), QSize(512, 512));

        click(editor.saveButton());
        QCOMPARE(json::getString(saves.list.value(0).config, "avatar"), editor.state().avatar);
    }

    void closedCropKeepsTheOldAvatar()
    {
        const QString picture = writePicture(AppPaths::temporaryDir() + "/pick/a.jpg");
        FilePicker::setHookForTests([&](const FilePicker::Request &) { return QStringList{picture}; });
        // Closing the crop is a change of mind, not an error: the old path stays, no toast appears
        // and no avatar file is written.
        CropHelper::setDialogHookForTests([](CropDialog &dialog) { dialog.reject(); });
        Saves saves;
        RoleConfigDialog editor(Record{{"id", "r1"}, {"avatar", "rel://old.jpg"}}, saves.callback());
        editor.show();
        test::wait(editor._pickImage(RoleConfigDialog::ImageSource::Gallery));
        QCOMPARE(editor.state().avatar, QStringLiteral("rel://old.jpg"));
        QVERIFY(!ToastUtils::currentToast());
        QCOMPARE(filesIn(docs(), "avatar_*"), QStringList());
    }

    void backgroundIsCroppedToTheWindow()
    {
        const QString picture = writePicture(AppPaths::temporaryDir() + "/pick/wide.jpg", QSize(1600, 900));
        FilePicker::setHookForTests([&](const FilePicker::Request &) { return QStringList{picture}; });
        double aspect = 0;
        CropHelper::setDialogHookForTests([&aspect](CropDialog &dialog) {
            // Read before save(), while the dialog still has the frame it opened with. The window
            // is 600 by 720, so the ratio should be 0.833; a frame of 750 by 900 pixels would
            // match it. The tolerance allows for rounding to whole pixels.
            aspect = double(dialog.chosenRect().width()) / dialog.chosenRect().height();
            dialog.save();
        });
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        // The size is set before the pick because the crop frame takes its shape from the window.
        // The enlarged preview further down is measured against the same height of 720.
        editor.resize(600, 720);
        editor.show();
        QVERIFY(editor.selectBackgroundButton()->isVisible());
        QVERIFY(!editor.backgroundPreview()->isVisible());
        test::wait(editor._pickBackground());
        QVERIFY(qAbs(aspect - 600.0 / 720.0) < 0.01);
        QVERIFY(editor.state().background.startsWith("rel://background_"));
        QCOMPARE(cropFiles(), QStringList());
        // Before the pick only the select button shows; afterwards the change button takes its
        // place beside the preview.
        QVERIFY(!editor.selectBackgroundButton()->isVisible());
        QVERIFY(editor.changeBackgroundButton()->isVisible());
        QCOMPARE(editor.backgroundPreview()->imagePath(), editor.state().background);

        // A click on the preview enlarges it to most of the window, and back.
        QCOMPARE(editor.backgroundPreview()->height(), 200);
        editor.toggleBackgroundEnlarged();
        QTRY_COMPARE(editor.backgroundPreview()->height(), 576); // 80 % of 720
        editor.toggleBackgroundEnlarged();
        QTRY_COMPARE(editor.backgroundPreview()->height(), 200);
    }

    void adoptedPictureSetsAvatarAndBackground()
    {
        const QString picture = writePicture(AppPaths::temporaryDir() + "/import/card.png", QSize(640, 480));
        // Kept from before the editor starts, so that the background can later be compared with
        // the picture as it was.
        const QByteArray pictureBytes = test::readFile(picture);
        int cropDialogs = 0;
        CropHelper::setDialogHookForTests([&cropDialogs](CropDialog &dialog) {
            ++cropDialogs;
            dialog.save();
        });
        Saves saves;
        RoleConfigDialog editor(Record{{"name", "Card"}, {"avatar", "rel://stale.jpg"},
                                       {"imported_image", toStd(picture)}},
                                saves.callback());
        editor.show();
        // The background is the only thing waited for, so the avatar has to be set by the time it
        // appears. The single crop dialog belongs to the avatar.
        QTRY_VERIFY(!editor.state().background.isEmpty());
        QCOMPARE(cropDialogs, 1);
        QVERIFY(editor.state().avatar.startsWith("rel://avatar_"));
        QVERIFY(editor.state().background.startsWith("rel://background_"));
        // The background is named .jpg although the source is a PNG and its bytes are copied
        // unchanged. The ending of the name therefore says nothing about the format inside.
        QVERIFY(editor.state().background.endsWith(".jpg"));
        // The avatar is the crop; the background the whole picture, byte for byte.
        QCOMPARE(QImage(PathUtils::getAbsolutePath(editor.state().avatar)).size(), QSize(512, 512));
        QCOMPARE(test::readFile(PathUtils::getAbsolutePath(editor.state().background)), pictureBytes);
        QCOMPARE(cropFiles(), QStringList());
        QVERIFY(QFile::exists(picture));
        QCOMPARE(editor.avatarView()->avatar(), editor.state().avatar);
        QCOMPARE(editor.backgroundPreview()->imagePath(), editor.state().background);

        click(editor.saveButton());
        const Record config = saves.list.value(0).config;
        // "imported_image" only tells the editor where to start. It must not reach the saved role,
        // which refers to the two copies instead.
        QVERIFY(!config.contains("imported_image"));
        QCOMPARE(json::getString(config, "background"), editor.state().background);
    }

    void adoptedPictureClosedLeavesNoAvatar()
    {
        const QString picture = writePicture(AppPaths::temporaryDir() + "/import/card2.png");
        CropHelper::setDialogHookForTests([](CropDialog &dialog) { dialog.reject(); });
        Saves saves;
        RoleConfigDialog editor(Record{{"name", "Card"}, {"imported_image", toStd(picture)}},
                                saves.callback());
        editor.show();
        QTRY_VERIFY(editor.findChildren<CropDialog *>().isEmpty());
        QVERIFY(test::settleWorkers()); // what the closed crop started has ended
        QVERIFY(editor.state().avatar.isEmpty());
        // Closing the crop gives up the whole picture: it is not taken as the background either,
        // although the background needs no crop. Save then complains about the missing avatar as
        // for any new role.
        QVERIFY(editor.state().background.isEmpty());
        click(editor.saveButton());
        QCOMPARE(test::toastText(), QStringLiteral("Please select avatar image"));
        QVERIFY(saves.list.isEmpty());
    }

    void pictureArrivingAfterCloseChangesNothing()
    {
        const QString picture = writePicture(AppPaths::temporaryDir() + "/import/late.png");
        Saves saves;
        // The QPointer turns null when the editor is deleted, which is how the test learns of it.
        // The editor is on the heap because it has to go away in the middle of its own work.
        QPointer<RoleConfigDialog> editor = new RoleConfigDialog(
            Record{{"name", "Card"}, {"imported_image", toStd(picture)}}, saves.callback());
        // The editor goes away while the crop is being copied.
        CropHelper::setDialogHookForTests([editor](CropDialog &dialog) {
            // Connected before save(), which finishes the dialog; a later connection could miss
            // the signal. deleteLater() lets the running handlers return first, so the editor goes
            // while the picture is still on its way.
            QObject::connect(&dialog, &QDialog::finished, editor, [editor] { editor->deleteLater(); });
            dialog.save();
        });
        editor->show();
        QTRY_VERIFY(!editor);
        // The crop and the copy run on the worker pool, each followed by a step on this
        // thread: let every one of them end, however slow the machine, before looking.
        QVERIFY(test::settleWorkers());
        // Work that ends after the editor has gone must remove its own files: neither a copy in
        // the documents folder nor a crop in the temporary one may remain.
        QCOMPARE(filesIn(docs(), "avatar_*"), QStringList());
        QCOMPARE(filesIn(docs(), "background_*"), QStringList());
        QCOMPARE(cropFiles(), QStringList());
        QVERIFY(saves.list.isEmpty());
    }

    // ---- Menu and hook ----

    void menuEntriesFromOtherFeatures()
    {
        QStringList ran;
        // Builds an entry whose action records its own value and the role's name, so the test sees
        // both which entry ran and on which editor. The value pointer may be kept because the
        // callers pass string literals.
        auto entry = [&ran](const char *value, bool onlyWhenEditing) {
            RoleConfigDialog::MenuEntry e;
            e.value = QLatin1String(value);
            e.icon = QStringLiteral("export");
            e.label = [value]() -> QString { return QStringLiteral("Label ") + QLatin1String(value); };
            e.onlyWhenEditing = onlyWhenEditing;
            e.run = [&ran, value](RoleConfigDialog &editor) {
                ran << QLatin1String(value) + ":" + editor.state().text("name");
            };
            return e;
        };
        RoleConfigDialog::registerMenuEntry(entry("ai_update", false));
        RoleConfigDialog::registerMenuEntry(entry("export_json", true));
        RoleConfigDialog::registerMenuEntry(entry("translate", false));
        RoleConfigDialog::registerMenuEntry(entry("import", false));

        Saves saves;
        RoleConfigDialog fresh(std::nullopt, saves.callback());
        QStringList values;
        for (const auto &[value, label] : fresh.menuEntries())
            values << value;
        // The order is not that of registration: ai_update was registered first and comes last.
        // export_json is absent because this editor was opened for a new role.
        QCOMPARE(values, QStringList({"translate", "import", "ai_update"}));
        // The editor is never shown in this test, so isVisible() would be false in any case.
        // isHidden() tells whether the button itself was hidden.
        QVERIFY(!fresh.menuButton()->isHidden());

        RoleConfigDialog edited(storedRole("r1", "Mia"), saves.callback());
        values.clear();
        for (const auto &[value, label] : edited.menuEntries())
            values << value;
        QCOMPARE(values, QStringList({"translate", "import", "export_json", "ai_update"}));

        // The menu is made when it opens; each entry with its icon and label.
        QMenu *menu = edited.menuButton()->menu();
        // Emitting the signal by hand fills the menu without opening a popup on the screen. Before
        // this the menu need not have any actions.
        Q_EMIT menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 4);
        QCOMPARE(menu->actions()[2]->text(), QStringLiteral("Label export_json"));
        QVERIFY(!menu->actions()[2]->icon().isNull());
        menu->actions()[2]->trigger();
        // Triggering the action may run the entry on a later turn of the event loop, so this
        // polls. pickMenuEntry() below is checked without waiting.
        QTRY_COMPARE(ran, QStringList{"export_json:Mia"});
        ran.clear();

        edited.pickMenuEntry("export_json");
        fresh.pickMenuEntry("export_json"); // not offered there
        QCOMPARE(ran, QStringList{"export_json:Mia"});
    }

    void noMenuEntriesHideTheMenu()
    {
        Saves saves;
        RoleConfigDialog editor(std::nullopt, saves.callback());
        // init() has removed all registered entries, so there is nothing to offer and the button
        // must not open an empty menu.
        QVERIFY(editor.menuButton()->isHidden());
    }

    void installedAsTheRoleEditorHook()
    {
        // With no editor installed, openEditor() reports false and must cope with a null page and
        // empty callbacks.
        QVERIFY(!RolePages::openEditor(nullptr, std::nullopt, {}));
        RoleConfigDialog::install();
        QVERIFY(RolePages::hasEditor());
        QWidget page;
        page.resize(700, 800);
        page.show();
        int closed = 0;
        QList<RoleSaveKind> kinds;
        // The callbacks refer to the local counters, so the counters have to outlive both editors
        // opened below.
        RolePages::EditorCallbacks callbacks;
        callbacks.onSave = [&kinds](const Record &, RoleSaveKind kind) { kinds << kind; };
        callbacks.onClosed = [&closed] { ++closed; };
        QVERIFY(RolePages::openEditor(&page, storedRole("r1", "Mia"), callbacks));
        QPointer<RoleConfigDialog> editor = page.findChild<RoleConfigDialog *>();
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->windowModality(), Qt::WindowModal);
        click(editor->saveButton());
        QCOMPARE(kinds, QList<RoleSaveKind>{RoleSaveKind::Save});
        // onClosed has run by the time the click returns, while the editor itself is deleted a
        // little later. That is why only the next check polls.
        QCOMPARE(closed, 1);
        QTRY_VERIFY(!editor);

        // An editor that goes away with its page says so too, once.
        auto *other = new QWidget;
        other->show();
        QVERIFY(RolePages::openEditor(other, std::nullopt, callbacks));
        QVERIFY(other->findChild<RoleConfigDialog *>());
        // Deleting the page deletes the editor as its child, with no Save or close before it. The
        // count goes from 1 to 2: the editor reports its end, and does so only once.
        delete other;
        QCOMPARE(closed, 2);
    }

    // ---- Look ----

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        const QString lang = chinese ? "zh" : "en";
        Saves saves;
        {
            RoleConfigDialog fresh(std::nullopt, saves.callback());
            fresh.resize(760, 900);
            fresh.show();
            VANTI_VERIFY_PICTURE(&fresh, "role_editor_new_" + lang, {fresh.saveButton()->text()});
        }

        // Written straight into the documents folder, so that getRelativePath() can turn the paths
        // into the form in which a role stores them.
        const QString avatar = writePicture(docs() + "/shot_avatar.png", QSize(300, 300));
        const QString background = writePicture(docs() + "/shot_background.jpg", QSize(1200, 800));
        test::writeFile(docs() + "/vectorBook/lore.txt", "text");
        test::writeFile(docs() + "/vectorBook/lore.txt.vector.json", "[]");
        test::writeFile(docs() + "/vectorBook/notes.md", "text");
        test::writeFile(docs() + "/vectorBook/notes.md.vector.json", "[]");
        StorageService().updateKnowledgeBookMeta("lore.txt", QStringLiteral("world"));
        StorageService().saveSelectedKnowledgeBooks({"lore.txt", "notes.md"});
        const Record given{{"id", "r1"},
                           {"name", "Mia"},
                           {"avatar", toStd(PathUtils::getRelativePath(avatar))},
                           {"background", toStd(PathUtils::getRelativePath(background))},
                           {"desp", "A painter who lives by the sea and talks about colours."},
                           {"first_message", "Hello! Shall we paint the sunset together?"},
                           {"language_params", "quality=hd&role.name=xiaoxiao"},
                           {"personality", "Calm, curious"},
                           {"alternate_greetings", "Good morning!|||Nice weather today."},
                           {"enabled_knowledge_books", "lore.txt"},
                           {"similarity_threshold", "0.55"},
                           {"idle_video", "https://video.example/idle.mp4"},
                           {"regex_enabled", "true"}};
        RoleConfigDialog edited(given, saves.callback());
        QSignalSpy loaded(&edited, &RoleConfigDialog::knowledgeBooksLoaded);
        edited.resize(760, 900);
        edited.show();
        // The books and the background both arrive after show(). A picture taken earlier would
        // show a half-filled form, and how much of it would depend on the speed of the machine.
        QVERIFY(loaded.count() == 1 || loaded.wait(test::kWaitMs));
        QTRY_COMPARE(edited.backgroundPreview()->state(), BackgroundImage::State::Shown);
        VANTI_VERIFY_PICTURE(&edited, "role_editor_edit_" + lang,
                             {"Mia", "A painter who lives by the sea and talks about colours."});

        // Every section open, scrolled to each of them.
        edited.advancedSection()->setOpen(true);
        edited.knowledgeSection()->setOpen(true);
        edited.regexSection()->setOpen(true);
        auto *scroll = edited.findChild<QScrollArea *>(QStringLiteral("formScroll"));
        QVERIFY(scroll);
        const QList<QPair<QWidget *, QString>> parts = {{edited.idleVideoSelector(), "videos"},
                                                        {edited.advancedSection(), "advanced"},
                                                        {edited.knowledgeSection(), "knowledge"}};
        for (const auto &[section, part] : parts) {
            // Runs on each round, because opening the sections moves everything below them and a
            // position read too early would be the old one.
            settle();
            // mapTo() gives the top of the section within the scrolled form, and the bar moves it
            // to the upper edge. Near the end of the form the bar stops at its maximum, so the
            // section then sits lower in the picture.
            scroll->verticalScrollBar()->setValue(section->mapTo(scroll->widget(), QPoint(0, 0)).y());
            VANTI_VERIFY_PICTURE(&edited, "role_editor_edit_" + part + "_" + lang, {});
        }
    }
};

// The class is declared in a .cpp file, so the code that moc makes for its Q_OBJECT has to be
// included here, after the declaration.
VANTI_REGISTER_TEST(TestRoleConfigDialog)
#include "tst_roleconfigdialog.moc"
