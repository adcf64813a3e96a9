// The injected prompt edit screen: the result map, the checks, the drop-downs with values
// outside their choices, and the depth slider shown for the chat history only.
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/prompts/PromptPagesSupport.h"

#include "core/platform/Json.h"
#include "core/shell/ToastUtils.h"
#include "tests/core/prompts/InjectedPromptFixture.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/prompts/PromptEditScreen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test::promptpages;

namespace editscreentest {

// Chooses the entry of a drop-down that carries the value.
void choose(QComboBox *box, const QString &value)
{
    // findData looks for the value stored with an entry, not its translated text, and returns -1
    // when no entry carries it. The failing check leaves only this helper: the test is marked
    // failed, but the caller runs on.
    const int index = box->findData(value);
    QVERIFY2(index >= 0, qPrintable(value));
    box->setCurrentIndex(index);
}

} // namespace editscreentest

using namespace editscreentest;

// Each test builds a screen from an Input, drives its fields, and then reads savedPrompt(), which
// stays empty until a save passes the checks. Most expected maps are compared as whole dumps, so
// an extra or lost key fails as well as a wrong value.
class TestPromptEditScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and each data row. The texts compared below are the English ones, and
    // a toast left by an earlier row could otherwise satisfy the next one.
    void init()
    {
        test::useLanguage(false);
        ToastUtils::clearSnackBars();
    }
    void cleanup() { test::resetGlobals(); }

    void addingGivesAPromptWithoutId()
    {
        PromptEditScreen screen(PromptEditScreen::Input::forNewPrompt());
        QCOMPARE(screen.windowTitle(), QStringLiteral("Add Injected Prompt"));
        QCOMPARE(screen.roleBox()->currentData().toString(), QStringLiteral("system"));
        QCOMPARE(screen.positionBox()->currentText(), QStringLiteral("Relative"));
        QCOMPARE(screen.statusBox()->currentText(), QStringLiteral("Set as Global"));
        // The screen is never shown here, and isVisible() is false for the children of an unshown
        // window. isHidden() tells whether the row itself was hidden.
        QVERIFY(screen.depthRow()->isHidden());

        // Only the name is trimmed: "  Name  " is saved as "Name", while the content keeps its
        // leading blanks and the closing newline.
        screen.nameField()->setText("  Name  ");
        screen.contentArea()->setText("  content kept as typed \n");
        screen.saveButton()->click();
        QCOMPARE(screen.result(), int(QDialog::Accepted));
        QVERIFY(screen.savedPrompt());
        // No 'id' key is expected for a new prompt. Depth 1 is written although its row is hidden,
        // and the untouched group is an empty string rather than a missing key.
        const Record expected = test::injected::quotedJson(
            "{'name':'Name','content':'  content kept as typed \\n','role':'system',"
            "'position':'relative','depth':1,'enableStatus':'global','group':''}");
        QCOMPARE(json::dumpQ(*screen.savedPrompt()), json::dumpQ(expected));
    }

    void editingKeepsTheIdAndTrimsTheGroup()
    {
        // The 'extra' key is there to be dropped: the saved map holds just the keys the screen
        // knows.
        const Record prompt = test::injected::quotedJson(
            "{'id':'42','name':'Old','content':'c','role':'user','position':'chat_history',"
            "'depth':7,'enableStatus':'manual','group':'G','extra':1}");
        PromptEditScreen screen(PromptEditScreen::Input::forPrompt(prompt));
        QCOMPARE(screen.windowTitle(), QStringLiteral("Edit Injected Prompt"));
        QVERIFY(!screen.depthRow()->isHidden());
        QCOMPARE(screen.depthValue()->text(), QStringLiteral("7"));
        screen.groupField()->setText("  New group ");
        choose(screen.statusBox(), "disabled");
        screen.saveButton()->click();
        QVERIFY(screen.savedPrompt());
        // Status and group take the edited values, the group trimmed. The id, role, position and
        // depth come back as they were given.
        QCOMPARE(json::dumpQ(*screen.savedPrompt()),
                 json::dumpQ(test::injected::quotedJson(
                     "{'id':'42','name':'Old','content':'c','role':'user','position':'chat_history',"
                     "'depth':7,'enableStatus':'disabled','group':'New group'}")));
    }

    void checksBeforeClosing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("toast");
        // Each row names the one toast expected. Blanks, newlines and tabs count as empty, and the
        // last row fixes the order of the two checks.
        QTest::newRow("blank name") << "   " << "text" << "Name cannot be empty";
        QTest::newRow("blank content") << "name" << " \n\t" << "Content cannot be empty";
        QTest::newRow("both empty: the name first") << "" << "" << "Name cannot be empty";
    }
    void checksBeforeClosing()
    {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QString, toast);
        PromptEditScreen screen(PromptEditScreen::Input::forNewPrompt());
        screen.show();
        screen.nameField()->setText(name);
        screen.contentArea()->setText(content);
        // Ctrl+S saves, as the Save button does.
        QApplication::setActiveWindow(&screen);
        // The key goes to the name field, so saving has to work while a text field has the input.
        QTest::keyClick(screen.nameField(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(toastText(), toast);
        // A failed check neither fills the result nor closes the window, so what was typed can be
        // corrected.
        QVERIFY(!screen.savedPrompt());
        QVERIFY(screen.isVisible());
    }

    void depthIsKeptWhileHidden()
    {
        PromptEditScreen screen(PromptEditScreen::Input::forNewPrompt());
        screen.show();
        choose(screen.positionBox(), "chat_history");
        QVERIFY(screen.depthRow()->isVisible());
        // The slider's minus is unavailable at 1.
        QVERIFY(!screen.depthSlider()->minusButton()->isEnabled());
        // One click is one step: from the initial 1 the two clicks give 2 and then 3.
        screen.depthSlider()->plusButton()->click();
        screen.depthSlider()->plusButton()->click();
        QCOMPARE(screen.depthValue()->text(), QStringLiteral("3"));
        choose(screen.positionBox(), "relative");
        QVERIFY(!screen.depthRow()->isVisible());
        screen.nameField()->setText("n");
        screen.contentArea()->setText("c");
        screen._save();
        QCOMPARE(json::getString(*screen.savedPrompt(), "position"), QStringLiteral("relative"));
        // The depth chosen under "chat_history" is saved with "relative" too. Hiding the row must
        // not reset it to 1.
        QCOMPARE((*screen.savedPrompt())["depth"].get<int>(), 3);
    }

    void plusIsUnavailableAtAHundred()
    {
        PromptEditScreen::Input input = PromptEditScreen::Input::forNewPrompt();
        // The position is set as well because the depth row belongs to the chat history. At 100,
        // the top of the range, only the way down stays open.
        input.position = "chat_history";
        input.depth = 100;
        PromptEditScreen screen(input);
        QVERIFY(!screen.depthSlider()->plusButton()->isEnabled());
        QVERIFY(screen.depthSlider()->minusButton()->isEnabled());
    }

    void valuesOutsideTheChoicesComeBackUnchanged_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("result");
        // Nothing is normalised on a plain save: the unknown words return as they came, and depth
        // 0 is not raised to 1.
        QTest::newRow("odd role, position, status and depth")
            << "{'id':'1','name':'n','content':'c','role':'narrator','position':'absolute',"
               "'depth':0,'enableStatus':'全局','group':'g'}"
            << "{'id':'1','name':'n','content':'c','role':'narrator','position':'absolute',"
               "'depth':0,'enableStatus':'全局','group':'g'}";
        // The missing role, status and group are filled with "system", "global" and an empty
        // string, while 250 is not cut to 100.
        QTest::newRow("depth above the range in the chat history")
            << "{'id':'2','name':'n','content':'c','position':'chat_history','depth':250}"
            << "{'id':'2','name':'n','content':'c','role':'system','position':'chat_history',"
               "'depth':250,'enableStatus':'global','group':''}";
    }
    void valuesOutsideTheChoicesComeBackUnchanged()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, result);
        PromptEditScreen screen(PromptEditScreen::Input::forPrompt(test::injected::quotedJson(prompt)));
        const Record stored = test::injected::quotedJson(prompt);
        // Each odd value is an entry of its own, chosen.
        if (json::getString(stored, "role") == u"narrator") {
            // The fourth entry is the added "narrator"; a role the box already offers would add
            // none.
            QCOMPARE(screen.roleBox()->count(), 4);
            QCOMPARE(screen.roleBox()->currentText(), QStringLiteral("narrator"));
            QCOMPARE(screen.positionBox()->currentText(), QStringLiteral("absolute"));
            QVERIFY(screen.depthRow()->isHidden());
        } else {
            QCOMPARE(screen.depthValue()->text(), QStringLiteral("250"));
        }
        screen._save();
        QCOMPARE(json::dumpQ(*screen.savedPrompt()), json::dumpQ(test::injected::quotedJson(result)));
    }

    void aDepthBelowTheRangeMovesOnlyWithTheSlider()
    {
        PromptEditScreen::Input input = PromptEditScreen::Input::forNewPrompt();
        input.position = "chat_history";
        // 0 is one below the range and is shown as it is. The first plus leads to 1, the lowest
        // regular value, and not past it.
        input.depth = 0;
        PromptEditScreen screen(input);
        QCOMPARE(screen.depthValue()->text(), QStringLiteral("0"));
        QVERIFY(!screen.depthSlider()->minusButton()->isEnabled());
        screen.depthSlider()->plusButton()->click();
        QCOMPARE(screen.depth(), 1);
    }

    void backGivesNoResult()
    {
        PromptEditScreen screen(PromptEditScreen::Input::forNewPrompt());
        screen.show();
        // Both fields are valid, so the missing result comes from Escape and not from a failed
        // check.
        screen.nameField()->setText("n");
        screen.contentArea()->setText("c");
        QTest::keyClick(&screen, Qt::Key_Escape);
        QVERIFY(!screen.isVisible());
        QVERIFY(!screen.savedPrompt());
    }

    void screenshots_data() { test::addLanguageRows(); }
    void screenshots()
    {
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        // The position is the chat history so that the picture includes the depth row.
        PromptEditScreen screen(PromptEditScreen::Input::forPrompt(test::injected::quotedJson(
            "{'id':'1','name':'Remember the user','content':'Mention what the user said before, "
            "in one short sentence.\\nNever invent memories.','role':'user',"
            "'position':'chat_history','depth':4,'enableStatus':'manual','group':'Memory'}")));
        screen.resize(760, 820);
        // The listed texts come from the prompt itself and are not translated, so one list serves
        // both languages.
        VANTI_VERIFY_PICTURE(&screen, chinese ? "prompt_edit_zh" : "prompt_edit_en",
                             {"Remember the user", "Never invent memories.", "Memory"});
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
VANTI_REGISTER_TEST(TestPromptEditScreen)
#include "tst_prompteditscreen.moc"
