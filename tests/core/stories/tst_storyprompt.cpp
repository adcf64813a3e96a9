/*
 * Checks the text that StoryPromptText builds from a story for a prompt, and the way back, where a
 * generated reply is split into talks. Most of it is table-driven: a _data() function lists inputs
 * with the exact expected text, and the function of the same name runs once for each row. Labels
 * follow the global language setting, and the parser also uses the clock for ids and writes to
 * ThinkingLog, so cleanup() has to clear this shared state between rows. Story records come from
 * the shared test support and are altered locally where a case needs it.
 */
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/ThinkingLog.h"
#include "core/stories/StoryPromptText.h"
#include "tests/core/stories/StoryTestSupport.h"
#include "tests/support/TestMain.h"

#include <QTest>

using namespace vanti;

namespace {

// Starting from Record::array() makes the result an array even for a single role or none.
Record castOf(std::initializer_list<Record> roles)
{
    Record out = Record::array();
    for (const Record &r : roles)
        out.push_back(r);
    return out;
}

// The ids r1 and r2 of these two roles are what the parser rows expect as role_id.
Record anna()
{
    return Record{{"id", "r1"}, {"name", "Anna"}};
}

Record ben()
{
    return Record{{"id", "r2"}, {"name", "Ben"}};
}

} // namespace

class TestStoryPrompt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // contextWindow() expects English labels without setting a language, so it depends on no
    // Chinese setting being left over from an earlier row.
    void cleanup()
    {
        ThinkingLog::clear();
        test::resetGlobals();
    }

    // The window is the last size talks up to and including talk number end. With end 5 and size 3
    // it starts after talk 2 and gives talks 3 to 5.
    void contextWindow_data()
    {
        QTest::addColumn<int>("talks");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("end 0") << 7 << 0 << 50 << QStringList();
        QTest::newRow("size 0") << 7 << 7 << 0 << QStringList();
        QTest::newRow("7 talks, size 100")
            << 7 << 7 << 100
            << QStringList({"Anna: Line 1", "Ben: Line 2", "Anna: Line 3", "Ben: Line 4",
                            "[Narration]: Line 5", "Ben: Line 6", "Anna: Line 7"});
        QTest::newRow("end 5, size 3")
            << 7 << 5 << 3 << QStringList({"Anna: Line 3", "Ben: Line 4", "[Narration]: Line 5"});
        // An end past the last talk is first cut to the number of talks: 9 becomes 3, and size 2
        // then gives talks 2 and 3. Without the cut the window would lie wholly behind the story.
        QTest::newRow("end past the talks") << 3 << 9 << 2
                                             << QStringList({"Ben: Line 2", "Anna: Line 3"});
    }
    void contextWindow()
    {
        QFETCH(int, talks);
        QFETCH(int, end);
        QFETCH(int, size);
        QFETCH(QStringList, lines);
        const QString text =
            StoryPromptText::buildContextText(test::storyWithTalks(talks), end, size);
        // Each line, the last one too, ends with a line break, but an empty window gives an empty
        // text and not a lone break.
        QCOMPARE(text, lines.isEmpty() ? QString() : lines.join('\n') + '\n');
    }

    void contextUnknownRole_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << false << "Unknown role: x\n[Narration]: y\n";
        QTest::newRow("zh") << true << "未知角色: x\n[旁白]: y\n";
    }
    void contextUnknownRole()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        T::setChinese(chinese);
        Record data = test::storyWithTalks(0);
        // The first talk names a role that the story lacks. The second is an aside that carries a
        // real role id, which must be ignored in favour of the narration label.
        data["talks"] = Record::array({Record{{"role_id", "nobody"}, {"text", "x"}},
                                       Record{{"type", "aside"}, {"role_id", "r1"}, {"text", "y"}}});
        QCOMPARE(StoryPromptText::buildContextText(data, 2, 10), expected);
    }

    // Without a matching config, description wins over note and note over desp. With one, desp
    // counts, the config fills it only if it is empty, and the older keys are dropped. An empty
    // string and null both count as not filled in.
    void roleLines_data()
    {
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<QByteArray>("configs");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("line");
        const QByteArray none = "[]";
        // Matched by id: only the roles with the id c1 can take values from it.
        const QByteArray filled = R"([{"id":"c1","desp":"from config","personality":"calm"}])";
        QTest::newRow("desp and personality")
            << QByteArray(R"({"id":"x","name":"Anna","desp":"a travelling bard","personality":"cheerful"})")
            << none << false << "Anna: a travelling bard, Personality: cheerful";
        QTest::newRow("personality only") << QByteArray(R"({"id":"x","name":"Ben","personality":"grumpy"})")
                                          << none << false << "Ben, Personality: grumpy";
        QTest::newRow("nothing") << QByteArray(R"({"id":"x","name":"Cid"})") << none << false
                                 << "Cid: Role description missing";
        QTest::newRow("nothing, Chinese") << QByteArray(R"({"id":"x","name":"Cid"})") << none
                                          << true << "Cid：角色描述缺失";
        QTest::newRow("Chinese separators")
            << QByteArray(R"({"id":"x","name":"甲","desp":"诗人","personality":"开朗"})") << none
            << true << "甲：诗人，性格特点：开朗";
        // A role without a name is not skipped; its line starts with the word null.
        QTest::newRow("missing name") << QByteArray(R"({"desp":"d"})") << none << false
                                      << "null: d";
        QTest::newRow("description and note before desp, no config")
            << QByteArray(R"({"id":"c1","name":"A","note":"n","description":"old","desp":"new"})")
            << none << false << "A: old";
        QTest::newRow("note before desp, no config")
            << QByteArray(R"({"id":"c1","name":"A","note":"n","desp":"new"})") << none << false
            << "A: n";
        QTest::newRow("config fills the empty desp, older keys dropped")
            << QByteArray(R"({"id":"c1","name":"A","desp":"","note":"n","description":"old"})")
            << filled << false << "A: from config, Personality: calm";
        QTest::newRow("own desp kept over the config")
            << QByteArray(R"({"id":"c1","name":"A","desp":"mine","personality":null})") << filled
            << false << "A: mine, Personality: calm";
    }
    void roleLines()
    {
        QFETCH(QByteArray, role);
        QFETCH(QByteArray, configs);
        QFETCH(bool, chinese);
        QFETCH(QString, line);
        T::setChinese(chinese);
        QList<Record> list;
        for (const Record &c : json::parse(configs))
            list << c;
        const Record original = json::parse(role);
        // Completion comes before formatting, since roleLine() sees only the one record and knows
        // nothing of the configs.
        const Record completed = StoryPromptText::completeRoleInfo(original, list);
        QCOMPARE(StoryPromptText::roleLine(completed), line);
        QCOMPARE(original, json::parse(role)); // the story role itself is never changed
    }

    void baseVariables()
    {
        Record data = test::storyWithTalks(1);
        data["meta"] = Record{{"title", "T"}, {"description", "D"}};
        // A null prompt has to stay null in the variables and not turn into an empty string or the
        // word null in quotes.
        data["system_prompt"] = nullptr;
        // A role with an id only: it shows that a missing name and a missing description still
        // produce an entry in both role variables.
        data["roles"].push_back(Record{{"id", "r3"}});
        const Record vars = StoryPromptText::buildStoryContext(data, {});
        // Comparing the dumped text checks the order of the keys as well as their values. In the
        // raw strings \n is a backslash and an n, just as JSON writes a line break.
        QCOMPARE(json::dumpQ(vars),
                 QStringLiteral(R"({"story_title":"T","story_description":"D",)"
                                R"("story_system_prompt":null,)"
                                R"("roles_info":"Anna: the lead, Personality: calm\n)"
                                R"(Ben: Role description missing\nnull: Role description missing",)"
                                R"("roles_list":"Anna、Ben、null"})"));
    }

    void captions_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("caption");
        QTest::newRow("none") << QStringList() << false << "Auto role";
        QTest::newRow("none, Chinese") << QStringList() << true << "自动角色";
        // The names follow the order of the selection and not that of the story's roles, so r2
        // before r1 gives Ben before Anna.
        QTest::newRow("two") << QStringList({"r2", "r1"}) << false << "Ben、Anna";
        QTest::newRow("two, Chinese") << QStringList({"r1", "r2"}) << true << "Anna、Ben";
        QTest::newRow("three") << QStringList({"r1", "r2", "r3"}) << false
                               << "Anna、Ben and 3 others";
        QTest::newRow("three, Chinese") << QStringList({"r1", "r2", "r3"}) << true
                                        << "Anna、Ben等3个";
        QTest::newRow("an unknown first") << QStringList({"zz", "r1"}) << false
                                          << "Unknown role、Anna";
    }
    void captions()
    {
        QFETCH(QStringList, ids);
        QFETCH(bool, chinese);
        QFETCH(QString, caption);
        T::setChinese(chinese);
        Record data = test::storyWithTalks(0);
        data["roles"].push_back(Record{{"id", "r3"}, {"name", "Cleo"}});
        QCOMPARE(StoryPromptText::selectionCaption(data, ids), caption);
    }

    void restriction()
    {
        // The names are resolved once, in English. After the switch to Chinese only the sentence
        // around them changes, so the text Unknown role stays as it was.
        const QStringList names =
            StoryPromptText::selectedRoleNames(test::storyWithTalks(0), {"r2", "nobody"});
        QCOMPARE(StoryPromptText::roleRestriction(names),
                 QStringLiteral("This generation is limited to the following roles: Ben、Unknown role"));
        T::setChinese(true);
        QCOMPARE(StoryPromptText::roleRestriction(names),
                 QStringLiteral("本次生成仅限以下角色参与：Ben、Unknown role"));
    }

    // A line becomes a talk only if it starts with an aside marker, or if the part before its
    // first ASCII colon is exactly a role's name. Everything else is dropped without stopping the
    // lines after it.
    void parser_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("talks"); // "type role_id text"
        QTest::newRow("number on its own line") << "1.\nAnna: Hello"
                                                << QStringList({"dialogue r1 Hello"});
        // The number becomes part of the name here, and no role is called "1. Anna", so the line
        // is lost. A number on a line of its own does no harm.
        QTest::newRow("number before the name") << "1. Anna: Hello" << QStringList();
        QTest::newRow("number with a parenthesis") << "2)  \nBen: Yes"
                                                   << QStringList({"dialogue r2 Yes"});
        QTest::newRow("full-width colon") << "Anna：你好" << QStringList();
        QTest::newRow("second colon stays") << "Anna: a: b" << QStringList({"dialogue r1 a: b"});
        QTest::newRow("no name") << ": hello" << QStringList();
        QTest::newRow("no text") << "Anna:" << QStringList();
        QTest::newRow("blanks around") << "  Anna :  Hi \r" << QStringList({"dialogue r1 Hi"});
        QTest::newRow("case matters") << "anna: Hi" << QStringList();
        // Both markers are accepted whatever the language setting, as parser() never sets one.
        // Asides get the fixed role id narrator.
        QTest::newRow("Chinese aside") << "[旁白] 风起了" << QStringList({"aside narrator 风起了"});
        QTest::newRow("English aside") << "[Narration] The wind rises."
                                       << QStringList({"aside narrator The wind rises."});
        QTest::newRow("marker alone") << "[Narration]   " << QStringList();
        // The marker is taken off before any colon is looked for, so the colon stays at the front
        // of the aside's text.
        QTest::newRow("colon after the marker") << "[旁白]: 风起了"
                                                << QStringList({"aside narrator : 风起了"});
        QTest::newRow("several lines")
            << "\nAnna: One\n\nNobody: lost\n[Narration] Two\nBen: Three\n"
            << QStringList({"dialogue r1 One", "aside narrator Two", "dialogue r2 Three"});
    }
    void parser()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, talks);
        const QList<Record> parsed = StoryPromptText::parseGeneratedTalks(reply, castOf({anna(), ben()}));
        QStringList got;
        for (const Record &t : parsed) {
            // The four fields are id, type, role_id and text, with id first when the record is
            // walked through.
            QCOMPARE(t.size(), size_t(4));
            QCOMPARE(QString::fromStdString(t.begin().key()), QStringLiteral("id"));
            got << json::getString(t, "type") + ' ' + json::getString(t, "role_id") + ' ' +
                       json::getString(t, "text");
        }
        QCOMPARE(got, talks);
    }

    // The reply is the same in both rows; only the language of the log differs. The Chinese row
    // names the aside 旁白 although the reply marks it as [Narration].
    void parserIdsAndLog_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("en") << false
                            << QStringList({"Start parsing generated talks",
                                            "Generated text length: 29",
                                            "Parsing generated talks result: 2",
                                            "Parsing generated talks content: 1. Anna: Hi",
                                            "Parsing generated talks content: 2. Narration: Wind"});
        QTest::newRow("zh") << true
                            << QStringList({"开始解析生成的对话内容...", "原始文本长度: 29",
                                            "解析结果：成功解析 2 句对话",
                                            "解析的对话内容：1. Anna: Hi",
                                            "解析的对话内容：2. 旁白: Wind"});
    }
    void parserIdsAndLog()
    {
        QFETCH(bool, chinese);
        QFETCH(QStringList, log);
        T::setChinese(chinese);
        // One millisecond for both talks: the trailing number keeps the ids apart.
        Clock::setFixed(QDateTime::fromMSecsSinceEpoch(1718000000000));
        // The whole log is compared below, so entries written before the parser runs would make
        // the test fail.
        ThinkingLog::clear();
        // The lines have 8, 16 and 3 units, and two line breaks make 29. The last line has neither
        // colon nor marker, so it counts towards the length but yields no talk.
        const QString reply = QStringLiteral("Anna: Hi\n[Narration] Wind\nx y"); // 29 units
        QCOMPARE(reply.size(), 29);
        const QList<Record> parsed = StoryPromptText::parseGeneratedTalks(reply, castOf({anna()}));
        QCOMPARE(parsed.size(), 2);
        // The numbers at the end of the ids start at 0, while the log counts the same talks from
        // 1.
        QCOMPARE(json::getString(parsed[0], "id"), QStringLiteral("generated_1718000000000_0"));
        QCOMPARE(json::getString(parsed[1], "id"), QStringLiteral("generated_1718000000000_1"));
        QCOMPARE(ThinkingLog::logs(), log);
    }
};

VANTI_REGISTER_TEST(TestStoryPrompt)
#include "tst_storyprompt.moc"
