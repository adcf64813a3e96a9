// The regenerate dialog (what each way of closing it answers, its undo button) and the chat
// page's regenerate button: offered only after a reply, and a confirmed dialog resends the turn.
#include "core/chat/ChatSession.h"
#include "core/platform/Text.h"
#include "tests/support/CoroWait.h"
#include "tests/support/OpenAiReplies.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "tests/ui/chat/ChatPageFixture.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatInputBox.h"
#include "ui/chat/RegenerateDialog.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace vanti;
using namespace vanti::test;
using namespace vanti::ui;

namespace {

using Kind = ChatRegenerate::Choice::Kind;

// Searches the application's top-level widgets, since neither RegenerateDialog::ask nor the page's
// button gives the test a pointer to the dialog. It answers null while none is showing, so callers
// poll it. The visibility check passes over a dialog that is already closed but not yet deleted.
RegenerateDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<RegenerateDialog *>(w); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// Lets the enum travel in a QVariant, which the Kind data column needs. The macro specialises a
// template of the global namespace, so it stands outside the anonymous one.
Q_DECLARE_METATYPE(ChatRegenerate::Choice::Kind)

class TestRegenerateDialog : public QObject
{
    Q_OBJECT
private slots:
    // Each row names a button or key and the answer expected from it. The same text is typed in
    // each row, so the empty suggestions of the cancel, escape and undo rows mean that typed text
    // was dropped, not that none was there.
    void answers_data()
    {
        QTest::addColumn<bool>("offerUndo");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("suggestion");
        QTest::newRow("confirm") << false << "confirm" << Kind::Confirm << "be brief";
        QTest::newRow("confirm with undo offered") << true << "confirm" << Kind::Confirm << "be brief";
        QTest::newRow("cancel") << true << "cancel" << Kind::Cancel << "";
        QTest::newRow("escape") << false << "escape" << Kind::Cancel << "";
        QTest::newRow("undo") << true << "undo" << Kind::Undo << "";
    }
    // Confirm answers the trimmed suggestion; Cancel and Escape answer nothing; the undo
    // button is there only when offered.
    void answers()
    {
        ShellFixture shell;
        QFETCH(bool, offerUndo);
        QFETCH(QString, action);
        QWidget parent;
        parent.show();
        // The dialog opens while this answer is still pending. The answer is collected with wait()
        // further down, after the test has closed the dialog.
        auto asking = RegenerateDialog::ask(&parent, offerUndo);
        RegenerateDialog *dialog = nullptr;
        // The assignment sits inside the macro because QTRY_VERIFY evaluates its expression again
        // on each round.
        QTRY_VERIFY((dialog = openDialog()) != nullptr);
        QCOMPARE(dialog->undoButton() != nullptr, offerUndo);
        if (offerUndo)
            QCOMPARE(dialog->undoButton()->toolTip(), QStringLiteral("Undo last replacement"));
        // Spaces in front, a space and a line break behind: "  be brief \n" must come back as "be
        // brief" when confirmed.
        dialog->suggestionField()->setPlainText(QStringLiteral("  be brief \n"));
        if (action == QLatin1String("confirm"))
            dialog->confirmButton()->click();
        else if (action == QLatin1String("cancel"))
            dialog->cancelButton()->click();
        else if (action == QLatin1String("undo"))
            dialog->undoButton()->click();
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        const ChatRegenerate::Choice choice = wait(std::move(asking));
        QTEST(choice.kind, "kind");
        QTEST(choice.rewriteSuggestion, "suggestion");
    }

    // The rows differ only in the role of the last message; its text is the same.
    void page_data()
    {
        QTest::addColumn<QString>("lastRole");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("after a reply") << "assistant" << true;
        QTest::newRow("after the user") << "user" << false;
    }
    // The page's button is enabled only after a reply; confirming its dialog resends the turn
    // with the suggestion.
    void page()
    {
        QFETCH(QString, lastRole);
        QFETCH(bool, enabled);
        ChatPageFixture f;
        const Record record = f.storeChat();
        const QString chatId = json::getString(record, "id");
        f.addMessage(chatId, QStringLiteral("user"), QStringLiteral("Hi"));
        f.addMessage(chatId, lastRole, QStringLiteral("Hello there"));
        // The answer is set up before the dialog is confirmed, because the resent turn goes
        // straight to this server.
        f.server.route("POST", "/v1/chat/completions", openAiStream({"Hey!"}));
        ChatDetailPage *page = f.openPage(record);
        auto *button = page->inputBox()->findChild<QToolButton *>(QStringLiteral("regenerateButton"));
        QVERIFY(button->isVisible());
        QCOMPARE(button->isEnabled(), enabled);
        if (enabled) {
            button->click();
            RegenerateDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialog()) != nullptr);
            // No reply has been replaced in this new chat, so there is nothing to undo.
            QVERIFY(!dialog->undoButton());
            dialog->suggestionField()->setPlainText(QStringLiteral("friendlier"));
            dialog->confirmButton()->click();
            // Both halves are needed: the session is also not requesting before the turn is sent,
            // so the second alone could hold too early. With one request counted, first() below
            // has an element to read.
            QTRY_VERIFY(f.server.requests().size() == 1 && !page->session().isRequesting());
            QVERIFY(f.server.requests().first().body.contains("friendlier"));
            QTRY_COMPARE(json::getString(page->session().fields().messages.last(), "content"),
                         QStringLiteral("Hey!"));
        }
        f.closePage(page);
    }

    void screenshots_data() { addLanguageRows(); }
    void screenshots()
    {
        ShellFixture shell;
        QFETCH(bool, chinese);
        useLanguage(chinese);
        RegenerateDialog dialog(true);
        dialog.show();
        // The scroll range depends on the laid-out height of the field, so the window has to be on
        // screen before it is measured.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Three lines show without scrolling; a fourth scrolls.
        QPlainTextEdit *field = dialog.suggestionField();
        field->setPlainText(QStringLiteral("one\ntwo\nthree"));
        // A maximum of 0 means there is nothing to scroll to, so all three lines fit.
        QTRY_COMPARE(field->verticalScrollBar()->maximum(), 0);
        field->setPlainText(QStringLiteral("one\ntwo\nthree\nfour"));
        QTRY_VERIFY(field->verticalScrollBar()->maximum() > 0);
        // Emptied again so that the picture shows the field without the measuring text.
        field->clear();
        VANTI_VERIFY_PICTURE(&dialog, QStringLiteral("chat-regenerate-dialog-%1").arg(chinese ? "zh" : "en"), {});
    }
};

VANTI_REGISTER_TEST(TestRegenerateDialog)
#include "tst_regeneratedialog.moc"
