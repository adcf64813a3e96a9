// The chat input box's rules without widgets: the bar buttons for a matrix of page states, the
// Ctrl/Meta+Enter rule and the process-wide concise quick button.
#include "core/chat/ChatInputRules.h"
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
    return Button{b.present, b.present && b.enabled};
}

const Button kAbsent{false, false};
const Button kOn{true, true};
const Button kOff{true, false};

} // namespace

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

        Inputs in = rolePlayChat();
        QTest::newRow("role play, empty field") << in << kAbsent << kOn << kAbsent << true << true;
        in.text = QStringLiteral(" ");
        QTest::newRow("single space") << in << kAbsent << kOn << kAbsent << false << false;
        in.text = QStringLiteral("x");
        QTest::newRow("text") << in << kAbsent << kOn << kAbsent << false << true;
        in.text.clear();
        in.imageCount = 1;
        in.hasVisionModel = true;
        QTest::newRow("image only") << in << kAbsent << kOn << kOn << false << true;
        in.imageCount = 0;
        in.isLoading = true;
        QTest::newRow("loading") << in << kAbsent << kOff << kOff << true << false;
        in.isLoading = false;
        in.isRequesting = true;
        in.isGeneratingSuggestions = true;
        QTest::newRow("requesting, generating") << in << kAbsent << kOff << kOn << true << false;

        Inputs empty;
        empty.allowNewTopic = true;
        QTest::newRow("new topic, no messages") << empty << kOff << kAbsent << kAbsent << false << false;
        empty.text = QStringLiteral("hello");
        QTest::newRow("first message typed") << empty << kOff << kAbsent << kAbsent << false << true;

        Inputs one;
        one.isConversationEmpty = false;
        one.messageCount = 1;
        one.hasRegenerate = true;
        QTest::newRow("no new topic, one message") << one << kAbsent << kOff << kAbsent << false << false;

        Inputs topics = rolePlayChat();
        topics.rolePlayEnabled = false;
        topics.allowNewTopic = true;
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
        QTest::newRow("everything") << in
                                    << QStringList{"more", "image", "new_topic", "regenerate", "suggestions"};
        in.text = QStringLiteral(" ");
        QTest::newRow("a space hides suggestions") << in
                                                   << QStringList{"more", "image", "new_topic", "regenerate"};
        in.isLoading = true;
        QTest::newRow("loading") << in << QStringList{"more"};
        QTest::newRow("empty chat") << Inputs() << QStringList{"more"};
    }
    void conciseIds()
    {
        QFETCH(Inputs, in);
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

    void init() { ConciseQuickButton::instance().reset(); }
    void cleanup() { ConciseQuickButton::instance().reset(); }

    // A stored id that this chat does not offer becomes "more", stored; it is read only once.
    void storedIdUnavailableBecomesMore()
    {
        test::ShellFixture shell;
        shell.prefs->setStringLater(ConciseQuickButton::kPreferenceKey, QStringLiteral("suggestions"));
        Inputs noRolePlay = rolePlayChat();
        noRolePlay.rolePlayEnabled = false;
        const QStringList ids = ChatInputRules::availableQuickIds(ChatInputRules::availability(noRolePlay));
        auto &button = ConciseQuickButton::instance();
        QVERIFY(button.loadOnce(ids));
        QCOMPARE(button.id(), QStringLiteral("more"));
        QCOMPARE(button.index(), 0);
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("more"));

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
        QCOMPARE(button.index(), 2);
    }

    // Two right-clicks with "more" and "regenerate" available go there and back, each stored and
    // announced with its eight leading spaces.
    void cycleThereAndBack()
    {
        test::ShellFixture shell;
        auto &button = ConciseQuickButton::instance();
        QVERIFY(!button.loadOnce({"more", "regenerate"})); // nothing stored
        QCOMPARE(button.cycle({"more", "regenerate"}), QStringLiteral("regenerate"));
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("        Quick button switched to Regenerate"));
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("regenerate"));
        QCOMPARE(button.cycle({"more", "regenerate"}), QStringLiteral("more"));
        QCOMPARE(ToastUtils::currentToast()->text, QStringLiteral("        Quick button switched to More options"));
        QCOMPARE(shell.prefs->getString(ConciseQuickButton::kPreferenceKey), QStringLiteral("more"));
        ToastUtils::hideCurrentSnackBar();
    }
};

VANTI_REGISTER_TEST(TestInputRules)
#include "tst_inputrules.moc"
