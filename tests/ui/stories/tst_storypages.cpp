// The story reader and the story settings page offscreen: what a click, a right-click and the
// dialogs do, the link button, and both pages' look in English and Chinese.
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryInfoState.h"
#include "core/stories/StoryReaderState.h"
#include "core/stories/StoryStore.h"
#include "tests/core/stories/StoryPreferences.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/CoroWait.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/ToastText.h"
#include "tests/support/ui/OutsideText.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/common/ChoiceChip.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/stories/StoryDetailPage.h"
#include "ui/stories/StoryGenerationDialog.h"
#include "ui/stories/StoryInfoPage.h"
#include "ui/stories/StoryTalkView.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// The first API config is the one that listsWithServer points at the test server. Of the three
// roles, Anna has the id "r1", which the tests store in a story or set in the reader as the chosen
// role.
Record prefsLists()
{
    return Record{{"api_configs", Record::array({test::apiConfig("a1", "Work model", true),
                                                 test::apiConfig("a2", "Story model", false)})},
                  {"role_configs",
                   Record::array({test::roleConfig("r1", "Anna"), test::roleConfig("r2", "Ben"),
                                  test::roleConfig("r3", "Cleo")})}};
}

// Shows the reader and waits for its story to open. The spy is attached before isOpen() is asked,
// so a story already open is not waited for and one that opens later is not missed.
std::unique_ptr<StoryDetailPage> openReader(const StoryConfigRef &config)
{
    auto page = std::make_unique<StoryDetailPage>(config);
    page->resize(900, 720);
    page->show();
    QSignalSpy opened(page->state(), &StoryReaderState::opened);
    if (!page->state()->isOpen())
        opened.wait(vanti::test::kWaitMs);
    return page;
}

// The position is in the widget's own coordinates. The rectangles of talks and their buttons
// belong to the talk view's viewport, so that is the widget to pass for them.
void clickAt(QWidget *widget, const QPoint &pos)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// The preference lists with the API config pointed at the server, and custom prompts.
Record listsWithServer(const test::LoopbackServer &server,
                       const Record &customPrompts = Record::object())
{
    Record lists = prefsLists();
    // The base address ends in /v1; requests then arrive at /v1/chat/completions, the path the
    // tests route.
    lists["api_configs"][0]["apiBaseUrl"] = toStd(server.url(QStringLiteral("/v1")));
    if (!customPrompts.empty())
        lists["custom_prompts"] = customPrompts;
    return lists;
}

// Takes the user's way: arrow, menu, first entry, dialog. An earlier dialog must be deleted before
// this is called again, or findChild may return the old one; customContinuationDialog waits on a
// QPointer for that. Gives nullptr when the menu or the dialog is not found.
StoryGenerationDialog *openCustomDialog(StoryDetailPage *page)
{
    page->continueButton()->menuArrow()->click();
    auto *menu = page->continueButton()->findChild<QMenu *>(QStringLiteral("continueMenu"));
    if (!menu)
        return nullptr;
    menu->actions().first()->trigger();
    menu->close();
    return page->findChild<StoryGenerationDialog *>();
}

ChoiceChip *chipNamed(StoryGenerationDialog *dialog, const QString &name)
{
    for (ChoiceChip *chip : dialog->chips()) {
        if (chip->text() == name)
            return chip;
    }
    return nullptr;
}

// Lists the names in chip order, whatever the order of the clicks. An empty list means that no
// role is chosen, which the reader's caption calls "Auto".
QStringList checkedChips(StoryGenerationDialog *dialog)
{
    QStringList names;
    for (ChoiceChip *chip : dialog->chips()) {
        if (chip->isChecked())
            names << chip->text();
    }
    return names;
}

} // namespace

// The tests keep their stories under the same id, "s", so they also share one file and one place
// in StoryStore. That makes the order around a test matter: pending writes end first, then hooks
// and globals are reset, and the next init clears the files.
class TestStoryPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        test::clearStories();
        ToastUtils::clearSnackBars();
    }
    void cleanup()
    {
        // A page may have started a write that outlives it. Without this wait the write could land
        // after the next init has cleared the files.
        QTRY_VERIFY(StoryStore::instance().isIdle(QStringLiteral("s")));
        // openLink installs an opener that refers to a list local to that test, so it must not
        // stay behind.
        SettingsHooks::reset();
        test::resetGlobals();
    }

    void readerClicks()
    {
        // Six talks, three of them read: the counter starts at 3/6, and one click makes it 4/6.
        auto config = test::storyConfig("s", test::storyWithTalks(6, 3));
        auto page = openReader(config);
        StoryTalkView *view = page->talkView();
        // A bubble's rectangle is empty until its talk has been laid out; before that there is no
        // centre to click.
        QTRY_VERIFY(!view->bubbleRect(2).isEmpty());
        // A click on the continue button shows one more talk.
        clickAt(page->continueButton(), page->continueButton()->rect().center());
        QCOMPARE(page->state()->counter(), QStringLiteral("4/6"));
        // A click on a talk opens its row; the Copy button works once it is open.
        QTRY_VERIFY(!view->bubbleRect(1).isEmpty());
        clickAt(view->viewport(), view->bubbleRect(1).center());
        // Rows count from 0 and talk ids from 1, so row 1 is talk "t2".
        QCOMPARE(page->state()->openMenu(), QStringLiteral("t2"));
        // Wait for the row to be fully open before pressing a button in it.
        QTRY_COMPARE(view->actionRowOpening(1), 1.0);
        clickAt(view->viewport(), view->actionRect(1, 0).center());
        QCOMPARE(test::toastText(), QStringLiteral("Copy to clipboard success"));
        // Copying closes the row again: no talk is left as the open one.
        QCOMPARE(page->state()->openMenu(), QString());
    }

    // The talks' "…" buttons show where the mouse is, not beside every talk at once.
    void moreButtonFollowsTheMouse()
    {
        auto page = openReader(test::storyConfig("s", test::storyWithTalks(6, 3)));
        StoryTalkView *view = page->talkView();
        QTRY_VERIFY(!view->bubbleRect(2).isEmpty());
        // Three talks are read, so rows 0 to 2 are the ones on view. None may show its button
        // before the mouse has moved.
        for (int row = 0; row < 3; ++row)
            QVERIFY(!view->isMoreShown(row));
        QTest::mouseMove(view->viewport(), view->bubbleRect(1).center());
        QTRY_VERIFY(view->isMoreShown(1));
        QVERIFY(!view->isMoreShown(2));
        QTest::mouseMove(view->viewport(), view->bubbleRect(2).center());
        QTRY_VERIFY(view->isMoreShown(2));
        QVERIFY(!view->isMoreShown(1));
        // Its place still opens the menu from a click.
        QVERIFY(!view->moreRect(2).isEmpty());
    }

    void editAndDeleteThroughDialogs()
    {
        auto config = test::storyConfig("s", test::storyWithTalks(3));
        auto page = openReader(config);
        QDialog *dialog = page->showEditTextDialog(QStringLiteral("t2"));
        QVERIFY(dialog);
        auto *field = dialog->findChild<TextareaWithFullScreen *>(QStringLiteral("talkTextField"));
        QCOMPARE(field->text(), QStringLiteral("Line 2"));
        field->setText(QStringLiteral("   "));
        auto *save = dialog->findChild<QPushButton *>(QStringLiteral("saveButton"));
        save->click();
        QCOMPARE(test::toastText(), QStringLiteral("Dialog content cannot be empty"));
        QVERIFY(dialog->isVisible());
        field->setText(QStringLiteral(" Better line "));
        // The dialog is deleted after it closes, and the guard turns null when that has happened.
        // The blanks before kept it open; this text is accepted and stored without its outer
        // blanks.
        QPointer<QDialog> guard(dialog);
        save->click();
        QTRY_VERIFY(!guard);
        QCOMPARE(page->state()->model()->index(1).data().toString(), QStringLiteral("Better line"));

        page->confirmDelete(QStringLiteral("t1"));
        auto *box = page->findChild<QMessageBox *>(QStringLiteral("deleteTalkConfirm"));
        QVERIFY(box);
        QVERIFY(box->text().endsWith(QStringLiteral("\n\n\"Line 1\"")));
        box->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        // The story starts at 3/3. Deleting its first talk lowers the read count together with the
        // total, giving 2/2 and not 3/2.
        QTRY_COMPARE(page->state()->counter(), QStringLiteral("2/2"));
        // The counter changes in memory and the file follows, so the save has to end before
        // last_read_index is read back.
        test::wait(page->state()->saved());
        QCOMPARE(json::parse(test::readFile(test::storyPath("s")))["last_read_index"], Record(2));
    }

    void customContinuationDialog()
    {
        test::LoopbackServer server;
        server.route("POST", "/v1/chat/completions",
                     test::openAiWhole(QStringLiteral("Ben: Onwards")));
        // The section around S appears when there is a suggestion, and count fills in the number
        // of talks. With five talks and no suggestion the prompt reads "C5"; a suggestion of
        // blanks taken as real would give "SC5".
        test::StoryPreferences prefs(listsWithServer(
            server, Record{{"storyEndingPrompt", "{{#suggestion}}S{{/suggestion}}C{{count}}"}}));
        Record data = test::storyWithTalks(3);
        // The story brings its own last choices, and both the button's caption and the dialog
        // start from them: four talks and Anna.
        data["lastGenerateCount"] = 4;
        data["lastSelectedRoles"] = Record::array({"r1"});
        auto page = openReader(test::storyConfig("s", data));
        StoryContinueButton *button = page->continueButton();
        QCOMPARE(button->label(), QStringLiteral("✦ Write ✦"));
        QVERIFY(button->isTappable());
        QCOMPARE(button->caption(), QStringLiteral("4 sentences · Anna"));

        // The small arrow of the continue button opens the menu with the custom continuation.
        StoryGenerationDialog *dialog = openCustomDialog(page.get());
        QVERIFY(dialog);
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("Generate count: 4"));
        QCOMPARE(checkedChips(dialog), QStringList{"Anna"});

        // Reset, then Cancel: nothing changes in the reader.
        dialog->resetButton()->click();
        QCOMPARE(test::toastText(), QStringLiteral("Reset to default settings"));
        QVERIFY(dialog->isVisible());
        // Reset goes to the defaults, six talks and no role, not to the story's stored four and
        // Anna. It changes the dialog alone: after Cancel the reader still has 4, and a new dialog
        // starts from that.
        QCOMPARE(dialog->count(), 6);
        QCOMPARE(checkedChips(dialog), QStringList());
        QPointer<StoryGenerationDialog> guard(dialog);
        dialog->cancelButton()->click();
        QTRY_VERIFY(!guard);
        QCOMPARE(page->state()->talksPerRun, 4);
        dialog = openCustomDialog(page.get());
        QCOMPARE(dialog->count(), 4);
        QCOMPARE(checkedChips(dialog), QStringList{"Anna"});

        // Every chip off, one more talk, a suggestion of blanks: remembered, then sent.
        chipNamed(dialog, QStringLiteral("Anna"))->click();
        QCOMPARE(checkedChips(dialog), QStringList());
        dialog->slider()->plusButton()->click();
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("Generate count: 5"));
        dialog->suggestionField()->setText(QStringLiteral("   \n "));
        guard = dialog;
        dialog->actionButton()->click();
        QTRY_VERIFY(!guard);
        QCOMPARE(page->state()->talksPerRun, 5);
        QCOMPARE(page->state()->chosenRoleIds, QStringList());
        // The request has to reach the server before its body is read below; the idle state then
        // shows that the reply has been dealt with.
        QVERIFY(server.waitForRequests(1));
        QTRY_VERIFY(page->state()->isIdle());
        QCOMPARE(
            json::getString(json::parse(server.lastRequest().body)["messages"].back(), "content"),
            QStringLiteral("C5"));
        // The reply holds one talk although five were asked for, so 3/3 becomes 4/4: the counter
        // follows what came back.
        QTRY_COMPARE(page->state()->counter(), QStringLiteral("4/4"));
        QCOMPARE(button->caption(), QStringLiteral("5 sentences · Auto"));
        test::wait(page->state()->saved());
        const Record stored = json::parse(test::readFile(test::storyPath("s")));
        QCOMPARE(stored["lastGenerateCount"], Record(5));
        // An empty choice is stored as an empty array. It replaces the "r1" from before, which a
        // skipped key would have left in place.
        QCOMPARE(stored["lastSelectedRoles"], Record::array());
    }

    void countStaysWithinRange()
    {
        test::StoryPreferences prefs(prefsLists());
        Record data = test::storyWithTalks(2);
        data["lastGenerateCount"] = 20;
        auto page = openReader(test::storyConfig("s", data));
        StoryGenerationDialog *dialog = page->showCustomContinueDialog();
        QCOMPARE(dialog->count(), 20);
        // Twenty is the upper end, so plus is disabled, and click() on a disabled button does
        // nothing.
        QVERIFY(!dialog->slider()->plusButton()->isEnabled());
        dialog->slider()->plusButton()->click();
        QCOMPARE(dialog->count(), 20);
        // From 20, nineteen clicks reach 1 and the other six must have no effect.
        for (int i = 0; i < 25; ++i)
            dialog->slider()->minusButton()->click();
        QCOMPARE(dialog->count(), 1);
        QCOMPARE(dialog->countLabel()->text(), QStringLiteral("Generate count: 1"));
        dialog->reset();
        QCOMPARE(dialog->count(), 6);
        dialog->reject();
    }

    void unnamedRoleChip()
    {
        test::StoryPreferences prefs(prefsLists());
        Record data = test::storyWithTalks(2);
        // A role with a number for an id and no name. Its chip is labelled "Unknown role", while
        // the id is handed on as the text "7".
        data["roles"].push_back(Record{{"id", 7}, {"base64", ""}});
        auto page = openReader(test::storyConfig("s", data));
        StoryGenerationDialog *dialog = page->showRewriteDialog(QStringLiteral("t1"));
        ChoiceChip *chip = chipNamed(dialog, QStringLiteral("Unknown role"));
        QVERIFY(chip);
        chip->click();
        QCOMPARE(dialog->roleIds(), QStringList{"7"});
        QCOMPARE(checkedChips(dialog), QStringList{"Unknown role"});
        dialog->reject();
    }

    void rewriteDialogsFromTheActionRow()
    {
        test::LoopbackServer server;
        server.route("POST", "/v1/chat/completions",
                     test::openAiWhole(QStringLiteral("Anna: Sharper")));
        // The prompt is the suggestion and nothing else, so the request body shows directly how
        // the field's text was trimmed.
        test::StoryPreferences prefs(
            listsWithServer(server, Record{{"storySingleRewritePrompt", "{{suggestion}}"}}));
        auto page = openReader(test::storyConfig("s", test::storyWithTalks(4)));
        StoryTalkView *view = page->talkView();
        QTRY_VERIFY(!view->bubbleRect(1).isEmpty());
        clickAt(view->viewport(), view->bubbleRect(1).center());
        QTRY_COMPARE(view->actionRowOpening(1), 1.0);

        // The third button: the story from this talk on.
        clickAt(view->viewport(), view->actionRect(1, 2).center());
        auto *rewrite = page->findChild<StoryGenerationDialog *>();
        QVERIFY(rewrite);
        QCOMPARE(rewrite->kind(), StoryGenerationDialog::Kind::RewriteFrom);
        QVERIFY(rewrite->findChild<QWidget *>(QStringLiteral("replaceWarning")));
        QCOMPARE(rewrite->actionButton()->text(), QStringLiteral("Rewrite subsequent"));
        QPointer<StoryGenerationDialog> guard(rewrite);
        rewrite->reject();
        // The first dialog has to be deleted before the next search, because findChild below takes
        // any StoryGenerationDialog it meets.
        QTRY_VERIFY(!guard);

        // The second: this talk alone, its text quoted; no count, no roles.
        clickAt(view->viewport(), view->bubbleRect(1).center());
        QTRY_COMPARE(view->actionRowOpening(1), 1.0);
        clickAt(view->viewport(), view->actionRect(1, 1).center());
        auto *single = page->findChild<StoryGenerationDialog *>();
        QVERIFY(single);
        QCOMPARE(single->kind(), StoryGenerationDialog::Kind::RewriteSingle);
        QCOMPARE(single->findChild<QLabel *>(QStringLiteral("currentText"))->text(),
                 QStringLiteral("\"Line 2\""));
        // This kind has no slider, no reset button and no chips, so the getters give null or an
        // empty list; code that handles every kind of dialog has to allow for that.
        QVERIFY(!single->slider());
        QVERIFY(!single->resetButton());
        QVERIFY(single->chips().isEmpty());
        single->suggestionField()->setText(QStringLiteral("  Sharper, please "));
        single->actionButton()->click();
        // isIdle is true before a request as well, so this wait means something only because the
        // request has already begun when click() returns.
        QTRY_VERIFY(page->state()->isIdle());
        QCOMPARE(test::toastText(), QStringLiteral("Rewrite success"));
        QCOMPARE(
            json::getString(json::parse(server.lastRequest().body)["messages"].back(), "content"),
            QStringLiteral("Sharper, please"));
        // The reply was "Anna: Sharper"; the speaker's name is split off and the text alone
        // replaces that of talk "t2".
        QCOMPARE(page->state()->model()->index(1).data().toString(), QStringLiteral("Sharper"));
        // Nothing of a single rewrite is remembered.
        QCOMPARE(page->state()->talksPerRun, 6);
        test::wait(page->state()->saved());
    }

    void closingTheReaderCancelsItsRequest()
    {
        test::LoopbackServer server;
        test::ScriptedReply held = test::openAiWhole(QStringLiteral("Anna: Late"));
        held.firstByteDelayMs = 60000; // only a closed connection ends it within the test
        server.route("POST", "/v1/chat/completions", held);
        test::StoryPreferences prefs(listsWithServer(server));
        auto page = openReader(test::storyConfig("s", test::storyWithTalks(2)));
        clickAt(page->continueButton(), page->continueButton()->rect().center());
        QCOMPARE(page->continueButton()->label(), QStringLiteral("Generating..."));
        QVERIFY(server.waitForRequests(1));
        QTRY_COMPARE(server.openConnections(), 1);
        // Destroying the page must end the request. The reply is held for a minute, far longer
        // than QTRY_COMPARE waits, so the connection count can fall to 0 in time only if the
        // reader's side closes it.
        page.reset();
        QTRY_COMPARE(server.openConnections(), 0);
        // A continuation that was cut off saves nothing: the story lived in its config alone, and
        // no file appears for it.
        QVERIFY(!QFile::exists(test::storyPath("s")));
    }

    void saveWaitsForTheLoaders()
    {
        test::StoryPreferences prefs(prefsLists());
        auto config = test::storyConfig("s", test::storyWithTalks(2));
        StoryInfoPage page(config, story::meta(test::storyWithTalks(2)));
        // The loaders may finish at once when the worker is quick: Save and the prompt, which
        // comes from the story decoded on a worker, follow them.
        QCOMPARE(page.saveButton()->isEnabled(), page.state()->isLoaded());
        // No events are handled between the two sides of these comparisons, so they see the same
        // state whether the loaders were quick or not.
        QCOMPARE(page.promptField()->isEnabled(), page.state()->isLoaded());
        // Until the cast is read the page says so, never that there are no roles.
        if (!page.state()->isLoaded()) {
            QVERIFY(page.findChild<QWidget *>(QStringLiteral("castLoading")));
            QVERIFY(!page.findChild<QLabel *>(QStringLiteral("noRoles")));
        }
        QTRY_VERIFY(page.saveButton()->isEnabled());
        QVERIFY(!page.findChild<QWidget *>(QStringLiteral("castLoading")));
        QVERIFY(!page.findChild<QLabel *>(QStringLiteral("noRoles")));
        QCOMPARE(page.findChildren<QFrame *>(QStringLiteral("roleTile")).size(), 2);
        QVERIFY(page.promptField()->isEnabled());
        QCOMPARE(page.promptField()->text(), QStringLiteral("Be vivid"));
        QVERIFY(!page.restartButton()); // only the reader offers a restart
        page.nameField()->setText(QStringLiteral("Renamed"));
        page.saveButton()->click();
        QTRY_COMPARE(test::toastText(), QStringLiteral("Story settings saved"));
        // Saving updates the config object that was passed in, so others who hold it see the new
        // title without reading the file.
        QCOMPARE(json::getString(*config, "title"), QStringLiteral("Renamed"));
    }

    // The cast's names and descriptions came with the story: they show as they stand.
    void castTextsShowAsTyped()
    {
        test::StoryPreferences prefs(prefsLists());
        Record data = test::storyWithTalks(2);
        data["roles"][1]["name"] = toStd(test::kHostileText);
        data["roles"][1]["desp"] = toStd(test::kHostileText);
        StoryInfoPage page(test::storyConfig("s", data), story::meta(data));
        // Before the loaders are done the cast is not on the page yet, and the check would have
        // none of its texts to look at.
        QTRY_VERIFY(page.saveButton()->isEnabled());
        VANTI_VERIFY_OUTSIDE_TEXT_PLAIN(&page);
    }

    // Just the first two rows may reach the opener; the other three are turned down by the page
    // itself.
    void openLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.org/story" << true;
        QTest::newRow("mailto") << "mailto:a@example.org" << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("no address") << "::::" << false;
    }
    void openLink()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        test::StoryPreferences prefs(prefsLists());
        QStringList asked;
        // Takes the place of the system's opener: it notes the address and reports success, so
        // nothing is launched.
        SettingsHooks::setUrlOpener([&](const QString &url) {
            asked << url;
            return true;
        });
        Record meta = Record{{"name", "S"}, {"link", toStd(link)}};
        StoryInfoPage page(test::storyConfig("s", test::storyWithTalks(1)), meta);
        // The page is not shown in this test, so isVisible() would be false for its children.
        // isVisibleTo(&page) asks whether the button would show along with its page.
        QVERIFY(page.openLinkButton()->isVisibleTo(&page));
        page.openLinkButton()->click();
        QCOMPARE(asked.size(), opened ? 1 : 0);
        QCOMPARE(test::toastText(), opened ? QString() : QStringLiteral("Cannot open link"));
        // An opener that could not open it is reported too.
        if (opened) {
            SettingsHooks::setUrlOpener([](const QString &) { return false; });
            page.openLinkButton()->click();
            QCOMPARE(test::toastText(), QStringLiteral("Cannot open link"));
        }
        // Emptying the field hides the button at once, with no save in between.
        page.linkField()->clear();
        QVERIFY(!page.openLinkButton()->isVisibleTo(&page));
    }

    void looks_data() { test::addLanguageRows(); }
    void looks()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        test::StoryPreferences prefs(prefsLists());
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");

        // Reading: asides, the main role on the right, another role and an unknown one on the
        // left, one action row open.
        Record data = test::storyWithTalks(7, 6);
        data["talks"][3]["role_id"] = "nobody";
        data["talks"][1]["text"] = chinese ? "**你好**，这是一段较长的对话，用来看气泡如何折行。"
                                           : "**Hello** — a longer line to see how a bubble wraps "
                                             "across the width of the page.";
        auto page = openReader(test::storyConfig("s", data));
        page->resize(1000, 720);
        QTRY_VERIFY(!page->talkView()->bubbleRect(5).isEmpty());
        page->state()->toggleMenu(QStringLiteral("t2"));
        QTRY_COMPARE(page->talkView()->actionRowOpening(1), 1.0);
        QVERIFY(!test::saveScreenshot(page.get(), "story_reader_" + lang).isEmpty());

        // At the end: "Write" with its caption.
        page->state()->toggleMenu(QStringLiteral("t2"));
        // The last of seven talks becomes read: 6/7 turns into 7/7, and the button now offers to
        // write more.
        page->state()->tapContinue();
        QTRY_COMPARE(page->state()->counter(), QStringLiteral("7/7"));
        QVERIFY(!page->continueButton()->caption().isEmpty());
        QVERIFY(!test::saveScreenshot(page.get(), "story_reader_end_" + lang).isEmpty());
        // The settings page below works on the same story id, so the reader's save ends first.
        test::wait(page->state()->saved());

        // The callback at the end is empty but present, and that is what makes the page offer a
        // restart; saveWaitsForTheLoaders leaves it out and finds no such button.
        StoryInfoPage info(test::storyConfig("s", data),
                           Record{{"name", "The Story"},
                                  {"author", "Ann"},
                                  {"detail", "About it"},
                                  {"link", "https://example.org"}},
                           [] {});
        info.resize(1000, 1300);
        info.show();
        QTRY_VERIFY(info.saveButton()->isEnabled());
        QVERIFY(!test::saveScreenshot(&info, "story_settings_" + lang).isEmpty());
        // Its lower half: the cast, restart and the generation choices.
        for (QScrollArea *area : info.findChildren<QScrollArea *>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        QVERIFY(!test::saveScreenshot(&info, "story_settings_lower_" + lang).isEmpty());
        QDialog *add = info.showAddRoleDialog();
        QVERIFY(!test::saveScreenshot(add, "story_add_role_" + lang).isEmpty());
        add->reject();
        QDialog *edit = info.showEditRoleDialog(0);
        QVERIFY(!test::saveScreenshot(edit, "story_edit_role_" + lang).isEmpty());
        edit->reject();

        // The generation dialogs, one role chosen.
        page->state()->chosenRoleIds = QStringList{QStringLiteral("r1")};
        // The dialogs take the choice from the reader's state, so setting it there makes Anna's
        // chip start out checked.
        StoryGenerationDialog *custom = page->showCustomContinueDialog();
        QVERIFY(!test::saveScreenshot(custom, "story_custom_continue_" + lang).isEmpty());
        custom->reject();
        StoryGenerationDialog *rewrite = page->showRewriteDialog(QStringLiteral("t2"));
        QVERIFY(!test::saveScreenshot(rewrite, "story_rewrite_from_" + lang).isEmpty());
        rewrite->reject();
        StoryGenerationDialog *single =
            page->showRewriteSingleDialog(data["talks"][1], QStringLiteral("t2"));
        QVERIFY(!test::saveScreenshot(single, "story_rewrite_single_" + lang).isEmpty());
        single->reject();
    }
};

VANTI_REGISTER_TEST(TestStoryPages)
#include "tst_storypages.moc"
