// The chat page's menu rules: which ids the more menu lists and which pinned ones become
// buttons in which order, the LivePage picker's filter and opening data, the feedback mail,
// the search page's styling and the share rule.
#include "core/chat/ChatMenuRules.h"
#include "core/chat/ChatMenuTargets.h"
#include "core/chat/ChatServiceSettings.h"
#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "tests/support/ShellFixture.h"
#include "tests/support/TestMain.h"

using namespace vanti;
using namespace vanti::test;

namespace {

// Rows that use this role satisfy the language part of the speech conditions, so only the model
// settings in their "api" map decide between voice and autospeech.
const Record kSpeakingRole{{"name", "Mira"}, {"language_params", "en-US"}};

// The optional keeps an absent dataDemo apart from a blank one; livePageData() has a row for each.
LivePageConfig livePage(const QString &name, const QString &slug,
                        std::optional<QString> dataDemo = std::nullopt)
{
    LivePageConfig page;
    page.name = name;
    page.slug = slug;
    page.dataDemo = std::move(dataDemo);
    return page;
}

} // namespace

// The rules take a record or plain values and return ids or texts, so most tests need no session
// or storage. Only shareRule() builds a shell and a store. What the tests do share is
// process-wide: the language and the toasts, which the two hooks below reset around every data
// row.
class TestChatMenuRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Some tests switch to Chinese and never switch back, so the language has to be set before
    // each one.
    void init() { T::setChinese(false); }
    // A failing QCOMPARE leaves its test function at once, so toasts are cleared here and not at
    // the end of a test. A persistent one left behind would make the next shareRule() row see a
    // notice it did not cause.
    void cleanup() { ToastUtils::clearSnackBars(); }

    // The two expected lists are compared differently: "menu" says only which ids are listed, as
    // the test sorts it first, while "buttons" must match in order too.
    void menuAndPinnedButtons_data()
    {
        QTest::addColumn<Record>("record");
        QTest::addColumn<bool>("showTopIcons");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("buttons");
        // These ids are expected for every record. The rows add memory, voice, autospeech or
        // tool_test when the record meets the condition for them.
        const QStringList always{"management", "newtopic", "search", "prompts", "livepage",
                                 "eventbook", "share", "feedback", "debug"};
        const QStringList defaults{"feedback", "search", "prompts", "eventbook", "share",
                                   "management"};
        // A missing key and an empty list differ: the first gives the default buttons, the second,
        // in the next row, is a choice of no buttons and stays empty.
        QTest::newRow("no pinned_buttons: the six defaults")
            << Record{{"api", Record::object()}} << true << always << defaults;
        QTest::newRow("an empty list: none")
            << Record{{"pinned_buttons", Record::array()}} << true << always << QStringList();
        QTest::newRow("memory pinned while long-term memory is on")
            << Record{{"long_term_memory_enabled", true}, {"pinned_buttons", {"memory"}}} << true
            << QStringList{"management", "newtopic", "search", "prompts", "livepage", "eventbook",
                           "memory", "share", "feedback", "debug"}
            << QStringList{"memory"};
        // The pin is still in the record, but an id whose condition fails gets neither a menu
        // entry nor a button.
        QTest::newRow("memory pinned while it is off: no button")
            << Record{{"long_term_memory_enabled", false}, {"pinned_buttons", {"memory"}}} << true
            << always << QStringList();
        // The pins are stored as autospeech, voice and the buttons come out as voice, autospeech:
        // the order of pinning does not decide the order of the buttons.
        QTest::newRow("voice: speech, recognition and language parameters")
            << Record{{"api", {{"speechModel", "tts-1"}, {"asrModel", "whisper-1"}}},
                      {"role", kSpeakingRole},
                      {"pinned_buttons", {"autospeech", "voice"}}}
            << true
            << QStringList{"management", "newtopic", "search", "prompts", "livepage", "eventbook",
                           "voice", "autospeech", "share", "feedback", "debug"}
            << QStringList{"voice", "autospeech"};
        // Without asrModel, voice disappears from the menu and from the buttons although it is
        // pinned; autospeech does not depend on that model.
        QTest::newRow("autospeech needs only the speech model and the language parameters")
            << Record{{"api", {{"speechModel", "tts-1"}}},
                      {"role", kSpeakingRole},
                      {"pinned_buttons", {"voice", "autospeech"}}}
            << true
            << QStringList{"management", "newtopic", "search", "prompts", "livepage", "eventbook",
                           "autospeech", "share", "feedback", "debug"}
            << QStringList{"autospeech"};
        // Both models are set here, so the empty language_params text alone turns the two entries
        // off. Empty text counts as no parameters.
        QTest::newRow("no language parameters: neither")
            << Record{{"api", {{"speechModel", "tts-1"}, {"asrModel", "whisper-1"}}},
                      {"role", {{"name", "Mira"}, {"language_params", ""}}},
                      {"pinned_buttons", {"voice"}}}
            << true << always << QStringList();
        // tool_test is the one id here that is listed and pinned and still gives no button; debug,
        // pinned beside it, keeps its own.
        QTest::newRow("tool_test pinned: listed, never a button")
            << Record{{"api", {{"agentMode", "1"}}}, {"pinned_buttons", {"tool_test", "debug"}}}
            << true << (QStringList(always) << "tool_test") << QStringList{"debug"};
        QTest::newRow("agent mode as text true")
            << Record{{"api", {{"agentMode", "true"}}}, {"pinned_buttons", Record::array()}} << true
            << (QStringList(always) << "tool_test") << QStringList();
        // The text "false" is not empty, so testing merely whether agentMode is present or
        // non-empty would wrongly list tool_test.
        QTest::newRow("agent mode as text false")
            << Record{{"api", {{"agentMode", "false"}}}, {"pinned_buttons", Record::array()}}
            << true << always << QStringList();
        // The button order is fixed: the pins livepage, share, feedback give feedback, livepage,
        // share.
        QTest::newRow("livepage pinned before feedback still shows after it")
            << Record{{"pinned_buttons", {"livepage", "share", "feedback"}}} << true << always
            << QStringList{"feedback", "livepage", "share"};
        // Hiding the top icons affects the buttons only; the menu still lists everything.
        QTest::newRow("top icons hidden: no buttons")
            << Record{{"pinned_buttons", {"search"}}} << false << always << QStringList();
    }
    void menuAndPinnedButtons()
    {
        QFETCH(Record, record);
        QFETCH(bool, showTopIcons);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, buttons);
        // The menu keeps the table's order, whatever the order of the expected list above.
        QStringList ordered;
        for (const QString &id : ChatMenuRules::menuIds()) {
            if (menu.contains(id))
                ordered << id;
        }
        QCOMPARE(ChatMenuRules::visibleMenuIds(record), ordered);
        // The flag is an out parameter that this test does not look at. That default buttons get
        // stored is checked in viewSettingsFromTheRecord() of the set-up tests.
        bool writeBack = false;
        const QStringList pinned = ChatServiceSettings::pinnedButtons(record, &writeBack);
        // The record goes in beside the pins because conditions such as long-term memory have to
        // be looked up in it again for each pinned id.
        QCOMPARE(ChatMenuRules::pinnedButtonIds(record, pinned, showTopIcons), buttons);
    }

    // A new pin goes to the end and an existing one is taken out without disturbing the rest:
    // search, livepage, feedback becomes livepage, feedback when search is toggled again.
    void pinningTogglesAndAppends()
    {
        QStringList pins{"search"};
        pins = ChatMenuRules::togglePin(pins, "livepage");
        pins = ChatMenuRules::togglePin(pins, "feedback");
        QCOMPARE(pins, (QStringList{"search", "livepage", "feedback"}));
        pins = ChatMenuRules::togglePin(pins, "search");
        QCOMPARE(pins, (QStringList{"livepage", "feedback"}));
    }

    // The flag is the present state of the switch. The icon shows that state, while the tooltip
    // names what a click will do, so a switch that is on has the icon "volume" and the tooltip
    // "Auto Speech Off".
    void autoSpeechAndTopIconsFollowTheirSwitch()
    {
        QCOMPARE(ChatMenuRules::iconName("autospeech", true), QStringLiteral("volume"));
        QCOMPARE(ChatMenuRules::iconName("autospeech", false), QStringLiteral("volume_off"));
        QCOMPARE(ChatMenuRules::tooltip("autospeech", true), QStringLiteral("Auto Speech Off"));
        QCOMPARE(ChatMenuRules::tooltip("autospeech", false), QStringLiteral("Auto Speech On"));
        QCOMPARE(ChatMenuRules::toggleIconsTitle(false), QStringLiteral("Show Top Icons"));
        // tool_test never becomes a button, and its tooltip is empty.
        QCOMPARE(ChatMenuRules::tooltip("tool_test", false), QString());
        // The texts are chosen at each call, so the new language applies to the very next one.
        T::setChinese(true);
        QCOMPARE(ChatMenuRules::tooltip("autospeech", true), QStringLiteral("关闭自动语音播放"));
        QCOMPARE(ChatMenuRules::toggleIconsTitle(true), QStringLiteral("隐藏顶部图标"));
        QCOMPARE(ChatMenuRules::title("livepage"), QStringLiteral("LivePage"));
    }

    // The filter is trimmed, ignores case and matches a part of the name or of the slug.
    void pickerFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("slugs");
        QTest::newRow("empty: all") << QString() << QStringList{"dice-roller", "weather", "notes"};
        QTest::newRow("blanks only: all") << QStringLiteral("   ")
                                          << QStringList{"dice-roller", "weather", "notes"};
        QTest::newRow("name, blanks and capitals")
            << QStringLiteral("  FORECAST ") << QStringList{"weather"};
        // "Roller" occurs only in the slug dice-roller, not in the name Dice, so this row fails if
        // slugs are left out of the search.
        QTest::newRow("slug, capitals") << QStringLiteral("Roller") << QStringList{"dice-roller"};
        // Journal has no "e" and is found through its slug notes, while Dice matches by name as
        // well.
        QTest::newRow("both name and slug") << QStringLiteral("e") << QStringList{"dice-roller", "weather", "notes"};
        QTest::newRow("no match") << QStringLiteral("xyz") << QStringList();
    }
    void pickerFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, slugs);
        // The expected slugs are in the order of this list: filtering drops pages but does not
        // sort them.
        const QList<LivePageConfig> pages{livePage("Dice", "dice-roller"),
                                          livePage("Forecast", "weather"),
                                          livePage("Journal", "notes")};
        QStringList shown;
        for (const LivePageConfig &page : ChatMenuTargets::filterLivePages(pages, filter))
            shown << page.slug;
        QCOMPARE(shown, slugs);
    }

    // The sources are tried in turn: the data shown last in the chat, then the page's dataDemo if
    // it parses to an object, then the preview marker.
    void livePageData_data()
    {
        QTest::addColumn<std::optional<Record>>("lastShown");
        QTest::addColumn<std::optional<QString>>("dataDemo");
        QTest::addColumn<Record>("expected");
        const Record preview{{"preview", true}};
        // Both sources are present and differ, 3 against 0, so the result shows which one wins.
        QTest::newRow("the data shown last in this chat")
            << std::optional<Record>(Record{{"score", 3}})
            << std::optional<QString>(QStringLiteral("{\"score\": 0}")) << Record{{"score", 3}};
        QTest::newRow("a dataDemo object") << std::optional<Record>()
                                           << std::optional<QString>(QStringLiteral("{\"score\": 0}"))
                                           << Record{{"score", 0}};
        // A list is valid JSON but not an object, so it is treated like unreadable text and gives
        // the preview marker.
        QTest::newRow("a JSON list") << std::optional<Record>()
                                     << std::optional<QString>(QStringLiteral("[1, 2]")) << preview;
        QTest::newRow("blank") << std::optional<Record>()
                               << std::optional<QString>(QStringLiteral("  ")) << preview;
        QTest::newRow("broken") << std::optional<Record>()
                                << std::optional<QString>(QStringLiteral("{score")) << preview;
        QTest::newRow("absent") << std::optional<Record>() << std::optional<QString>() << preview;
    }
    void livePageData()
    {
        QFETCH(std::optional<Record>, lastShown);
        QFETCH(std::optional<QString>, dataDemo);
        QFETCH(Record, expected);
        QCOMPARE(ChatMenuTargets::livePageData(lastShown, livePage("Dice", "dice", dataDemo)),
                 expected);
    }

    // The ids come back as texts whatever their JSON type, so the number 7 becomes "7". A config
    // that is not a map, or is absent, gives an empty list and no error.
    void enabledPromptIdsAreTexts()
    {
        QCOMPARE(ChatMenuTargets::enabledPromptIds(
                     Record{{"config", {{"enabledPromptIds", {"a", 7}}}}}),
                 (QStringList{"a", "7"}));
        QCOMPARE(ChatMenuTargets::enabledPromptIds(Record{{"config", "broken"}}), QStringList());
        QCOMPARE(ChatMenuTargets::enabledPromptIds(Record::object()), QStringList());
    }

    // The body is checked by line position, so adding or moving a line in it means changing the
    // indexes here. value() returns an empty text past the end, so a body that is too short fails
    // the comparison instead of crashing.
    void chineseFeedbackMail()
    {
        T::setChinese(true);
        ChatMenuTargets::FeedbackMail mail;
        mail.roleName = QStringLiteral("米拉");
        mail.type = QStringLiteral("冒犯内容");
        mail.osVersion = QStringLiteral("Debian 12");
        mail.appVersion = QStringLiteral("1.0");
        mail.buildNumber = QStringLiteral("7");
        QCOMPARE(ChatMenuTargets::feedbackSubject(mail),
                 QStringLiteral("Vanti反馈：关于角色[米拉]的冒犯内容"));
        const QStringList lines = ChatMenuTargets::feedbackBody(mail).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("问题类型: 冒犯内容"));
        QCOMPARE(lines.value(1), QStringLiteral("反馈关于角色\"米拉\"的问题: 米拉"));
        // The mail sets no answer to this question and, further down, no role id. Each unset field
        // gets a placeholder text, so its line keeps its place.
        QCOMPARE(lines.value(2),
                 QStringLiteral("您觉得与\"米拉\"的这段对话中存在什么问题？: （未提供）"));
        QCOMPARE(lines.value(5), QStringLiteral("角色ID: 未知"));
        QCOMPARE(lines.value(7), QStringLiteral("应用版本: Vanti App 1.0 7"));
    }

    void searchArguments_data()
    {
        QTest::addColumn<Record>("record");
        QTest::addColumn<Record>("display");
        // A switched-on flag without a stored colour gets a fallback. The LL suffix makes the
        // literals signed 64-bit, since 0xFF2196F3 does not fit a signed 32-bit int.
        QTest::newRow("flag on, no colour: the default blue")
            << Record{{"use_custom_role_bubble_color", true}}
            << Record{{"use_custom_role_bubble_color", true}, {"role_bubble_color", 0xFF2196F3LL}};
        // The flag itself is passed on even when false; only its colour is held back.
        QTest::newRow("flag off: no colour even when stored")
            << Record{{"use_custom_role_bubble_color", false}, {"role_bubble_color", 0xFF112233LL}}
            << Record{{"use_custom_role_bubble_color", false}};
        QTest::newRow("flag on with a colour: the colour; opacity and size as stored")
            << Record{{"use_custom_user_nickname_background_color", true},
                      {"user_nickname_background_color", 0x80FF0000LL},
                      {"user_bubble_opacity", 0.5},
                      {"font_size", 18}}
            << Record{{"font_size", 18},
                      {"user_bubble_opacity", 0.5},
                      {"use_custom_user_nickname_background_color", true},
                      {"user_nickname_background_color", 0x80FF0000LL}};
        // No flag and no size is invented for an empty record; the fallback colour belongs to a
        // flag that is on.
        QTest::newRow("nothing stored: nothing, no font size") << Record::object()
                                                               << Record::object();
    }
    void searchArguments()
    {
        QFETCH(Record, record);
        QFETCH(Record, display);
        // The id is added here so that the rows can hold styling alone. With no role or mask in
        // the record, the names fall back to "Assistant" and "User" and the role id stays empty.
        record["id"] = "c1";
        const ChatMenuTargets::SearchArguments arguments = ChatMenuTargets::searchArguments(record);
        QCOMPARE(arguments.chatId, QStringLiteral("c1"));
        QCOMPARE(arguments.roleName, QStringLiteral("Assistant"));
        QCOMPARE(arguments.maskName, QStringLiteral("User"));
        QCOMPARE(arguments.roleId, QString());
        QCOMPARE(arguments.display, display);
    }

    // The total is countBefore plus shares, and the rule takes effect from 3: 2 + 1 gives the
    // notice, 1 + 1 does not.
    void shareRule_data()
    {
        QTest::addColumn<int>("countBefore");
        QTest::addColumn<int>("shares");
        QTest::addColumn<bool>("shownBefore");
        QTest::addColumn<bool>("pageShown");
        QTest::addColumn<bool>("groupChat");
        QTest::addColumn<bool>("notice");
        QTest::newRow("count 2, one share: notice") << 2 << 1 << false << true << true << true;
        QTest::newRow("count 1, one share: nothing") << 1 << 1 << false << true << false << false;
        // The stored total counts, not a share made just now, so 3 + 0 is enough when the preview
        // closes.
        QTest::newRow("closed without sharing at 3: notice") << 3 << 0 << false << true << true << true;
        // Once the notice has been shown the rule does nothing more: group chat is not switched on
        // either, even at 5 + 1.
        QTest::newRow("notice shown before: nothing") << 5 << 1 << true << true << false << false;
        // Group chat is switched on without the page, but the notice is neither displayed nor
        // recorded as shown.
        QTest::newRow("chat page closed: group chat, no notice")
            << 4 << 0 << false << false << true << false;
    }
    void shareRule()
    {
        QFETCH(int, countBefore);
        QFETCH(int, shares);
        QFETCH(bool, shownBefore);
        QFETCH(bool, pageShown);
        QFETCH(bool, groupChat);
        QFETCH(bool, notice);
        ShellFixture shell;
        StorageService storage;
        // Both numbers go into one counter before the call, because the rule reads only the stored
        // total. The rows count on it starting at zero.
        for (int i = 0; i < countBefore + shares; ++i)
            storage.incrementShareCount();
        if (shownBefore)
            storage.setLabNotificationShown();
        QCOMPARE(ChatMenuTargets::afterSharePreviewClosed(storage, pageShown), notice);
        QCOMPARE(storage.getGroupChatEnabled(), groupChat);
        // The flag must follow the notice exactly: it is set when one was displayed and otherwise
        // stays as it was.
        QCOMPARE(storage.hasShownLabNotification(), shownBefore || notice);
        const auto toast = ToastUtils::currentToast();
        // This comparison also guards the branch below, which reads through the toast and needs
        // one to exist.
        QCOMPARE(bool(toast), notice);
        if (notice) {
            QCOMPARE(toast->kind, Toast::Persistent);
            QCOMPARE(toast->text, ChatMenuTargets::groupChatUnlockedNotice());
            QCOMPARE(toast->actionLabel, QStringLiteral("OK"));
            // Once: the next close shows nothing.
            ToastUtils::clearSnackBars();
            // The total is now above the limit, for example 2 + 1 + 1 = 4, so only the shown flag
            // can hold the notice back. The old toast was cleared first, so one found now would be
            // new.
            storage.incrementShareCount();
            QVERIFY(!ChatMenuTargets::afterSharePreviewClosed(storage, true));
            QVERIFY(!ToastUtils::currentToast());
        }
    }
};

VANTI_REGISTER_TEST(TestChatMenuRules)
#include "tst_chatmenurules.moc"
