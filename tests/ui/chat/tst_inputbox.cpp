// The chat input box as a widget: which buttons a page state shows and enables, the
// Ctrl/Meta+Enter key, the concise quick button, the title dialog, the thumbnails and the
// suggestion slots; and screenshots of both modes.
#include "core/chat/ChatInputRules.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/ScopedIntervals.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"
#include "tests/support/ui/Motion.h"
#include "tests/support/ui/PictureChecks.h"
#include "tests/support/ui/Screenshot.h"
#include "ui/chat/ChatInputBox.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace vanti;
using namespace vanti::ui;

namespace {

// Base state that most tests copy and then change field by field: role play on, four messages, a
// reply that can be regenerated. Fields not set here keep the struct's defaults, so a test that
// needs images, suggestions or loading has to set them itself.
ChatInputBox::State rolePlayState()
{
    ChatInputBox::State state;
    state.inputs.rolePlayEnabled = true;
    state.inputs.isConversationEmpty = false;
    state.inputs.messageCount = 4;
    state.inputs.hasRegenerate = true;
    return state;
}

// Visible and enabled, as the user sees it ("absent" when hidden).
QString look(const QToolButton *button)
{
    // isHidden() instead of !isVisible(): buttons() leaves its box unshown, and every child of an
    // unshown window reports isVisible() == false. isHidden() tells whether the button itself was
    // hidden, so the state can be read without a window on screen.
    if (button->isHidden())
        return QStringLiteral("absent");
    return button->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
}

QToolButton *button(const ChatInputBox &box, const char *name)
{
    // The name has to match the button's objectName exactly: findChild() returns null for an
    // unknown name, and callers such as look() dereference the result at once.
    return box.findChild<QToolButton *>(QLatin1String(name));
}

// A small PNG file for a thumbnail.
QString writeImage(const QString &name, const QColor &color)
{
    // The file goes to the shared temp directory under the given name and stays there, so each
    // caller picks its own name. The returned path is what a test puts into selectedImages.
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(color);
    const QString path = QDir::temp().filePath(name);
    image.save(path);
    return path;
}

// Answers the next modal dialog by filling its title field and pressing a button.
void answerTitleDialog(const QString &text, const char *buttonName)
{
    // Call this before the code that opens the dialog. That code blocks in the dialog's own event
    // loop, and the zero timer fires inside that loop. The text is captured by value because this
    // function has returned by then; buttonName is captured as a bare pointer, so its characters
    // must live until the dialog closes.
    QTimer::singleShot(0, [text, buttonName] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // On failure QVERIFY returns from the lambda alone, not from the test that queued it; the
        // failure is still recorded.
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>(QStringLiteral("titleField"))->setText(text);
        dialog->findChild<QPushButton *>(QLatin1String(buttonName))->click();
    });
}

} // namespace

// Lets a State travel through QVariant, which addColumn and QFETCH need. It has to stand at global
// scope, outside the anonymous namespace, and before the first use of the type as a column.
Q_DECLARE_METATYPE(ChatInputBox::State)

class TestInputBox : public QObject
{
    Q_OBJECT
private slots:
    // The quick button's choice sits in one instance shared by the whole process. Without a reset
    // on both sides, an id chosen in conciseCycle() would carry over into the next test.
    void init() { ConciseQuickButton::instance().reset(); }
    void cleanup() { ConciseQuickButton::instance().reset(); }

    void buttons_data()
    {
        // Values are streamed into a row in the order the columns are added here: state, text,
        // expected.
        QTest::addColumn<ChatInputBox::State>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // new topic, regenerate, image, send, suggest

        // The same s is changed from row to row and copied into each, so the order of rows
        // matters: hasVisionModel, set for "image selected", is still true in "loading" and
        // "requesting", which is why the image button is present there.
        ChatInputBox::State s = rolePlayState();
        QTest::newRow("role play, empty") << s << "" << "absent on absent absent on";
        // One space is enough to replace the suggest button with Send, but Send stays off as there
        // is nothing to send. Compare the row above, where an empty field gives suggest "on" and
        // Send "absent".
        QTest::newRow("role play, space") << s << " " << "absent on absent off absent";
        QTest::newRow("role play, text") << s << "x" << "absent on absent on absent";
        s.inputs.hasVisionModel = true;
        // An image alone makes Send available with an empty field. The path need not exist, since
        // the row depends on the list having an entry.
        s.selectedImages = {QStringLiteral("/nonexistent.png")};
        QTest::newRow("image selected") << s << "" << "absent on on on absent";
        // Cleared before the loading row, as a selected image would bring Send back although the
        // field is empty.
        s.selectedImages.clear();
        s.inputs.isLoading = true;
        QTest::newRow("loading") << s << "" << "absent off off absent off";
        s.inputs.isLoading = false;
        // Requesting without loading switches off regenerate alone; image and Send stay on. In the
        // loading row before it, image and suggest are off too.
        s.inputs.isRequesting = true;
        QTest::newRow("requesting") << s << "x" << "absent off on on absent";

        // Starts from the defaults, so role play is off. With no suggest button to take its place,
        // Send stays visible but off on an empty field.
        ChatInputBox::State empty;
        empty.inputs.allowNewTopic = true;
        QTest::newRow("new topic, no messages") << empty << "" << "off absent absent off absent";
        ChatInputBox::State one;
        one.inputs.isConversationEmpty = false;
        one.inputs.messageCount = 1;
        QTest::newRow("one message") << one << "" << "absent off absent off absent";
        ChatInputBox::State userLast;
        userLast.inputs.isConversationEmpty = false;
        userLast.inputs.messageCount = 10;
        userLast.inputs.allowNewTopic = true;
        QTest::newRow("last from the user") << userLast << "hi" << "on off absent on absent";

        // Concise mode hides the four other buttons, and Send is shown, off, even where role play
        // with an empty field would put suggest in its place.
        ChatInputBox::State concise = rolePlayState();
        concise.conciseInputMode = true;
        QTest::newRow("concise, empty") << concise << "" << "absent absent absent off absent";
    }
    void buttons()
    {
        // Declared before the box so that it is destroyed after it; the other tests keep the same
        // order.
        test::ShellFixture shell;
        QFETCH(ChatInputBox::State, state);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        ChatInputBox box;
        box.setState(state);
        // The text is set after the state, so the looks below also depend on the box updating its
        // buttons when the text changes, not just on setState().
        box.field()->setPlainText(text);
        const QStringList got{look(button(box, "newTopicButton")), look(button(box, "regenerateButton")),
                              look(button(box, "imageButton")), look(button(box, "sendButton")),
                              look(button(box, "suggestButton"))};
        // Joining the five looks makes a failure print the whole row of buttons instead of the
        // first that differs.
        QCOMPARE(got.join(QLatin1Char(' ')), expected);
        // Of the flags these rows vary, isLoading alone locks the field: in "requesting"
        // isRequesting is true and the field can still be edited.
        QCOMPARE(box.field()->isReadOnly(), state.inputs.isLoading);
    }

    // Ctrl+Enter sends a text; with only spaces the key goes on to the field.
    void controlEnter()
    {
        test::ShellFixture shell;
        ChatInputBox box;
        int sends = 0;
        ChatInputBox::Callbacks callbacks;
        callbacks.onSend = [&] { ++sends; };
        box.setCallbacks(callbacks);
        box.setState(rolePlayState());
        box.field()->setPlainText(QStringLiteral("   "));
        box.field()->moveCursor(QTextCursor::End);
        QTest::keyClick(box.field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(sends, 0);
        QCOMPARE(box.field()->toPlainText(), QStringLiteral("   "));

        box.field()->setPlainText(QStringLiteral("hello"));
        QTest::keyClick(box.field(), Qt::Key_Return); // a line break
        QCOMPARE(sends, 0);
        // setPlainText() leaves the cursor at the start, so the break lands before the word.
        QCOMPARE(box.field()->toPlainText(), QStringLiteral("\nhello"));
        QTest::keyClick(box.field(), Qt::Key_Return, Qt::MetaModifier);
        QCOMPARE(sends, 1);
    }

    // A stored "suggestions" in a chat without role play becomes "more", stored.
    void conciseStoredIdUnavailable()
    {
        test::ShellFixture shell;
        // Stored before the box gets its state, with the singleton already reset by init(), so the
        // id under test is the stored one and not a choice left from earlier.
        shell.prefs->setStringLater(ConciseQuickButton::kPreferenceKey, QStringLiteral("suggestions"));
        ChatInputBox::State state = rolePlayState();
        state.inputs.rolePlayEnabled = false;
        state.conciseInputMode = true;
        ChatInputBox box;
        box.setState(state);
        QCOMPARE(ConciseQuickButton::instance().id(), QStringLiteral("more"));
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("more"));
        QVERIFY(button(box, "quickButton")->isVisible() || !box.isVisible());
    }

    // With "more" and "regenerate" available, two right-clicks switch there and back, each
    // with its notice; a click then runs the chosen action.
    void conciseCycle()
    {
        // hasRegenerate stays true from rolePlayState(), so with suggestions gone two choices
        // remain and the second right-click must come back to the first.
        test::ShellFixture shell;
        ChatInputBox::State state = rolePlayState();
        state.inputs.rolePlayEnabled = false; // no suggestions
        state.conciseInputMode = true;
        ChatInputBox box;
        int regenerates = 0;
        ChatInputBox::Callbacks callbacks;
        callbacks.onRegenerate = [&] { ++regenerates; };
        box.setCallbacks(callbacks);
        box.setState(state);
        QToolButton *quick = button(box, "quickButton");
        // Emitting the signal stands in for a right-click, which spares the test from showing the
        // box.
        Q_EMIT quick->customContextMenuRequested(QPoint());
        QCOMPARE(ConciseQuickButton::instance().id(), QStringLiteral("regenerate"));
        // The eight leading spaces belong to the toast's text and are compared exactly.
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("        Quick button switched to Regenerate"));
        quick->click();
        QCOMPARE(regenerates, 1);
        Q_EMIT quick->customContextMenuRequested(QPoint());
        QCOMPARE(ConciseQuickButton::instance().id(), QStringLiteral("more"));
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("        Quick button switched to More options"));
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("more"));
        // The current toast is static state, so it is taken down here before the shell goes away.
        ToastUtils::hideCurrentSnackBar();
    }

    void titleDialog_data()
    {
        // Three results have to stay apart: a title ("  Trip plans " gives "Trip plans"), no title
        // (spaces alone give an empty optional), and Cancel, which comes back as the marker string
        // "__CANCEL__" whatever was typed.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<QString>("result"); // "<none>" for no title
        QTest::newRow("trimmed") << "  Trip plans " << "continueButton" << "Trip plans";
        QTest::newRow("empty") << "   " << "continueButton" << "<none>";
        QTest::newRow("cancel") << "ignored" << "cancelButton" << "__CANCEL__";
    }
    void titleDialog()
    {
        test::ShellFixture shell;
        QFETCH(QString, typed);
        QFETCH(QString, buttonName);
        QFETCH(QString, result);
        // Keeps the button name's bytes alive while the dialog is open, since the queued answer
        // holds just a pointer to them.
        const QByteArray name = buttonName.toLatin1();
        answerTitleDialog(typed, name.constData());
        const std::optional<QString> title = ChatInputBox::_askNewTopicTitle(nullptr);
        QCOMPARE(title.value_or(QStringLiteral("<none>")), result);
    }

    // The concise new-topic action: Cancel does nothing, a title starts the topic.
    void conciseNewTopicCancel()
    {
        test::ShellFixture shell;
        ChatInputBox box;
        QList<std::optional<QString>> calls;
        ChatInputBox::Callbacks callbacks;
        // Stores the optional itself, so a call without a title can be told from no call at all.
        callbacks.onNewTopic = [&](std::optional<QString> title) { calls << title; };
        box.setCallbacks(callbacks);
        // The typed "x" must be dropped, and the cancel marker must not reach onNewTopic as if it
        // were a title.
        answerTitleDialog(QStringLiteral("x"), "cancelButton");
        box.runQuickAction(ChatInputRules::kNewTopic);
        QVERIFY(calls.isEmpty());
        // Queued again because the timer fires once; each dialog needs its own answer or the test
        // would hang in it.
        answerTitleDialog(QStringLiteral(" Day two "), "continueButton");
        box.runQuickAction(ChatInputRules::kNewTopic);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first(), std::optional<QString>(QStringLiteral("Day two")));
    }

    // Each thumbnail's badge removes its own index; empty suggestion slots spin only while a
    // generation runs.
    void thumbnailsAndSlots()
    {
        test::ShellFixture shell;
        ChatInputBox box;
        QList<int> removed;
        ChatInputBox::Callbacks callbacks;
        callbacks.onRemoveImage = [&](int index) { removed << index; };
        box.setCallbacks(callbacks);
        ChatInputBox::State state = rolePlayState();
        // One readable picture and one missing file: both must get a badge, so that badge
        // positions keep matching the indexes of selectedImages.
        state.selectedImages = {writeImage(QStringLiteral("inputbox-a.png"), Qt::red),
                                QStringLiteral("/no/such/file.png")};
        state.showSuggestedReplies = true;
        // One filled slot and one empty: while generating, the empty one spins, hence a count of
        // 1.
        state.suggestedReplies = {QStringLiteral("Sure!"), QString()};
        state.inputs.isGeneratingSuggestions = true;
        box.setState(state);
        const auto badges = box.findChildren<QToolButton *>(QStringLiteral("removeImageButton"));
        QCOMPARE(badges.size(), 2);
        badges.at(1)->click();
        QCOMPARE(removed, QList<int>{1});
        QCOMPARE(box.findChildren<QWidget *>(QStringLiteral("suggestionSpinner")).size(), 1);

        state.inputs.isGeneratingSuggestions = false; // the reply ended with one line
        box.setState(state);
        // Counted without running the event loop, so the old spinner must have left the widget
        // tree by the time setState() returns.
        QCOMPARE(box.findChildren<QWidget *>(QStringLiteral("suggestionSpinner")).size(), 0);
    }

    // The suggestion area grows while its content fades in, and shrinks fading out; turned
    // back half-way it ends where it was last sent.
    void suggestionAreaFades()
    {
        test::ScopedIntervals quick;
        test::ShellFixture shell;
        ChatInputBox box;
        ChatInputBox::State state = rolePlayState();
        state.suggestedReplies = {QStringLiteral("A"), QStringLiteral("B")};
        // There are replies but showSuggestedReplies is unset, so the area starts closed and its
        // content fully transparent.
        box.setState(state);
        box.show();
        auto *area = box.findChild<QScrollArea *>(QStringLiteral("suggestionArea"));
        // The effect sits on the content inside the scroll area, while the height is animated on
        // the area itself; the two are therefore checked separately.
        auto *fade = qobject_cast<QGraphicsOpacityEffect *>(area->widget()->graphicsEffect());
        QVERIFY(fade);
        QCOMPARE(fade->opacity(), 0.0);
        state.showSuggestedReplies = true;
        box.setState(state);
        box.setState(state); // a rebuild on the way changes nothing
        QTRY_COMPARE(area->maximumHeight(), ChatInputBox::kSuggestionAreaHeight);
        QTRY_COMPARE(fade->opacity(), 1.0);
        state.showSuggestedReplies = false;
        box.setState(state);
        QTRY_COMPARE(area->maximumHeight(), 0);
        QTRY_COMPARE(fade->opacity(), 0.0);
        state.showSuggestedReplies = true;
        // No event loop runs between this opening and the closing below, so the second call meets
        // an opening that has barely begun.
        box.setState(state);
        state.showSuggestedReplies = false;
        box.setState(state);
        // Wait for the motions to end, then compare once. A QTRY_COMPARE with 0 could pass at
        // once, while the height is still 0 and an opening is still running.
        QTRY_VERIFY(test::motionsEnded(box)); // and nothing may still be opening
        QCOMPARE(area->maximumHeight(), 0);
        QCOMPARE(fade->opacity(), 0.0);
    }

    // A field that cannot be edited looks so: dimmed on a faint ground, a "no" pointer, and a
    // line over the bar that says why; it takes no key. Back to editable, all of it goes.
    void readOnlyFieldLooksIt_data()
    {
        QTest::addColumn<bool>("pending"); // a send waits for the set-up; else a reply is written
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("notice");
        QTest::newRow("reply, en") << false << false
                                   << QStringLiteral("A reply is being written: you can type again when it ends");
        QTest::newRow("reply, zh") << false << true << QStringLiteral("正在生成回复，结束后才能输入");
        QTest::newRow("set-up, en") << true << false
                                    << QStringLiteral("Setting up the chat: the message is sent once it is ready…");
        QTest::newRow("set-up, zh") << true << true << QStringLiteral("正在准备聊天，准备好后即发送…");
    }
    void readOnlyFieldLooksIt()
    {
        QFETCH(bool, pending);
        QFETCH(bool, chinese);
        QFETCH(QString, notice);
        test::ShellFixture shell;
        test::useLanguage(chinese);
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background: #4a3f6b;"));
        frame.resize(420, 160);
        // Owned by the frame, which deletes it; the frame in turn is destroyed before the shell.
        auto *box = new ChatInputBox(&frame);
        box->setGeometry(0, 0, 420, 160);
        // Shown because the notice is checked with isVisible(), which needs every ancestor to be
        // visible.
        frame.show();
        QPlainTextEdit *field = box->field();
        field->setPlainText(chinese ? QStringLiteral("讲个故事吧") : QStringLiteral("Tell me a story"));
        // Baseline for two checks: the read-only ink must have a lower alpha, and the ink after
        // unlocking must equal this colour exactly.
        const QColor editableInk = field->palette().color(QPalette::Text);
        QCOMPARE(box->noticeText(), QString());

        ChatInputBox::State state = rolePlayState();
        // A reply being written sets both loading and requesting; a waiting send sets sendPending
        // alone. Each must lock the field by itself, with its own notice.
        state.inputs.isLoading = !pending;
        state.inputs.isRequesting = !pending;
        state.inputs.sendPending = pending;
        box->setState(state);
        QVERIFY(field->isReadOnly());
        QCOMPARE(box->noticeText(), notice);
        QVERIFY(box->findChild<QWidget *>(QStringLiteral("inputNotice"))->isVisible());
        QCOMPARE(field->viewport()->cursor().shape(), Qt::ForbiddenCursor);
        QVERIFY(field->palette().color(QPalette::Text).alpha() < editableInk.alpha());
        // The field holds text here, so it is the lock and not an empty field that disables Send.
        QVERIFY(!button(*box, "sendButton")->isEnabled());
        const QString before = field->toPlainText();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QCOMPARE(field->toPlainText(), before);
        VANTI_VERIFY_PICTURE(&frame,
                             QStringLiteral("chat-inputbox-read-only-%1-%2").arg(pending ? "setup" : "reply", chinese ? "zh" : "en"),
                             {notice});

        // A fresh base state clears whichever flags were set. The text was kept through the lock,
        // so Send comes back enabled.
        box->setState(rolePlayState());
        QVERIFY(!field->isReadOnly());
        QCOMPARE(box->noticeText(), QString());
        QCOMPARE(field->viewport()->cursor().shape(), Qt::IBeamCursor);
        QCOMPARE(field->palette().color(QPalette::Text), editableInk);
        QVERIFY(button(*box, "sendButton")->isEnabled());
    }

    void screenshots_data()
    {
        // The loops below make four rows named after their values, such as "concise-zh"; the same
        // words end up in the picture's name.
        QTest::addColumn<bool>("concise");
        QTest::addColumn<bool>("chinese");
        for (bool concise : {false, true}) {
            for (bool chinese : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1-%2").arg(concise ? "concise" : "ordinary",
                                                                     chinese ? "zh" : "en")))
                    << concise << chinese;
        }
    }
    void screenshots()
    {
        test::ShellFixture shell;
        QFETCH(bool, concise);
        QFETCH(bool, chinese);
        test::useLanguage(chinese);
        QWidget frame;
        frame.setStyleSheet(QStringLiteral("background: #4a3f6b;"));
        frame.resize(420, 300);
        auto *box = new ChatInputBox(&frame);
        ChatInputBox::State state = rolePlayState();
        // Vision and new topic are switched on so that the ordinary picture has those buttons too.
        state.inputs.hasVisionModel = true;
        state.inputs.allowNewTopic = true;
        state.conciseInputMode = concise;
        state.selectedImages = {writeImage(QStringLiteral("inputbox-b.png"), QColor(0x2e7d32)),
                                QStringLiteral("/no/such/picture.png")};
        state.showSuggestedReplies = true;
        state.suggestedReplies = {chinese ? QStringLiteral("好呀，我们走吧！") : QStringLiteral("Sure, let's go!"),
                                  chinese ? QStringLiteral("再等一下。") : QStringLiteral("Give me a minute.")};
        box->setState(state);
        box->setGeometry(0, 0, 420, 300);
        frame.show();
        auto *area = box->findChild<QScrollArea *>(QStringLiteral("suggestionArea"));
        // Both the height and the opacity must reach their end before the picture is taken, or it
        // would catch the suggestions half open or half faded.
        QTRY_COMPARE(area->maximumHeight(), ChatInputBox::kSuggestionAreaHeight);
        QTRY_COMPARE(static_cast<QGraphicsOpacityEffect *>(area->widget()->graphicsEffect())->opacity(), 1.0);
        VANTI_VERIFY_PICTURE(&frame,
                             QStringLiteral("chat-inputbox-%1-%2").arg(concise ? "concise" : "ordinary", chinese ? "zh" : "en"),
                             {chinese ? QStringLiteral("好呀，我们走吧！") : QStringLiteral("Sure, let's go!")});
    }
};

VANTI_REGISTER_TEST(TestInputBox)
#include "tst_inputbox.moc"
