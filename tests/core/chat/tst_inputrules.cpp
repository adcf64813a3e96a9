// The chat input box's rules without widgets: the bar buttons for a matrix of page states, the
// Ctrl/Meta+Enter rule and the process-wide concise quick button.
#include "core/chat/ChatInputRules.h"
#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"

#include <QTest>

using namespace vanti;

namespace {

using Inputs = ChatInputRules::Inputs;
using Button = ChatInputRules::Button;

// A chat with role play, three messages ending in a reply and an empty field.
Inputs rolePlayChat()
{
    // Fields not set here keep the defaults of Inputs. The rows below count on that: no text, no
    // image, nothing loading or requesting, and neither a new topic nor a vision model.
    Inputs in;
    in.rolePlayEnabled = true;
    in.isConversationEmpty = false;
    in.messageCount = 3;
    in.hasRegenerate = true;
    return in;
}

// An absent button counts as disabled, whatever it would be.
Button shown(const Button &b)
{
    // A button of {false, true} comes out as {false, false} and so equals kAbsent. Without this a
    // row would fail over the enabled flag of a button that is not there.
    return Button{b.present, b.present && b.enabled};
}

// The pairs are present, then enabled. These three are all that shown() can return, so the tables
// need no fourth.
const Button kAbsent{false, false};
const Button kOn{true, true};
const Button kOff{true, false};

} // namespace

// QTest columns carry their values in a QVariant, which needs the types known to the meta-type
// system. The macro has to stand at global scope, so outside the unnamed namespace, and before the
// first addColumn that uses the type.
Q_DECLARE_METATYPE(ChatInputRules::Inputs)
Q_DECLARE_METATYPE(ChatInputRules::Button)

class TestInputRules : public QObject
{
    Q_OBJECT
private slots:
    void ordinaryBar_data()
    {
        QTest::addColumn<Inputs>("in");
        QTest::addColumn<Button>("newTopic");
        QTest::addColumn<Button>("regenerate");
        QTest::addColumn<Button>("image");
        QTest::addColumn<bool>("suggestionsButton");
        QTest::addColumn<bool>("rightEnabled");

        // One Inputs is changed from row to row and each row takes a copy, so a row inherits what
        // the rows above it left set. Moving or removing a row can change the meaning of those
        // after it.
        Inputs in = rolePlayChat();
        QTest::newRow("role play, empty field") << in << kAbsent << kOn << kAbsent << true << true;
        // A space is enough to take the suggestions button away, as the field is no longer empty,
        // but not enough to send: the button in its place is disabled.
        in.text = QStringLiteral(" ");
        QTest::newRow("single space") << in << kAbsent << kOn << kAbsent << false << false;
        in.text = QStringLiteral("x");
        QTest::newRow("text") << in << kAbsent << kOn << kAbsent << false << true;
        // The text goes so that the image alone has to enable sending. The vision model stays set
        // from here on, which is why the image button is present in the two rows after this one
        // too.
        in.text.clear();
        in.imageCount = 1;
        in.hasVisionModel = true;
        QTest::newRow("image only") << in << kAbsent << kOn << kOn << false << true;
        in.imageCount = 0;
        in.isLoading = true;
        // With text and image gone the suggestions button is back, but loading disables all three
        // buttons present.
        QTest::newRow("loading") << in << kAbsent << kOff << kOff << true << false;
        in.isLoading = false;
        in.isRequesting = true;
        in.isGeneratingSuggestions = true;
        // Unlike loading, this leaves the image button enabled. Both flags are set together, so
        // the row does not tell which of them disables the other two buttons.
        QTest::newRow("requesting, generating") << in << kAbsent << kOff << kOn << true << false;

        // Starts from the defaults instead of the role play chat: no messages, so the new topic
        // button is present but disabled and regenerate is absent.
        Inputs empty;
        empty.allowNewTopic = true;
        QTest::newRow("new topic, no messages") << empty << kOff << kAbsent << kAbsent << false << false;
        empty.text = QStringLiteral("hello");
        QTest::newRow("first message typed") << empty << kOff << kAbsent << kAbsent << false << true;

        Inputs one;
        one.isConversationEmpty = false;
        one.messageCount = 1;
        one.hasRegenerate = true;
        // hasRegenerate is true, yet one message is not enough: the button is present and
        // disabled. Compare the last row, where ten messages do not help without hasRegenerate.
        QTest::newRow("no new topic, one message") << one << kAbsent << kOff << kAbsent << false << false;

        Inputs topics = rolePlayChat();
        topics.rolePlayEnabled = false;
        topics.allowNewTopic = true;
        // Without role play an empty field brings no suggestions, so the right button stays the
        // other kind and has nothing to send.
        QTest::newRow("new topic, messages") << topics << kOn << kOn << kAbsent << false << false;

        Inputs userLast = rolePlayChat();
        userLast.rolePlayEnabled = false;
        userLast.messageCount = 10;
        userLast.hasRegenerate = false; // the last message is the user's
        QTest::newRow("last from the user") << userLast << kAbsent << kOff << kAbsent << false << false;
    }
    void ordinaryBar()
    {
        QFETCH(Inputs, in);
        QFETCH(Button, newTopic);
        QFETCH(Button, regenerate);
        QFETCH(Button, image);
        QFETCH(bool, suggestionsButton);
        QFETCH(bool, rightEnabled);
        const auto bar = ChatInputRules::ordinaryBar(in);
        QCOMPARE(shown(bar.newTopic), newTopic);
        QCOMPARE(shown(bar.regenerate), regenerate);
        QCOMPARE(shown(bar.image), image);
        // Only Suggestions is told apart; any other value of right counts as false in the column.
        QCOMPARE(bar.right == ChatInputRules::RightButton::Suggestions, suggestionsButton);
        QCOMPARE(bar.rightEnabled, rightEnabled);
    }

    void conciseIds_data()
    {
        QTest::addColumn<Inputs>("in");
        QTest::addColumn<QStringList>("ids");
        Inputs in = rolePlayChat();
        in.allowNewTopic = true;
        in.hasVisionModel = true;
        // The lists are compared in order, so the sequence of the ids is part of the rule, not
        // just which ones are there.
        QTest::newRow("everything") << in
                                    << QStringList{"more", "image", "new_topic", "regenerate", "suggestions"};
        in.text = QStringLiteral(" ");
        QTest::newRow("a space hides suggestions") << in
                                                   << QStringList{"more", "image", "new_topic", "regenerate"};
        // The space is still in the field, so suggestions were gone already; loading takes away
        // the other three and leaves "more".
        in.isLoading = true;
        QTest::newRow("loading") << in << QStringList{"more"};
        QTest::newRow("empty chat") << Inputs() << QStringList{"more"};
    }
    void conciseIds()
    {
        QFETCH(Inputs, in);
        // QTEST fetches the expected value itself from the column named, so the result must have
        // exactly that column's type, QStringList.
        QTEST(ChatInputRules::availableQuickIds(ChatInputRules::availability(in)), "ids");
    }

    void shortcut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("sends");
        QTest::newRow("spaces only") << "   " << 0 << false << false;
        QTest::newRow("line breaks only") << "\n\n" << 0 << false << false;
        QTest::newRow("text") << " x " << 0 << false << true;
        QTest::newRow("image only") << "" << 1 << false << true;
        // Text and an image would each be enough to send; loading overrules both.
        QTest::newRow("loading") << "x" << 1 << true << false;
    }
    void shortcut()
    {
        QFETCH(QString, text);
        QFETCH(int, images);
        QFETCH(bool, loading);
        Inputs in = rolePlayChat();
        in.text = text;
        in.imageCount = images;
        in.isLoading = loading;
        QTEST(ChatInputRules::shortcutSends(in), "sends");
    }

    // The field is in one state at a time, and says why it cannot be edited: a send that waits
    // for the set-up, a reply being written, another operation. Send (and Ctrl+Enter) is
    // offered only while it can be edited.
    void fieldState_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("requesting");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("notice");
        using S = ChatInputRules::FieldState;
        // The state travels as an int, cast again in the test before comparing. A null QString
        // equals an empty one, so either passes as no notice.
        QTest::newRow("idle") << false << false << false << int(S::Editable) << QString();
        QTest::newRow("send waits for the set-up")
            << false << false << true << int(S::WaitingForSetUp)
            << QStringLiteral("Setting up the chat: the message is sent once it is ready…");
        QTest::newRow("reply being written")
            << true << true << false << int(S::Busy)
            << QStringLiteral("A reply is being written: you can type again when it ends");
        QTest::newRow("another operation")
            << true << false << false << int(S::Busy)
            << QStringLiteral("Please wait: you can type again when this is done");
        // Both reasons hold at once here, and the reply wins: the state is Busy, not
        // WaitingForSetUp, and the notice follows it.
        QTest::newRow("reply, a send still marked waiting")
            << true << true << true << int(S::Busy)
            << QStringLiteral("A reply is being written: you can type again when it ends");
    }
    void fieldState()
    {
        QFETCH(bool, loading);
        QFETCH(bool, requesting);
        QFETCH(bool, pending);
        QFETCH(int, state);
        QFETCH(QString, notice);
        // The notices expected are the English ones, so the language must be fixed before
        // fieldNotice is called.
        T::setChinese(false);
        Inputs in = rolePlayChat();
        // With text in the field, emptiness cannot be what stops a send, so the three checks at
        // the end depend on the field state alone.
        in.text = QStringLiteral("Hello");
        in.isLoading = loading;
        in.isRequesting = requesting;
        in.sendPending = pending;
        QCOMPARE(int(ChatInputRules::fieldState(in)), state);
        QCOMPARE(ChatInputRules::fieldNotice(in), notice);
        const bool editable = state == int(ChatInputRules::FieldState::Editable);
        QCOMPARE(ChatInputRules::sendEnabled(in), editable);
        QCOMPARE(ChatInputRules::shortcutSends(in), editable);
        QCOMPARE(ChatInputRules::ordinaryBar(in).rightEnabled, editable);
    }

    // QTest runs this before each test function and each data row. The button is one instance for
    // the process, so without the reset an earlier load would make the next loadOnce do nothing.
    void init() { ConciseQuickButton::instance().reset(); }
    void cleanup() { ConciseQuickButton::instance().reset(); }

    // A stored id that this chat does not offer becomes "more", stored; it is read only once.
    void storedIdUnavailableBecomesMore()
    {
        test::ShellFixture shell;
        shell.prefs->setStringLater(ConciseQuickButton::kPreferenceKey, QStringLiteral("suggestions"));
        // Role play off takes "suggestions" out of the ids, so the id stored above is one this
        // chat cannot show.
        Inputs noRolePlay = rolePlayChat();
        noRolePlay.rolePlayEnabled = false;
        const QStringList ids = ChatInputRules::availableQuickIds(ChatInputRules::availability(noRolePlay));
        auto &button = ConciseQuickButton::instance();
        // True means that a stored id was found, even though it is then replaced.
        QVERIFY(button.loadOnce(ids));
        QCOMPARE(button.id(), QStringLiteral("more"));
        QCOMPARE(button.index(), 0);
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("more"));

        // A different id is stored to prove the second call does not read it: loadOnce returns
        // false and the button stays on "more".
        shell.prefs->setStringLater(ConciseQuickButton::kPreferenceKey, QStringLiteral("regenerate"));
        QVERIFY(!button.loadOnce(ids));
        QCOMPARE(button.id(), QStringLiteral("more"));
    }

    void storedIdAvailableIsKept()
    {
        test::ShellFixture shell;
        shell.prefs->setStringLater(ConciseQuickButton::kPreferenceKey, QStringLiteral("regenerate"));
        auto &button = ConciseQuickButton::instance();
        QVERIFY(button.loadOnce({"more", "new_topic", "regenerate"}));
        QCOMPARE(button.id(), QStringLiteral("regenerate"));
        // The index is the position in the list handed to loadOnce: "more" 0, "new_topic" 1,
        // "regenerate" 2.
        QCOMPARE(button.index(), 2);
    }

    // Two right-clicks with "more" and "regenerate" available go there and back, each stored and
    // announced with its eight leading spaces.
    void cycleThereAndBack()
    {
        test::ShellFixture shell;
        auto &button = ConciseQuickButton::instance();
        QVERIFY(!button.loadOnce({"more", "regenerate"})); // nothing stored
        // With nothing stored the button stands on "more", index 0, so the first step goes to
        // index 1. The second step runs past the end and wraps to 0.
        QCOMPARE(button.cycle({"more", "regenerate"}), QStringLiteral("regenerate"));
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("        Quick button switched to Regenerate"));
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("regenerate"));
        QCOMPARE(button.cycle({"more", "regenerate"}), QStringLiteral("more"));
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("        Quick button switched to More options"));
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("more"));
        // The toast is reached through static calls and not through the fixture, so it is hidden
        // here rather than left for the next test.
        ToastUtils::hideCurrentSnackBar();
    }
};

VANTI_REGISTER_TEST(TestInputRules)
#include "tst_inputrules.moc"
