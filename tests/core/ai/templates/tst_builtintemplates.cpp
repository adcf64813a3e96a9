// Every built-in text in both languages: present, well formed, and rendered with its variables.
#include "core/ai/templates/PromptTemplateKeys.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "tests/support/TestMain.h"

#include <QRegularExpression>

using namespace vanti;

namespace {

// Picks the PromptTemplates call that renderAll makes for a text. NotRendered stands for texts
// returned unchanged, for which eachText also skips the check that variable values arrive.
enum class Render { NotRendered, Plain, Eval, EvalWithTime, Conditions, ConditionsAndTime };

// One expectation row per template key. The rows in catalogue() are filled by position, so
// reordering or inserting a field here shifts the values of all 32 rows.
struct TemplateFacts
{
    // Compared as Latin-1 by factsOf, so keys must stay plain ASCII.
    const char *key;
    Render render;
    // A name used just to open a section does not count here: eachText looks for it as a plain
    // {{name}}.
    QStringList variables; // must each appear in both languages
    QStringList optional;  // may appear (char and user are passed to every context block)
    QStringList sections;  // section keys that must appear
    // renderAll gives these names no value, so they must survive rendering. An empty string here
    // stands for the bare {{}}.
    QStringList literals;  // placeholders that reach the model as written
    int linesEn;           // 0: not fixed
    int linesZh;
};

const QStringList kCharUser = {"char", "user"};
// Used twice: chatRewritePrompt declares these as its variables, and eachText exempts them from
// its check for rendered markers.
const QStringList kTime = {"year", "month", "day", "hour", "minute", "second"};
// Shared by three story prompts, which append suggestion and role_restriction.
// storySingleRewritePrompt lists its own names because it has no count or roles_list.
const QStringList kStory = {"count",      "story_title", "story_description",
                            "roles_info", "roles_list",  "context_text"};

// Built on the first call and kept until the program ends, so the references that factsOf hands
// out stay valid. Line counts are given per language because they can differ:
// roleUpdateAISystemPrompt has 16 lines in English and 15 in Chinese.
const QList<TemplateFacts> &catalogue()
{
    // clang-format off
    static const QList<TemplateFacts> list = {
        {"rolePlaySystem", Render::EvalWithTime, kCharUser, {}, {}, {}, 8, 8},
        {"roleSettings", Render::EvalWithTime, {"settings", "char"}, {"user"}, {}, {}, 9, 9},
        {"personalityPrompt", Render::EvalWithTime, {"personality", "char"}, {"user"}, {}, {}, 5, 5},
        {"scenarioPrompt", Render::EvalWithTime, {"scenario"}, kCharUser, {}, {}, 5, 5},
        {"eventDescriptionPrompt", Render::EvalWithTime, {"event_description"}, {}, {}, {}, 6, 6},
        {"messageExamplePrompt", Render::EvalWithTime, {"message_example", "char"}, {"user"}, {}, {}, 5, 5},
        {"maskSettings", Render::EvalWithTime, {"settings", "char", "user"}, {}, {}, {}, 7, 7},
        {"postHistoryInstructionsPrompt", Render::EvalWithTime, {"post_history_instructions"}, kCharUser, {}, {}, 1, 1},
        {"notebookAutoLoadPrompt", Render::Plain, {"notebook_content"}, {}, {}, {}, 6, 6},
        {"memoryPrompt", Render::EvalWithTime, {"memories", "user", "current_time"}, {"char"}, {}, {}, 10, 10},
        {"persistentMemoryPrompt", Render::EvalWithTime, {"persistent_memory_content"}, kCharUser, {}, {}, 8, 8},
        {"knowledgeBasePrompt", Render::Eval, {"knowledge_content"}, {}, {}, {}, 3, 3},
        {"groupChatSystem", Render::EvalWithTime, {"char", "user", "roles_info"}, {}, {}, {}, 15, 15},
        {"voicePrompt", Render::NotRendered, {}, {}, {}, {}, 9, 9},
        {"memoryExtractorPrompt", Render::EvalWithTime, {"memories"}, {}, {}, {}, 33, 33},
        {"historySummaryPrompt", Render::EvalWithTime, {"conversation_history", "user", "char"}, {}, {}, {}, 16, 16},
        {"titlePrompt", Render::EvalWithTime, {"conversation"}, {}, {}, {}, 6, 6},
        {"suggestedRepliesPrompt", Render::EvalWithTime, {"char", "user", "chat_history"}, {}, {}, {}, 17, 17},
        {"chatRewritePrompt", Render::ConditionsAndTime, QStringList{"rewrite_suggestion", "previous_content"} + kTime, {}, {}, {}, 5, 5},
        {"eventCompletePrompt", Render::EvalWithTime, {"event_title", "event_desp", "complete_condition", "chat_history"}, {}, {}, {}, 23, 23},
        {"momentsGeneratorPrompt", Render::EvalWithTime, {"role_name", "role_personality", "role_settings", "recent_chat_history"}, {}, {}, {}, 37, 37},
        {"momentsCommentReplyPrompt", Render::EvalWithTime, {"role_name", "role_personality", "role_settings", "moment_content", "existing_comments", "chat_context", "user_comment"}, {}, {}, {}, 23, 23},
        {"translatePrompt", Render::EvalWithTime, {"target_language"}, {}, {}, {""}, 1, 1},
        {"roleUpdateAISystemPrompt", Render::Eval, {"role_data"}, {}, {}, {}, 16, 15},
        {"imageToCharacterPrompt", Render::Conditions, {"user_description"}, {}, {"user_description"}, {"char", "user"}, 15, 15},
        {"imageContextSummaryPrompt", Render::Conditions, {"image_context"}, {}, {}, {}, 5, 5},
        {"storyEndingPrompt", Render::Conditions, kStory + QStringList{"suggestion", "role_restriction"}, {}, {"suggestion", "role_restriction"}, {}, 27, 27},
        {"storySubsequentRewritePrompt", Render::Conditions, kStory + QStringList{"suggestion", "role_restriction"}, {}, {"suggestion", "role_restriction"}, {}, 27, 27},
        {"storyContinuationPrompt", Render::Conditions, kStory + QStringList{"suggestion", "role_restriction"}, {}, {"suggestion", "role_restriction"}, {}, 27, 27},
        {"storySingleRewritePrompt", Render::Conditions, {"story_title", "story_description", "roles_info", "context_text", "current_role_name", "current_text", "suggestion"}, {}, {"is_aside", "suggestion"}, {}, 24, 24},
        {"livePageGeneratorPrompt", Render::NotRendered, {}, {}, {}, {}, 0, 0},
        {"livePageModifierPrompt", Render::Plain, {"current_config"}, {}, {}, {}, 0, 0},
    };
    // clang-format on
    return list;
}

// Linear search by key. An unknown key ends the whole test program through qFatal, which does not
// return, so no fallback value is needed after the loop.
const TemplateFacts &factsOf(const QString &key)
{
    for (const TemplateFacts &facts : catalogue()) {
        if (key == QLatin1String(facts.key))
            return facts;
    }
    qFatal("no facts for %s", qPrintable(key));
}

// Returns the built-in text of one key in the chosen language. The language switch is global and
// outlasts the call, so code that runs afterwards in the same test sees it too.
QString textIn(bool chinese, const QString &key)
{
    T::setChinese(chinese);
    // Must come after the switch and before get, so that a text cached under the previous language
    // cannot be returned.
    PromptTemplates::clearCache();
    return PromptTemplates::get(key);
}

// Wraps a name as <<name>>. Without braces the marker cannot be mistaken for a leftover
// placeholder, and finding it in the output shows that this variable's value was inserted.
QString marker(const QString &variable)
{
    return QStringLiteral("<<") + variable + QStringLiteral(">>");
}

// Renders a text the way its callers do, every variable given a recognisable value.
QString renderAll(const TemplateFacts &facts, const QString &text)
{
    // Literals are left out on purpose, as giving them a value would let the renderer replace
    // them.
    QStringList names = facts.variables + facts.optional;
    // The same markers go into two containers because the plain eval calls take a TemplateValues
    // list, while the condition calls take a Record with std strings.
    TemplateValues values;
    Record any = Record::object();
    for (const QString &name : names) {
        values.append({name, marker(name)});
        any[toStd(name)] = toStd(marker(name));
    }
    // A section key that is also a variable, such as suggestion, keeps its marker, and that text
    // opens the section. A pure switch such as is_aside has no value yet and gets true.
    for (const QString &section : facts.sections) {
        if (!any.contains(toStd(section)))
            any[toStd(section)] = true;
    }
    // Without a default label, a compiler that warns about unhandled enum values can point here
    // when Render grows. The return after the switch covers the path that the compiler cannot rule
    // out.
    switch (facts.render) {
    case Render::NotRendered:
        return text;
    case Render::Plain:
    case Render::Eval:
        return PromptTemplates::eval(text, values);
    case Render::EvalWithTime:
        return PromptTemplates::evalWithTime(text, values);
    case Render::Conditions:
        return PromptTemplates::evalWithConditions(text, any);
    case Render::ConditionsAndTime:
        return PromptTemplates::evalWithConditionsAndTime(text, any);
    }
    return text;
}

// Collects placeholder names as a set, so repeats count once. With empty prefixes it returns plain
// placeholders and leaves out section tags. Names are not trimmed: {{ x }} would give a name with
// its spaces.
QSet<QString> placeholders(const QString &text, const QString &prefixes)
{
    // Group 1 takes an optional section sign and group 2 the name. The name may be empty, so {{}}
    // matches and yields an empty string, but it may not contain a brace.
    static const QRegularExpression re(QStringLiteral("\\{\\{([#^/]?)([^{}]*)\\}\\}"));
    QSet<QString> out;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (prefixes.contains(m.captured(1)) || (prefixes.isEmpty() && m.captured(1).isEmpty()))
            out.insert(m.captured(2));
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a _data partner runs once per row of that
// table, with cleanup after each run. Language, template cache and clock are shared by the whole
// process, so each test sets what it needs and leaves the undoing to cleanup.
class TestBuiltinTemplates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after failed tests as well, so a check that returns early cannot leave its fixed clock
    // or language to the next one.
    void cleanup()
    {
        test::resetGlobals();
        PromptTemplates::clearCache();
    }

    void everyKeyIsDescribed()
    {
        // Two equal counts plus a successful lookup for each key mean that, as long as neither
        // list repeats a key, no template lacks facts and no row describes a template that is
        // gone. Adding a template means raising both numbers.
        QCOMPARE(PromptTemplates::templateKeys().size(), 32);
        QCOMPARE(catalogue().size(), 32);
        for (const QString &key : PromptTemplates::templateKeys())
            QVERIFY2(factsOf(key).key != nullptr, qPrintable(key));
    }

    // Makes two rows per key, 64 for the 32 templates, tagged like titlePrompt/en so that a
    // failure names both text and language.
    void eachText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("chinese");
        for (const QString &key : PromptTemplates::templateKeys()) {
            QTest::newRow(qPrintable(key + QStringLiteral("/en"))) << key << false;
            QTest::newRow(qPrintable(key + QStringLiteral("/zh"))) << key << true;
        }
    }
    // Checks the raw text first and then renders it. The raw checks prove that the declared names
    // match the text, which the later marker checks rely on.
    void eachText()
    {
        QFETCH(QString, key);
        QFETCH(bool, chinese);
        const TemplateFacts &facts = factsOf(key);
        const QString text = textIn(chinese, key);
        QVERIFY2(!text.isEmpty(), "text missing");

        // One line break at the end, no carriage returns.
        QVERIFY(text.endsWith(u'\n'));
        // Together with the line before, this demands exactly one closing line break, so blocks
        // joined one after another get no stray blank line from the text itself.
        QVERIFY(!text.endsWith(QStringLiteral("\n\n")));
        QVERIFY(!text.contains(u'\r'));
        const int expectedLines = chinese ? facts.linesZh : facts.linesEn;
        // Since the text ends in a line break, the number of breaks equals the number of lines: a
        // one-line text such as translatePrompt counts 1. A zero in the facts skips the check, as
        // for the two live page prompts.
        if (expectedLines > 0)
            QCOMPARE(int(text.count(u'\n')), expectedLines);

        // The placeholders are the declared ones, and every own variable is used.
        const QSet<QString> found = placeholders(text, QString());
        // Union of all names that may stand as plain placeholders. Section switches are not part
        // of it, so a plain {{is_aside}} would fail as undeclared.
        QSet<QString> allowed(facts.variables.cbegin(), facts.variables.cend());
        allowed.unite(QSet<QString>(facts.optional.cbegin(), facts.optional.cend()));
        allowed.unite(QSet<QString>(facts.literals.cbegin(), facts.literals.cend()));
        for (const QString &name : found)
            QVERIFY2(allowed.contains(name),
                     qPrintable(QStringLiteral("undeclared {{%1}}").arg(name)));
        // The opposite direction: a declared variable that the text no longer uses fails too.
        // Optional names are not checked here.
        for (const QString &name : facts.variables)
            QVERIFY2(found.contains(name), qPrintable(QStringLiteral("{{%1}} not used").arg(name)));
        const QSet<QString> sections = placeholders(text, QStringLiteral("#^"));
        for (const QString &name : facts.sections)
            QVERIFY2(sections.contains(name),
                     qPrintable(QStringLiteral("section %1 missing").arg(name)));
        QCOMPARE(placeholders(text, QStringLiteral("/")), sections);

        // Rendered with all its variables, nothing is left but the literal placeholders.
        Clock::setFixed(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 0)));
        const QString rendered = renderAll(facts, text);
        const QSet<QString> left =
            placeholders(rendered, QString()).unite(placeholders(rendered, QStringLiteral("#^/")));
        // An exact match, so a literal that got replaced fails just like a variable that was left
        // over. For translatePrompt the remaining set must hold one empty name, for
        // imageToCharacterPrompt it must be char and user.
        QCOMPARE(left, QSet<QString>(facts.literals.cbegin(), facts.literals.cend()));
        // An empty leftover set is not proof enough, since a variable replaced by nothing would
        // pass too. Its marker must therefore be seen in the output.
        if (facts.render != Render::NotRendered) {
            for (const QString &name : facts.variables) {
                // Time names are skipped because the render call can fill them from the clock
                // instead of from their markers.
                if (!kTime.contains(name))
                    QVERIFY2(rendered.contains(marker(name)), qPrintable(name));
            }
        }
    }

    // Calls each named getter through a function pointer and compares it with get for the same
    // key, in both languages. This catches a getter wired to a neighbouring key, which the
    // key-based tests would not notice.
    void gettersAnswerTheirKey()
    {
        const QList<QPair<QString, QString (*)()>> getters = {
            {"rolePlaySystem", &PromptTemplates::rolePlaySystem},
            {"roleSettings", &PromptTemplates::roleSettings},
            {"personalityPrompt", &PromptTemplates::personalityPrompt},
            {"scenarioPrompt", &PromptTemplates::scenarioPrompt},
            {"eventDescriptionPrompt", &PromptTemplates::eventDescriptionPrompt},
            {"messageExamplePrompt", &PromptTemplates::messageExamplePrompt},
            {"maskSettings", &PromptTemplates::maskSettings},
            {"postHistoryInstructionsPrompt", &PromptTemplates::postHistoryInstructionsPrompt},
            {"notebookAutoLoadPrompt", &PromptTemplates::notebookAutoLoadPrompt},
            {"memoryPrompt", &PromptTemplates::memoryPrompt},
            {"persistentMemoryPrompt", &PromptTemplates::persistentMemoryPrompt},
            {"knowledgeBasePrompt", &PromptTemplates::knowledgeBasePrompt},
            {"groupChatSystem", &PromptTemplates::groupChatSystem},
            {"voicePrompt", &PromptTemplates::voicePrompt},
            {"memoryExtractorPrompt", &PromptTemplates::memoryExtractorPrompt},
            {"historySummaryPrompt", &PromptTemplates::historySummaryPrompt},
            {"titlePrompt", &PromptTemplates::titlePrompt},
            {"suggestedRepliesPrompt", &PromptTemplates::suggestedRepliesPrompt},
            {"chatRewritePrompt", &PromptTemplates::chatRewritePrompt},
            {"eventCompletePrompt", &PromptTemplates::eventCompletePrompt},
            {"momentsGeneratorPrompt", &PromptTemplates::momentsGeneratorPrompt},
            {"momentsCommentReplyPrompt", &PromptTemplates::momentsCommentReplyPrompt},
            {"translatePrompt", &PromptTemplates::translatePrompt},
            {"roleUpdateAISystemPrompt", &PromptTemplates::roleUpdateAISystemPrompt},
            {"imageToCharacterPrompt", &PromptTemplates::imageToCharacterPrompt},
            {"imageContextSummaryPrompt", &PromptTemplates::imageContextSummaryPrompt},
            {"storyEndingPrompt", &PromptTemplates::storyEndingPrompt},
            {"storySubsequentRewritePrompt", &PromptTemplates::storySubsequentRewritePrompt},
            {"storyContinuationPrompt", &PromptTemplates::storyContinuationPrompt},
            {"storySingleRewritePrompt", &PromptTemplates::storySingleRewritePrompt},
            {"livePageGeneratorPrompt", &PromptTemplates::livePageGeneratorPrompt},
            {"livePageModifierPrompt", &PromptTemplates::livePageModifierPrompt},
        };
        // Matches the number of template keys, so a new template also needs its getter listed
        // here.
        QCOMPARE(getters.size(), 32);
        for (bool chinese : {false, true}) {
            T::setChinese(chinese);
            // Cleared once per language, before the loop, so that both the getter and get answer
            // in the language just set.
            PromptTemplates::clearCache();
            for (const auto &[key, getter] : getters)
                QCOMPARE(getter(), PromptTemplates::get(key));
        }
        // The two languages differ wherever the text is not language-neutral.
        QVERIFY(textIn(false, "titlePrompt") != textIn(true, "titlePrompt"));
        // This text must be identical in both languages, unlike titlePrompt above.
        QCOMPARE(textIn(false, "postHistoryInstructionsPrompt"),
                 textIn(true, "postHistoryInstructionsPrompt"));
    }

    // Each row gives the values as JSON and the exact end of the rendered English text. The tails
    // include the line breaks around the sections, so a dropped section that leaves an extra blank
    // line behind makes the row fail.
    void storySections_data()
    {
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("tail");
        QTest::newRow("plain sequel") << "{}"
                                      << "do not add any explanations or summaries\n\nPlease "
                                         "ensure output of exactly 3 lines of dialogue:\n";
        // Expects the same tail as the row without any suggestion: an empty string must count as
        // false and take the heading "Special Requirements:" away with it.
        QTest::newRow("empty suggestion drops its section")
            << "{\"suggestion\": \"\"}"
            << "do not add any explanations or summaries\n\nPlease ensure output of exactly 3 "
               "lines of dialogue:\n";
        QTest::newRow("suggestion only")
            << "{\"suggestion\": \"more rain\"}"
            << "summaries\n\nSpecial Requirements: more rain\n\nPlease ensure output of exactly 3 "
               "lines of dialogue:\n";
        // With both values present, the requirements come before the restrictions, with one blank
        // line between the blocks.
        QTest::newRow("suggestion and chosen roles")
            << "{\"suggestion\": \"s\", \"role_restriction\": \"This generation is limited to the "
               "following roles: Ann\"}"
            << "summaries\n\nSpecial Requirements: s\n\nCharacter Restrictions: This generation is "
               "limited to the following roles: Ann\n\nPlease ensure output of exactly 3 lines of "
               "dialogue:\n";
    }
    // Renders storyEndingPrompt with the row's values. Names such as story_title get no value
    // here, which does not matter because just the end of the text is compared.
    void storySections()
    {
        QFETCH(QString, values);
        QFETCH(QString, tail);
        // The parse result is dereferenced without a check, so each row must hold valid JSON.
        Record map = *json::tryParse(values);
        // Added to every row and passed as text. It produces the "exactly 3 lines of dialogue" in
        // all four tails.
        map["count"] = "3";
        const QString text =
            PromptTemplates::evalWithConditions(textIn(false, "storyEndingPrompt"), map);
        // On failure, shows the end of the text with 40 characters more than expected, enough to
        // see where the two diverge.
        QVERIFY2(text.endsWith(tail), qPrintable(text.right(tail.size() + 40)));
    }

    // One switch, is_aside, chooses between two wordings of rule 3. The expected strings include
    // the line breaks on both sides, so the section tags must vanish without leaving blank lines
    // around the rule.
    void singleRewriteFormatLine()
    {
        const QString tpl = textIn(false, "storySingleRewritePrompt");
        // The role name is supplied here as well, so the spoken wording is absent because of the
        // switch and not for want of a name.
        Record aside = {{"is_aside", true}, {"current_role_name", "Ann"}};
        QString text = PromptTemplates::evalWithConditions(tpl, aside);
        QVERIFY(text.contains(QStringLiteral("\n3. Format: [Narration] Description content\n")));
        QVERIFY(!text.contains(QStringLiteral("Format: Ann:")));

        // A key present with the value false must behave as a closed section and let the other
        // wording through.
        Record spoken = {{"is_aside", false}, {"current_role_name", "Ann"}};
        text = PromptTemplates::evalWithConditions(tpl, spoken);
        QVERIFY(text.contains(QStringLiteral("\n3. Format: Ann: Dialogue content\n")));
        QVERIFY(!text.contains(QStringLiteral("[Narration] Description content")));
        // No suggestion was given, so its block must leave nothing between the last rule and the
        // closing line.
        QVERIFY(
            text.endsWith(QStringLiteral("do not add any explanations\n\nRewritten dialogue:\n")));

        // Fetches the Chinese text with the same values, to show that its section tags sit around
        // the rule in the same way.
        const QString zh =
            PromptTemplates::evalWithConditions(textIn(true, "storySingleRewritePrompt"), aside);
        QVERIFY(zh.contains(QStringLiteral("\n3. 格式：[旁白] 描述内容\n")));
    }

    // Covers the optional closing block. Without a description the text stops after its last
    // sentence. With "tall" it gains one blank line and the extra information.
    void imageToCharacterDescription()
    {
        const QString tpl = textIn(false, "imageToCharacterPrompt");
        const QString without = PromptTemplates::evalWithConditions(tpl, Record::object());
        QVERIFY(without.endsWith(QStringLiteral("without any additional text.\n")));
        // These two placeholders are meant for the model, so they must come through even when the
        // Record is empty.
        QVERIFY(without.contains(QStringLiteral("using {{char}} and {{user}} format")));
        const QString with =
            PromptTemplates::evalWithConditions(tpl, Record{{"user_description", "tall"}});
        QVERIFY(with.endsWith(
            QStringLiteral("additional text.\n\nAdditional information provided by user: tall\n")));
    }

    // The time names are not passed in, so their values must come from the fixed clock. Month,
    // day, hour and minute have one digit on purpose: 7 March 2025, 09:05:00 must appear as
    // 2025-3-7 9:5:0, without leading zeros.
    void chatRewriteRequestTime()
    {
        Clock::setFixed(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 0)));
        const QString text = PromptTemplates::evalWithConditionsAndTime(
            textIn(false, "chatRewritePrompt"),
            Record{{"rewrite_suggestion", "shorter"}, {"previous_content", "long text"}});
        QVERIFY(
            text.contains(QStringLiteral("<Request Send Time>2025-3-7 9:5:0</Request Send Time>")));
        QVERIFY(
            text.contains(QStringLiteral("<Rewrite Suggestions>shorter</Rewrite Suggestions>")));
    }

    // The Chinese sentence tells the model not to translate variables wrapped in {{}}. Those bare
    // braces have to remain while target_language in the same sentence becomes English.
    void translateKeepsItsLiteralBraces()
    {
        const QString text = PromptTemplates::evalWithTime(textIn(true, "translatePrompt"),
                                                           {{"target_language", "English"}});
        QVERIFY(text.contains(QStringLiteral("翻译成English，注意不要翻译其中{{}}包裹起来的变量")));
    }

    void modifierConfigIsInsertedLiterally()
    {
        // The inserted value itself contains {{char}} and even {{current_config}}. If eval scanned
        // inserted text again, the page's own placeholders would be altered or the config would be
        // nested into itself.
        const QString config =
            QStringLiteral("{\"name\": \"{{char}} page\", \"htmlCode\": \"{{current_config}}\"}");
        for (bool chinese : {false, true}) {
            const QString text = PromptTemplates::eval(textIn(chinese, "livePageModifierPrompt"),
                                                       {{"current_config", config}});
            // The config must sit unchanged between the fence lines, in both languages.
            QVERIFY(
                text.contains(QStringLiteral("```json\n") + config + QStringLiteral("\n```\n")));
        }
    }

    // The fetch and go columns state whether each function is mentioned in that text. They differ
    // by language: the English generator lacks fetch and the English modifier lacks go, while both
    // Chinese texts mention both.
    void livePageTextsCarryTheirInterface_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<bool>("fetch");
        QTest::addColumn<bool>("go");
        QTest::newRow("generator en") << "livePageGeneratorPrompt" << false << false << true;
        QTest::newRow("generator zh") << "livePageGeneratorPrompt" << true << true << true;
        QTest::newRow("modifier en") << "livePageModifierPrompt" << false << true << false;
        QTest::newRow("modifier zh") << "livePageModifierPrompt" << true << true << true;
    }
    void livePageTextsCarryTheirInterface()
    {
        QFETCH(QString, key);
        QFETCH(bool, chinese);
        QFETCH(bool, fetch);
        QFETCH(bool, go);
        const QString text = textIn(chinese, key);
        // Plain substring checks for names that all four texts must mention.
        for (const char *item :
             {"window.vanti.kv.get", "window.vanti.kv.set", "window.vanti.kv.delete",
              "window.vanti.kv.list", "window.vanti.env", "history", "window.vanti.ai.chat",
              "window.vanti.ai.image", "window.vanti.ai.audio"})
            QVERIFY2(text.contains(QLatin1String(item)), item);
        // Compared with the expected flag rather than just required, so a mention that newly
        // appears in an English text fails as well.
        QCOMPARE(text.contains(QStringLiteral("window.vanti.fetch")), fetch);
        QCOMPARE(text.contains(QStringLiteral("window.vanti.livepage.go")), go);
        if (key == QLatin1String("livePageGeneratorPrompt"))
            QVERIFY(text.contains(QStringLiteral("window.vantiLivePageData")));
        // Starts at -1 so that a tag at position 0 would still count as later than the previous
        // one.
        int previous = -1;
        for (const char *tag :
             {"VantiLivePageName", "VantiLivePageSlug", "VantiLivePageIcon",
              "VantiLivePageShowIcon", "VantiLivePageHtmlCode", "VantiLivePageDataDefine",
              "VantiLivePageDataDemo", "VantiLivePageNote"}) {
            const QString open = QStringLiteral("<%1>").arg(QLatin1String(tag));
            const QString close = QStringLiteral("</%1>").arg(QLatin1String(tag));
            const int at = int(text.indexOf(open));
            // Tags must first occur in the listed order, each with a closing tag after it. A
            // missing tag gives -1, which is not greater than previous, so it fails here too.
            QVERIFY2(at > previous && text.indexOf(close, at) > at, tag);
            previous = at;
        }
        // Searches for a dot, a space and the field name, as a numbered list writes it, so the
        // name elsewhere in the text is not enough.
        for (const char *field :
             {"name", "slug", "icon", "showIcon", "htmlCode", "dataDefine", "dataDemo", "note"})
            QVERIFY2(text.contains(QStringLiteral(". %1").arg(QLatin1String(field))), field);
    }

    // Checks the table of templates that can be overridden: 31 of the 32 keys, with voicePrompt
    // left out.
    void overrideKeyTable()
    {
        const QStringList &keys = PromptTemplateKeys::keys();
        QCOMPARE(keys.size(), 31);
        // Turning the list into a set drops repeats, so an equal size proves that the keys are
        // distinct.
        QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), 31);
        QVERIFY(!keys.contains(QStringLiteral("voicePrompt")));
        for (const QString &key : keys)
            QVERIFY2(PromptTemplates::templateKeys().contains(key), qPrintable(key));
        // Pins both ends of the table, because the order of the keys is part of what is promised.
        QCOMPARE(keys.first(), QStringLiteral("rolePlaySystem"));
        QCOMPARE(keys.last(), QStringLiteral("notebookAutoLoadPrompt"));

        // The literals are UTF-32 because several of these symbols lie beyond 16 bits. The
        // trailing U+FE0F asks for the colour form, and leaving it out of the table would break
        // the comparison.
        QCOMPARE(PromptTemplateKeys::emoji("scenarioPrompt"),
                 QString::fromUcs4(U"\U0001F3DE\uFE0F"));
        QCOMPARE(PromptTemplateKeys::emoji("storySingleRewritePrompt"),
                 QString::fromUcs4(U"\u270F\uFE0F"));
        QCOMPARE(PromptTemplateKeys::emoji("imageContextSummaryPrompt"),
                 QString::fromUcs4(U"\U0001F5BC\uFE0F"));
        QCOMPARE(PromptTemplateKeys::emoji("livePageModifierPrompt"),
                 QString::fromUcs4(U"\U0001F6E0\uFE0F"));

        T::setChinese(false);
        QCOMPARE(PromptTemplateKeys::displayName("titlePrompt"), QStringLiteral("Title Prompt"));
        QCOMPARE(PromptTemplateKeys::description("titlePrompt"),
                 QStringLiteral("Generate the title of the conversation"));
        // No cache is cleared between the two languages, so displayName must follow the switch at
        // once.
        T::setChinese(true);
        QCOMPARE(PromptTemplateKeys::displayName("titlePrompt"), QStringLiteral("标题生成提示词"));
        // A key outside the table gives an empty name rather than an error, and is reported as not
        // overridable.
        QVERIFY(PromptTemplateKeys::displayName("voicePrompt").isEmpty());
        QVERIFY(!PromptTemplateKeys::isOverridable("voicePrompt"));
    }
};

// The class is declared in a source file, so the generated .moc file must be included after it.
// Without that the meta-object code behind Q_OBJECT is missing and the program does not link.
VANTI_REGISTER_TEST(TestBuiltinTemplates)
#include "tst_builtintemplates.moc"
