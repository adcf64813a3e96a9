// The reader's AI side against a real server on the loopback address: what each generation
// sends, what it does to the story (in memory and on disk), its thinking-log lines and toasts,
// and what happens when the story changes or the reader closes while a reply is on its way.
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/ThinkingLog.h"
#include "core/shell/ToastUtils.h"
#include "core/stories/StoryData.h"
#include "core/stories/StoryGenerator.h"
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

#include <QFile>
#include <QTest>

using namespace vanti;
using namespace vanti::test;

namespace {

// Long enough that only a closed connection ends the request within a test.
constexpr int kHeldMs = 60000;
// The id names the config, the story file and the writes that cleanup waits for, so these must
// stay the same.
const char *const kStoryId = "g";

Record storedStory()
{
    // Saves run in the background, so call this after waiting for saved(); before the first save
    // there is no file to parse.
    return json::parse(readFile(storyPath(QString::fromLatin1(kStoryId))));
}

Record bodyOf(const RecordedRequest &request)
{
    return json::parse(request.body);
}

QString userPrompt(const RecordedRequest &request)
{
    // The prompt is the last message whether or not a system message comes before it.
    return json::getString(bodyOf(request)["messages"].back(), "content");
}

QStringList talkIds(const Record &data)
{
    // Uses identities instead of the raw id key, the same way the reader and the generator address
    // a talk.
    QStringList ids;
    for (const Record &talk : story::talks(data))
        ids << story::talkIdentity(talk);
    return ids;
}

// One reader with its generator, over a story and the preference lists, answering every chat
// request with `reply` (or what `handler` makes of it).
class Reader
{
public:
    // Members are destroyed in reverse order, so the reader state and the generator go before the
    // preferences they were set up from and the server they talk to.
    LoopbackServer server;
    std::unique_ptr<StoryPreferences> prefs;
    // Shared so that a test can drop its own reference and watch through a weak pointer whether a
    // running generation still holds the generator.
    std::shared_ptr<StoryGenerator> generator = std::make_shared<StoryGenerator>();
    std::unique_ptr<StoryReaderState> state;
    ScriptedReply reply = openAiWhole(QStringLiteral("Anna: Fine"));
    // Called when a request arrives and before the reply is returned, which lets a test change the
    // story while the generation waits.
    std::function<void(const RecordedRequest &)> onRequest;

    // The order matters. The server's address goes into the API configs, the preferences are
    // installed before the state is opened, and the generator is attached before open, because
    // opening sets up the AI service from the story and the configs. A test gets a reader that is
    // ready, with the set-up lines already in the thinking log.
    explicit Reader(const Record &data, const Record &customPrompts = Record::object())
    {
        Record a1 = apiConfig("a1", "Work", true);
        a1["chatModel"] = "story-model";
        a1["apiBaseUrl"] = toStd(server.url(QStringLiteral("/v1")));
        // The second config is a copy of the first, so both reach the same server. The model name
        // in the request then tells which of them was used, and just the first is active.
        Record a2 = a1;
        a2["id"] = "a2";
        a2["name"] = "Other";
        a2["isActive"] = "false";
        a2["chatModel"] = "other-model";
        Record lists{
            {"api_configs", Record::array({a1, a2})},
            {"role_configs", Record::array({roleConfig("r1", "Anna"), roleConfig("r2", "Ben")})}};
        // The key is left out when no templates are given, so that the built-in ones are used. An
        // empty template inside the record is a different case, covered by requestMessages.
        if (!customPrompts.empty())
            lists["custom_prompts"] = customPrompts;
        prefs = std::make_unique<StoryPreferences>(lists);
        // The reply member is read when a request comes in, so a test may set it after the reader
        // has been constructed.
        server.route("POST", "/v1/chat/completions", [this](const RecordedRequest &request) {
            if (onRequest)
                onRequest(request);
            return reply;
        });
        state =
            std::make_unique<StoryReaderState>(storyConfig(QString::fromLatin1(kStoryId), data));
        state->setGeneration(generator);
        wait(state->open());
    }

    // A QPointer turns null when the state is destroyed, so a generation still waiting for its
    // reply can notice that the reader is gone.
    QPointer<StoryReaderState> ptr() const { return state.get(); }
};

// The record is taken by value, so the caller's copy stays unchanged. A key that already exists is
// overwritten.
Record withKeys(Record data, const Record &keys)
{
    for (auto it = keys.begin(); it != keys.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

} // namespace

class TestStoryGeneration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Toasts and thinking-log lines are kept process-wide. Without clearing them, a test that
        // expects no toast or an exact log would see what the previous one left.
        clearStories();
        ToastUtils::clearSnackBars();
        ThinkingLog::clear();
        T::setChinese(false);
    }
    void cleanup()
    {
        // A test may end while a save is still running. Waiting until the store is idle for this
        // story keeps that write from landing in the folder of the next test.
        QTRY_VERIFY(StoryStore::instance().isIdle(QString::fromLatin1(kStoryId)));
        resetGlobals();
    }

    void setup_data()
    {
        QTest::addColumn<Record>("keys");
        QTest::addColumn<int>("contextSize");
        QTest::addColumn<int>("talksPerRun");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("apiId");
        QTest::addColumn<bool>("service");
        // A missing context count and a null one differ: missing gives 50, null gives 10. For the
        // talks per run both give 6.
        QTest::newRow("absent") << Record::object() << 50 << 6 << QStringList() << "a1" << true;
        QTest::newRow("nulls") << Record{{"contextCount", nullptr},
                                         {"lastGenerateCount", nullptr},
                                         {"lastSelectedRoles", nullptr}}
                               << 10 << 6 << QStringList() << "a1" << true;
        // The number 2 is turned into text, and the later "2" is then dropped as a duplicate,
        // which leaves "2" and "r1" in the order of first appearance. Role ids are not checked
        // against the cast, as there is no role "2".
        QTest::newRow("values") << Record{{"selectedApiId", "a2"},
                                          {"contextCount", 7},
                                          {"lastGenerateCount", 3},
                                          {"lastSelectedRoles", Record::array({2, "r1", "2"})}}
                                << 7 << 3 << QStringList{"2", "r1"} << "a2" << true;
        // An id that no config has falls back to the active config, a1.
        QTest::newRow("config gone")
            << Record{{"selectedApiId", "gone"}} << 50 << 6 << QStringList() << "a1" << true;
        // Set-up stops at the count: what came before it stays, no service is built.
        QTest::newRow("count not whole")
            << Record{{"selectedApiId", "a2"}, {"contextCount", "ten"}, {"lastGenerateCount", 3}}
            << 50 << 6 << QStringList() << "a2" << false;
    }
    void setup()
    {
        QFETCH(Record, keys);
        QFETCH(int, contextSize);
        QFETCH(int, talksPerRun);
        QFETCH(QStringList, roles);
        QFETCH(QString, apiId);
        QFETCH(bool, service);
        Reader reader(withKeys(storyWithTalks(3), keys));
        QCOMPARE(reader.state->contextSize, contextSize);
        QCOMPARE(reader.state->talksPerRun, talksPerRun);
        QCOMPARE(reader.state->chosenRoleIds, roles);
        QCOMPARE(reader.state->selectedApiId.value_or(QString()), apiId);
        QCOMPARE(reader.generator->hasService(), service);
        if (service) {
            // The model shows which config the service was built from; the selected id alone would
            // not prove that.
            QCOMPARE(reader.generator->requestModel(), apiId == u"a2"
                                                           ? QStringLiteral("other-model")
                                                           : QStringLiteral("story-model"));
            return;
        }
        // Without a service a tap must report it and leave the reader idle, with nothing sent.
        reader.state->tapContinue();
        QCOMPARE(toastText(), QStringLiteral("AI service not initialized"));
        QVERIFY(reader.state->isIdle());
        QCOMPARE(reader.server.requests().size(), 0);
    }

    void continueWithRememberedRoles()
    {
        // The role is listed twice on purpose: the prompt must name Ben once, and the saved
        // selection must be the single entry r2.
        const Record data =
            withKeys(storyWithTalks(3), Record{{"lastGenerateCount", 2},
                                               {"lastSelectedRoles", Record::array({"r2", "r2"})}});
        // The template puts each value behind its own letter, and the optional parts sit in
        // sections. No suggestion is given by a tap, so the S part must vanish completely, while
        // the R part appears because the roles are limited.
        Reader reader(
            data, Record{{"storyEndingPrompt",
                          "L={{roles_list}}|C={{count}}"
                          "{{#suggestion}}|S={{suggestion}}{{/suggestion}}"
                          "{{#role_restriction}}|R={{role_restriction}}{{/role_restriction}}"}});
        reader.reply = openAiWhole(QStringLiteral("Ben: One\n\nBen: Two"));
        reader.state->tapContinue();
        // The state has to change within the tap itself, before any reply can arrive, so that the
        // button shows it at once.
        QCOMPARE(reader.state->buttonState(), StoryReaderState::ButtonState::Generating);
        QTRY_VERIFY(reader.state->isIdle());

        QCOMPARE(reader.server.requests().size(), 1);
        const Record body = bodyOf(reader.server.lastRequest());
        QCOMPARE(json::getString(body, "model"), QStringLiteral("story-model"));
        QCOMPARE(body["temperature"].get<double>(), 0.8);
        // The request must not ask for a streamed reply; leaving the key out and sending false are
        // both accepted.
        QVERIFY(!body.contains("stream") || body["stream"] == Record(false));
        QCOMPARE(body["messages"].size(), size_t(2));
        QCOMPARE(json::getString(body["messages"][0], "role"), QStringLiteral("system"));
        QCOMPARE(json::getString(body["messages"][0], "content"), QStringLiteral("Be vivid"));
        QCOMPARE(
            userPrompt(reader.server.lastRequest()),
            QStringLiteral("L=Ben|C=2|R=This generation is limited to the following roles: Ben"));

        // Appended, and the first new talk shown after the frame.
        QCOMPARE(reader.state->talkCount(), 5);
        // The talk count is already 5, but the position follows a little later, so it is polled.
        // Three talks were read and the first new one is shown, which makes 4; the second new talk
        // waits for the next tap.
        QTRY_COMPARE(reader.state->readPosition(), 4);
        wait(reader.state->saved());
        const Record stored = storedStory();
        QCOMPARE(stored["talks"].size(), size_t(5));
        QCOMPARE(json::getString(stored["talks"][3], "text"), QStringLiteral("One"));
        QCOMPARE(json::getString(stored["talks"][4], "role_id"), QStringLiteral("r2"));
        QVERIFY(json::getString(stored["talks"][4], "id").startsWith(u"generated_"));
        QCOMPARE(stored["last_read_index"], Record(4));
        // The choices of the run are saved with the story, so the next opening starts from the
        // same roles, count and API config.
        QCOMPARE(stored["lastSelectedRoles"], Record::array({"r2"}));
        QCOMPARE(stored["lastGenerateCount"], Record(2));
        QCOMPARE(stored["selectedApiId"], Record("a1"));
    }

    void contextWindow_data()
    {
        QTest::addColumn<Record>("contextCount"); // absent when discarded
        QTest::addColumn<int>("talks");
        QTest::addColumn<QString>("rewriteFrom"); // empty: a continuation
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("null, continuation") << Record(nullptr) << 30 << "" << 20 << "Anna: Line 11"
                                            << "[Narration]: Line 30";
        QTest::newRow("null, rewrite") << Record(nullptr) << 30 << "t26" << 10 << "Ben: Line 16"
                                       << "[Narration]: Line 25";
        QTest::newRow("130, continuation")
            << Record::object() << 130 << "" << 100 << "Anna: Line 31"
            << "[Narration]: Line 130";
        QTest::newRow("130, rewrite from 70")
            << Record::object() << 130 << "t71" << 50 << "Anna: Line 21"
            << "[Narration]: Line 70";
    }
    void contextWindow()
    {
        QFETCH(Record, contextCount);
        QFETCH(int, talks);
        QFETCH(QString, rewriteFrom);
        QFETCH(int, lines);
        QFETCH(QString, first);
        QFETCH(QString, last);
        Record data = storyWithTalks(talks);
        // An object stands for no key at all, because null is a value under test here.
        if (!contextCount.is_object())
            data["contextCount"] = contextCount;
        // Both templates consist of the context alone, so the lines of the user message can be
        // counted directly. Both are set because the rows use either a continuation or a rewrite.
        Reader reader(data, Record{{"storyEndingPrompt", "{{context_text}}"},
                                   {"storySubsequentRewritePrompt", "{{context_text}}"}});
        if (rewriteFrom.isEmpty())
            wait(reader.generator->generateStoryEnding(reader.ptr(), 1));
        else
            wait(reader.generator->generateRewriteWithRoles(reader.ptr(), rewriteFrom, 1, {}, {}));
        // Each context line ends in a line break, so the empty piece after the last one is skipped
        // to keep the count right.
        const QStringList sent =
            userPrompt(reader.server.lastRequest()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(sent.size(), lines);
        QCOMPARE(sent.first(), first);
        QCOMPARE(sent.last(), last);
    }

    void replyCounts_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("toast"); // a text ending in ": " is a prefix
        // Talks beyond the three asked for are kept, and no toast appears. The narration line
        // counts even without a colon after its bracket.
        QTest::newRow("more than asked")
            << openAiWhole(QStringLiteral("Anna: a\nBen: b\n[Narration] c\nAnna: d")) << false << 4
            << "";
        // Two talks of three are still added to the story; the toast merely tells the user about
        // the shortfall.
        QTest::newRow("fewer than asked")
            << openAiWhole(QStringLiteral("Anna: a\nBen: b")) << false << 2
            << "AI generated 2 sentences, less than required 3 sentences";
        QTest::newRow("fewer than asked, zh") << openAiWhole(QStringLiteral("Anna: a\nBen: b"))
                                              << true << 2 << "AI生成了 2 句对话，少于要求的 3 句";
        // A reply of blanks and line breaks counts as empty and gets its own message, apart from
        // text that cannot be read as talks.
        QTest::newRow("empty reply") << openAiWhole(QStringLiteral("  \n ")) << false << 0
                                     << "Generation failed: the AI returned empty content";
        QTest::newRow("empty reply, zh")
            << openAiWhole(QString()) << true << 0 << "生成失败：AI返回空内容";
        // Zed is not in the cast, and the number in front of Anna keeps her line from matching a
        // role name, so neither line gives a talk.
        QTest::newRow("nothing usable")
            << openAiWhole(QStringLiteral("Zed: hi\n1. Anna: no")) << false << 0
            << "Reading the generated dialogue failed, please try again";
        // Just the start of the toast is compared, as the rest comes from the error that the
        // request produced.
        QTest::newRow("provider error")
            << ScriptedReply::json(R"({"error":{"message":"quota"}})", 429) << false << 0
            << "Story ending generated failed: ";
    }
    void replyCounts()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, chinese);
        QFETCH(int, added);
        QFETCH(QString, toast);
        T::setChinese(chinese);
        // generateStoryEndingDirect takes no count, so the number asked for comes from the story's
        // lastGenerateCount.
        Reader reader(withKeys(storyWithTalks(3), Record{{"lastGenerateCount", 3}}));
        reader.reply = reply;
        wait(reader.generator->generateStoryEndingDirect(reader.ptr()));
        QVERIFY(reader.state->isIdle());
        QCOMPARE(reader.state->talkCount(), 3 + added);
        if (toast.endsWith(u": "))
            QVERIFY2(toastText().startsWith(toast), qPrintable(toastText()));
        else
            QCOMPARE(toastText(), toast);
        if (added == 0) {
            // A run that adds nothing must not save either. Opening writes no file, so a file here
            // could come only from the failed generation.
            QVERIFY(!QFile::exists(storyPath(QString::fromLatin1(kStoryId))));
            return;
        }
        QTRY_COMPARE(reader.state->readPosition(), 4);
        wait(reader.state->saved());
        QCOMPARE(storedStory()["talks"].size(), size_t(3 + added));
    }

    void rewriteFrom_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("kept");
        // Nothing comes before the first talk, so the context is empty and all five old talks are
        // replaced. With no roles chosen the whole cast is listed, and the restriction section
        // disappears together with its separator.
        QTest::newRow("first talk") << "t1" << QStringList() << "[]|2|Faster|Anna、Ben" << 0;
        // t3 has index 2, so two talks stay and form the context. Choosing one role narrows the
        // list to Anna and adds the restriction sentence.
        QTest::newRow("third talk, one role")
            << "t3" << QStringList{"r1"}
            << "[Anna: Line 1\nBen: Line 2\n]|2|Faster|Anna|This generation is limited to the "
               "following roles: Anna"
            << 2;
    }
    void rewriteFrom()
    {
        QFETCH(QString, identity);
        QFETCH(QStringList, roles);
        QFETCH(QString, prompt);
        QFETCH(int, kept);
        // The brackets around the context make an empty context visible, as well as the line break
        // after its last line.
        Reader reader(storyWithTalks(5),
                      Record{{"storySubsequentRewritePrompt",
                              "[{{context_text}}]|{{count}}|{{suggestion}}|{{roles_list}}"
                              "{{#role_restriction}}|{{role_restriction}}{{/role_restriction}}"}});
        reader.reply = openAiWhole(QStringLiteral("Anna: A\nBen: B"));
        wait(reader.generator->generateRewriteWithRoles(reader.ptr(), identity, 2,
                                                        QStringLiteral("Faster"), roles));
        QCOMPARE(userPrompt(reader.server.lastRequest()), prompt);
        QCOMPARE(toastText(), QStringLiteral("Generated 2 new dialogs"));
        QCOMPARE(reader.state->talkCount(), kept + 2);
        // Unlike a continuation, a rewrite does not show its first new talk. For t3 the story
        // shrinks from five talks to two and grows to four, the counter reads 2/4, and the button
        // is back to reading because unread talks remain.
        QCOMPARE(reader.state->readPosition(), kept);
        QCOMPARE(reader.state->model()->rowCount(), kept);
        QCOMPARE(reader.state->counter(), QStringLiteral("%1/%2").arg(kept).arg(kept + 2));
        QCOMPARE(reader.state->buttonState(), StoryReaderState::ButtonState::Reading);
        wait(reader.state->saved());
        const Record stored = storedStory();
        QCOMPARE(stored["last_read_index"], Record(kept));
        QCOMPARE(stored["talks"].size(), size_t(kept + 2));
        QCOMPARE(json::getString(stored["talks"][size_t(kept)], "text"), QStringLiteral("A"));
        // The new talks come one by one through the continue button.
        reader.state->tapContinue();
        // Rows 0 to kept - 1 were on screen before the tap, so the first new talk takes the row
        // with index kept.
        QCOMPARE(reader.state->model()->index(kept).data().toString(), QStringLiteral("A"));
    }

    void singleRewriteOfAside_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("toast");
        // The narrator is not among the story's roles, so the name falls back to the translated
        // "Unknown role". The word "aside" comes from the template and stays the same in both
        // languages.
        QTest::newRow("en") << false << "Unknown role|aside|Line 5|Calmer"
                            << "Rewrite success";
        QTest::newRow("zh") << true << "未知角色|aside|Line 5|Calmer"
                            << "重写成功";
    }
    void singleRewriteOfAside()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, prompt);
        QFETCH(QString, toast);
        T::setChinese(chinese);
        Reader reader(storyWithTalks(6),
                      Record{{"storySingleRewritePrompt",
                              "{{current_role_name}}|{{#is_aside}}aside{{/is_aside}}"
                              "{{^is_aside}}line{{/is_aside}}|{{current_text}}|{{suggestion}}"}});
        reader.reply = openAiWhole(QStringLiteral("Anna: Now spoken"));
        // The fifth talk is the aside that storyWithTalks puts in every fifth place, hence index 4
        // and id t5.
        const Record talk = reader.state->storyData()["talks"][4];
        wait(reader.generator->generateSingleRewrite(reader.ptr(), talk, QStringLiteral("t5"),
                                                     QStringLiteral("Calmer")));
        QCOMPARE(userPrompt(reader.server.lastRequest()), prompt);
        QCOMPARE(toastText(), toast);
        const Record &now = reader.state->storyData()["talks"][4];
        // The reply names a speaker, so the aside turns into dialogue by r1. Type and role change
        // along with the text.
        QCOMPARE(json::getString(now, "type"), QStringLiteral("dialogue"));
        QCOMPARE(json::getString(now, "role_id"), QStringLiteral("r1"));
        // All six talks are read, so the replaced one is on screen and its row must show the new
        // text without a reload.
        QCOMPARE(reader.state->model()->index(4).data().toString(), QStringLiteral("Now spoken"));
        QCOMPARE(reader.state->talkCount(), 6);
        QVERIFY(reader.state->isIdle());
        wait(reader.state->saved());
        QCOMPARE(json::getString(storedStory()["talks"][4], "text"), QStringLiteral("Now spoken"));
    }

    void singleRewriteNeedsExactlyOneTalk_data()
    {
        QTest::addColumn<QString>("reply");
        // A single talk can be replaced by exactly one. Two usable talks are refused just like
        // none, instead of taking the first.
        QTest::newRow("two talks") << "Anna: one\nBen: two";
        QTest::newRow("none") << "Nobody: one";
        QTest::newRow("empty") << "";
    }
    void singleRewriteNeedsExactlyOneTalk()
    {
        QFETCH(QString, reply);
        Reader reader(storyWithTalks(3));
        reader.reply = openAiWhole(reply);
        // Kept to compare the whole story afterwards; a failed rewrite must change neither the
        // talk nor any other key.
        const Record before = reader.state->storyData();
        wait(reader.generator->generateSingleRewrite(reader.ptr(), before["talks"][1],
                                                     QStringLiteral("t2"), QString()));
        QCOMPARE(toastText(), QStringLiteral("Rewrite failed"));
        QCOMPARE(reader.state->storyData(), before);
        QVERIFY(reader.state->isIdle());
        QVERIFY(!QFile::exists(storyPath(QString::fromLatin1(kStoryId))));
    }

    void requestMessages_data()
    {
        QTest::addColumn<Record>("customPrompts");
        QTest::addColumn<Record>("systemPrompt"); // an object: the key is left out
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("exact");
        QTest::addColumn<QStringList>("contains");
        // An empty custom template is still used as given and does not fall back to the built-in
        // one. The user message is then empty but is sent all the same, after the system message.
        QTest::newRow("empty custom template")
            << Record{{"storyEndingPrompt", ""}} << Record("Be vivid") << 2 << "" << QStringList();
        // An empty system prompt leaves out the system message instead of sending it blank; null
        // and a missing key do the same.
        QTest::newRow("empty system prompt")
            << Record{{"storyEndingPrompt", "P"}} << Record("") << 1 << "P" << QStringList();
        QTest::newRow("null system prompt")
            << Record{{"storyEndingPrompt", "P"}} << Record(nullptr) << 1 << "P" << QStringList();
        // The built-in text is not compared in full. It must contain the story name, the context
        // lines and the cast.
        QTest::newRow("built-in template")
            << Record::object() << Record::object() << 1 << QString()
            << QStringList{"The Story", "Anna: Line 1\nBen: Line 2\nAnna: Line 3\n", "Anna、Ben"};
    }
    void requestMessages()
    {
        QFETCH(Record, customPrompts);
        QFETCH(Record, systemPrompt);
        QFETCH(int, messages);
        QFETCH(QString, exact);
        QFETCH(QStringList, contains);
        Record data = storyWithTalks(3);
        if (systemPrompt.is_object())
            data.erase("system_prompt");
        else
            data["system_prompt"] = systemPrompt;
        Reader reader(data, customPrompts);
        wait(reader.generator->generateStoryEnding(reader.ptr(), 1));
        const Record body = bodyOf(reader.server.lastRequest());
        QCOMPARE(int(body["messages"].size()), messages);
        const QString prompt = userPrompt(reader.server.lastRequest());
        QCOMPARE(json::getString(body["messages"].back(), "role"), QStringLiteral("user"));
        // The exact text counts only for rows without a list of parts; the built-in template is
        // checked through its parts alone.
        if (contains.isEmpty())
            QCOMPARE(prompt, exact);
        for (const QString &part : contains)
            QVERIFY2(prompt.contains(part), qPrintable(part));
    }

    void secondTapWhileRunningStartsNothing()
    {
        Reader reader(storyWithTalks(3));
        // The reply is held back for longer than the test lasts, so the first run is still waiting
        // while the others are tried.
        reader.reply.firstByteDelayMs = kHeldMs;
        reader.state->tapContinue();
        // Once the request has reached the server, the first run has written its log lines up to
        // sending, so the snapshot taken next should stay unchanged.
        QVERIFY(reader.server.waitForRequests(1));
        const QStringList log = ThinkingLog::logs();
        QCOMPARE(reader.state->generatingIds().size(), 1);

        reader.state->tapContinue();
        // A second run has to return at once. If it did start, it would wait for the held reply
        // and the test would stall here.
        wait(reader.generator->generateStoryEndingDirect(reader.ptr()));
        wait(reader.generator->generateCustomStoryEndingWithRoles(reader.ptr(), 2, QString(), {}));
        // Each would have cleared the log and added its key before sending anything.
        QCOMPARE(reader.state->generatingIds().size(), 1);
        QCOMPARE(ThinkingLog::logs(), log);
        QCOMPARE(reader.state->buttonState(), StoryReaderState::ButtonState::Generating);
    }

    void readerClosedWhileWaiting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("continuation") << "continue";
        QTest::newRow("rewrite") << "rewrite";
        QTest::newRow("single") << "single";
    }
    // Closes the reader while the server holds the request. The run must cancel the request, end,
    // release the generator and leave no trace: no file and no toast.
    void readerClosedWhileWaiting()
    {
        QFETCH(QString, kind);
        Reader reader(storyWithTalks(3));
        reader.reply.firstByteDelayMs = kHeldMs;
        // The runs are started without waiting for them, since each would finish only after the
        // held reply or after the reader has closed.
        if (kind == u"continue")
            reader.state->tapContinue();
        else if (kind == u"rewrite")
            runDetached(reader.generator->generateRewriteWithRoles(reader.ptr(),
                                                                   QStringLiteral("t2"), 2, {}, {}),
                        lcAi, QString());
        else
            runDetached(
                reader.generator->generateSingleRewrite(
                    reader.ptr(), reader.state->storyData()["talks"][1], QStringLiteral("t2"), {}),
                lcAi, QString());
        QVERIFY(reader.server.waitForRequests(1));
        // The connection must be seen open first, otherwise the later check for zero could pass
        // before it was ever made.
        QTRY_COMPARE(reader.server.openConnections(), 1);
        const std::weak_ptr<StoryGenerator> generator = reader.generator;
        // The test gives up its own reference before closing the reader, so that a run which
        // failed to end would show up as a generator that never expires.
        reader.generator.reset();
        reader.state.reset();
        // The server would answer only after a minute, so a connection closed within the polling
        // time means that the client dropped the request.
        QTRY_COMPARE(reader.server.openConnections(), 0);
        // The run has ended and let go of the generator; nothing was applied or saved.
        QTRY_VERIFY(generator.expired());
        QVERIFY(!QFile::exists(storyPath(QString::fromLatin1(kStoryId))));
        QCOMPARE(toastText(), QString());
    }

    void talkChangedWhileWaiting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QStringList>("ids"); // "new" for a generated talk
        QTest::addColumn<QString>("toast");
        // The chosen talk is gone when the reply arrives, so there is no place to put it. The
        // story keeps just the effect of the deletion, and the user gets an error.
        QTest::newRow("rewrite, chosen deleted")
            << "rewrite"
            << "t3"
            << "t3" << QStringList{"t1", "t2", "t4"} << "Error finding current talk position";
        QTest::newRow("single, chosen deleted")
            << "single"
            << "t3"
            << "t3" << QStringList{"t1", "t2", "t4"} << "Error finding current talk position";
        // Deleting t1 moves t3 from index 2 to index 1. The rewrite must look the talk up again by
        // its identity: it cuts from there and leaves t2 and the new talk. With the old index t3
        // would have survived.
        QTest::newRow("rewrite, earlier deleted")
            << "rewrite"
            << "t3"
            << "t1" << QStringList{"t2", "new"} << "Generated 1 new dialogs";
        // After the deletion index 2 belongs to t4. Finding t3 again by identity makes the new
        // talk replace it and leaves t4 alone.
        QTest::newRow("single, earlier deleted")
            << "single"
            << "t3"
            << "t1" << QStringList{"t2", "new", "t4"} << "Rewrite success";
    }
    void talkChangedWhileWaiting()
    {
        QFETCH(QString, kind);
        QFETCH(QString, chosen);
        QFETCH(QString, deleted);
        QFETCH(QStringList, ids);
        QFETCH(QString, toast);
        Reader reader(storyWithTalks(4));
        reader.reply = openAiWhole(QStringLiteral("Ben: Replaced"));
        // The page changes the story while the server holds the request.
        reader.onRequest = [&](const RecordedRequest &) {
            // Runs while the generation waits, as the handler is called before the reply goes out.
            QVERIFY(reader.state->deleteTalk(deleted));
        };
        const std::optional<int> at =
            story::indexOfTalk(reader.state->storyData()["talks"], chosen);
        // Every row chooses a talk that exists in the four-talk story, so the index has a value
        // here. The record is copied before the run, as the page would hand it over.
        const Record talk = reader.state->storyData()["talks"][size_t(*at)];
        if (kind == u"rewrite")
            wait(reader.generator->generateRewriteWithRoles(reader.ptr(), chosen, 1, {}, {}));
        else
            wait(reader.generator->generateSingleRewrite(reader.ptr(), talk, chosen, {}));
        QCOMPARE(toastText(), toast);
        QStringList now = talkIds(reader.state->storyData());
        for (QString &id : now) {
            // Generated ids differ from run to run, so they are replaced by a fixed word before
            // comparing.
            if (id.startsWith(u"generated_"))
                id = QStringLiteral("new");
        }
        QCOMPARE(now, ids);
        QVERIFY(reader.state->isIdle());
        // Where no new talk is expected the run failed, and the reason must also close the
        // thinking log.
        if (!ids.contains(u"new"))
            QCOMPARE(ThinkingLog::logs().last(),
                     QStringLiteral("Error finding current talk position"));
        // The deletion is saved too, so the file exists even in the rows where the generation
        // failed.
        wait(reader.state->saved());
        QCOMPARE(storedStory()["talks"].size(), size_t(ids.size()));
    }

    void thinkingLog_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("lines");
        const QString reply = QStringLiteral("AI response content: Anna: Hi\nBen: Yo");
        const QString replyZh = QStringLiteral("AI响应内容: Anna: Hi\nBen: Yo");
        // These lines are shared by the rows whose reply has two talks. The length is that of the
        // raw reply: "Anna: Hi" has 8 characters, the line break 1 and "Ben: Yo" 7, which makes
        // 16.
        const QStringList parsed{"Start parsing generated talks", "Generated text length: 16",
                                 "Parsing generated talks result: 2",
                                 "Parsing generated talks content: 1. Anna: Hi",
                                 "Parsing generated talks content: 2. Ben: Yo"};
        const QStringList parsedZh{"开始解析生成的对话内容...", "原始文本长度: 16",
                                   "解析结果：成功解析 2 句对话", "解析的对话内容：1. Anna: Hi",
                                   "解析的对话内容：2. Ben: Yo"};
        // The context count is 100, twice the default of 50, although the story has only three
        // talks. The context length counts the line breaks: 13 for Anna's line, 12 for Ben's and
        // 13 for Anna's again, together 38.
        QTest::newRow("ending, en")
            << "D" << false
            << (QStringList{"===== Start generating story ending =====", "Story nameThe Story",
                            "Generate count: 2", "Use context count: 100",
                            "Story total talk count: 3", "Context text length: 38",
                            "Story role list: Anna、Ben", "Final prompt: E2",
                            "Use model: story-model", "Sending AI request...", reply} +
                parsed +
                QStringList{"Start saving generated talks to story data...",
                            "Dialog added to story and display first new dialog",
                            "Story ending generated"});
        QTest::newRow("ending, zh")
            << "D" << true
            << (QStringList{"===== 开始生成故事结尾 =====", "故事名称The Story", "要求生成句数: 2",
                            "使用上下文条数: 100", "故事总对话数量: 3", "上下文文本长度: 38",
                            "故事角色列表: Anna、Ben", "最终提示词: E2", "使用模型: story-model",
                            "发送AI请求...", replyZh} +
                parsedZh +
                QStringList{"开始保存生成的对话到故事数据...",
                            "对话已添加到故事中，自动显示第一条新对话", "故事结尾生成完成"});
        // This run logs the suggestion and the number of chosen roles, and the restriction to Ben
        // takes the place of the role list. From the final prompt on, the lines match those of the
        // plain ending.
        QTest::newRow("custom, en")
            << "W" << false
            << (QStringList{
                    "===== Start generating custom story continuation =====", "Story nameThe Story",
                    "Generate count: 2", "Suggestion: Go north", "Role count: 1",
                    "Story total talk count: 3", "Use context count: 100",
                    "Context text length: 38",
                    "This generation is limited to the following roles: Ben", "Final prompt: E2",
                    "Use model: story-model", "Sending AI request...", reply} +
                parsed +
                QStringList{"Start saving generated talks to story data...",
                            "Dialog added to story and display first new dialog",
                            "Story ending generated"});
        QTest::newRow("custom, zh")
            << "W" << true
            << (QStringList{"===== 开始自定义故事续写 =====", "故事名称The Story",
                            "要求生成句数: 2", "续写要求: Go north", "角色条数: 1",
                            "故事总对话数量: 3", "使用上下文条数: 100", "上下文文本长度: 38",
                            "本次生成仅限以下角色参与：Ben", "最终提示词: E2",
                            "使用模型: story-model", "发送AI请求...", replyZh} +
                parsedZh +
                QStringList{"开始保存生成的对话到故事数据...",
                            "对话已添加到故事中，自动显示第一条新对话", "故事结尾生成完成"});
        // t2 has index 1, so one line of 13 characters is the context. Three talks were asked for
        // and two came, which adds a warning but does not stop the replacement. The completion
        // line is expected twice.
        QTest::newRow("rewrite, en")
            << "R" << false
            << (QStringList{"===== Start generating rewrite =====", "Talk ID: t2",
                            "Generate count: 3", "Suggestion: ", "Role count: 0",
                            "Current talk index: 1", "Context text length: 13",
                            "Not set special role", "Final prompt: R3", "Use model: story-model",
                            "Sending AI request...", reply} +
                parsed +
                QStringList{
                    "Parsing generated talks result warning: 2",
                    "Start replacing subsequent dialog", "Delete all dialogs from position: 1",
                    "Subsequent dialog rewrite completed", "Subsequent dialog rewrite completed"});
        QTest::newRow("rewrite, zh")
            << "R" << true
            << (QStringList{"===== 开始重写后续对话 =====", "对话ID: t2", "要求生成句数: 3",
                            "续写要求: ", "角色条数: 0", "对话位置索引: 1", "上下文文本长度: 13",
                            "未指定角色，由AI自动决定", "最终提示词: R3", "使用模型: story-model",
                            "发送AI请求...", replyZh} +
                parsedZh +
                QStringList{"解析结果警告：实际生成 2 句，少于要求的 3 句", "开始替换后续对话...",
                            "删除从位置 1 开始的所有对话", "后续对话重写完成", "后续对话重写完成"});
        // The context stops before t3: 13 and 12 characters for the two earlier lines, 25 in all.
        // The reply "Ben: Again" has 10 characters, and the rewritten content is logged without
        // the speaker.
        QTest::newRow("single, en")
            << "S" << false
            << QStringList{"===== Start generating rewrite single sentence =====",
                           "Talk ID: t3",
                           "Current talk text: Line 3",
                           "Rewrite suggestion: Shorter",
                           "Current talk index: 2",
                           "Context text length: 25",
                           "Current role: Anna",
                           "Is aside: No",
                           "Final prompt: S",
                           "Use model: story-model",
                           "Sending AI request...",
                           "AI response content: Ben: Again",
                           "Start parsing generated talks",
                           "Generated text length: 10",
                           "Parsing generated talks result: 1",
                           "Parsing generated talks content: 1. Ben: Again",
                           "Start parsing rewrite dialog content...",
                           "Parse result: 1",
                           "Rewrite content: Again",
                           "Rewrite success",
                           "Rewrite single sentence done"};
        // The yes-or-no value of the aside line stays English in the Chinese log.
        QTest::newRow("single, zh") << "S" << true
                                    << QStringList{"===== 开始重写单句对话 =====",
                                                   "对话ID: t3",
                                                   "当前对话内容: Line 3",
                                                   "重写要求: Shorter",
                                                   "对话位置索引: 2",
                                                   "上下文文本长度: 25",
                                                   "当前角色: Anna",
                                                   "是否为旁白: No",
                                                   "最终提示词: S",
                                                   "使用模型: story-model",
                                                   "发送AI请求...",
                                                   "AI响应内容: Ben: Again",
                                                   "开始解析生成的对话内容...",
                                                   "原始文本长度: 10",
                                                   "解析结果：成功解析 1 句对话",
                                                   "解析的对话内容：1. Ben: Again",
                                                   "开始解析重写的对话内容...",
                                                   "解析结果: 1句",
                                                   "重写内容: Again",
                                                   "重写成功",
                                                   "单句对话重写完成"};
    }
    void thinkingLog()
    {
        QFETCH(QString, kind);
        QFETCH(bool, chinese);
        QFETCH(QStringList, lines);
        T::setChinese(chinese);
        // The short templates keep the prompt lines of the log readable: E and R are followed by
        // the requested count, giving E2 and R3, and S has no placeholder.
        Reader reader(storyWithTalks(3), Record{{"storyEndingPrompt", "E{{count}}"},
                                                {"storySubsequentRewritePrompt", "R{{count}}"},
                                                {"storySingleRewritePrompt", "S"}});
        reader.reply = openAiWhole(kind == u"S" ? QStringLiteral("Ben: Again")
                                                : QStringLiteral("Anna: Hi\nBen: Yo"));
        // What the set-up wrote stays until the first run clears it.
        QVERIFY(!ThinkingLog::logs().isEmpty());
        if (kind == u"D")
            wait(reader.generator->generateStoryEnding(reader.ptr(), 2));
        else if (kind == u"W")
            wait(reader.generator->generateStoryEndingWithSuggestionAndRoles(
                reader.ptr(), 2, QStringLiteral("Go north"), {QStringLiteral("r2")}));
        else if (kind == u"R")
            wait(reader.generator->generateRewriteWithRoles(reader.ptr(), QStringLiteral("t2"), 3,
                                                            QString(), {}));
        else
            wait(reader.generator->generateSingleRewrite(
                reader.ptr(), reader.state->storyData()["talks"][2], QStringLiteral("t3"),
                QStringLiteral("Shorter")));
        // The whole list is compared, so the order counts, and a set-up line that survived the
        // start of the run would make the test fail.
        QCOMPARE(ThinkingLog::logs(), lines);
    }
};

VANTI_REGISTER_TEST(TestStoryGeneration)
#include "tst_storygeneration.moc"
