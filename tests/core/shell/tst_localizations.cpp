// The message catalogue in both languages, member by member, against the texts it must give.
#include "core/platform/VantiError.h"
#include "core/shell/AppLocalizations.h"
#include "tests/support/TestMain.h"

using namespace vanti;

namespace {
// Turns the member name of a test row into the real call, by comparing it with one literal after
// another. The arguments are fixed here while the texts they produce stand in messages_data(), so
// changing an argument means changing both language rows of that member. The names are plain
// strings, so the compiler does not notice when a renamed member leaves a row behind.
QString call(const AppLocalizations &l, const QString &member)
{
    if (member == QLatin1String("messageRoleDefaultAssistantLabel"))
        return l.messageRoleDefaultAssistantLabel();
    if (member == QLatin1String("messageRoleDefaultUserLabel"))
        return l.messageRoleDefaultUserLabel();
    // Gives back the pattern itself, not a formatted date. What the pattern makes of a real moment
    // is tested in promptDateTime().
    if (member == QLatin1String("dateTimePromptFormat"))
        return l.dateTimePromptFormat();
    if (member == QLatin1String("startKnowledgeBaseSearch"))
        return l.startKnowledgeBaseSearch();
    if (member == QLatin1String("knowledgeBaseSearchStartSuccess"))
        return l.knowledgeBaseSearchStartSuccess();
    if (member == QLatin1String("knowledgeBaseSearchFailedByNoKnowledgeBooks"))
        return l.knowledgeBaseSearchFailedByNoKnowledgeBooks();
    if (member == QLatin1String("knowledgeBaseSearchFailedByVectorizationService"))
        return l.knowledgeBaseSearchFailedByVectorizationService();
    if (member == QLatin1String("knowledgeBaseSearchFailedByUserMessageEmpty"))
        return l.knowledgeBaseSearchFailedByUserMessageEmpty();
    if (member == QLatin1String("knowledgeBaseSearchResultsNotFound"))
        return l.knowledgeBaseSearchResultsNotFound();
    if (member == QLatin1String("knowledgeBaseSearchFailedByTokenLimit"))
        return l.knowledgeBaseSearchFailedByTokenLimit();
    if (member == QLatin1String("persistentMemoryResultsNotFound"))
        return l.persistentMemoryResultsNotFound();
    if (member == QLatin1String("persistentMemoryResultsAllDuplicate"))
        return l.persistentMemoryResultsAllDuplicate();
    if (member == QLatin1String("add"))
        return l.add();
    if (member == QLatin1String("replaceAll"))
        return l.replaceAll();
    // The time goes in as finished text, so no date formatting takes part: both languages must
    // give back "2025/11/21 14:05" unchanged, although the Chinese prompt pattern would write that
    // moment differently.
    if (member == QLatin1String("currentTimeFunc"))
        return l.currentTimeFunc(QStringLiteral("2025/11/21 14:05"));
    if (member == QLatin1String("ifRoleCardNoTimeSetUseSystemTimeFunc"))
        return l.ifRoleCardNoTimeSetUseSystemTimeFunc(QStringLiteral("2025/11/21 14:05"));
    // The braces are deliberate input. Text that looks like a placeholder must come out as it went
    // in, so "meet {x}" has to reappear whole after the label.
    if (member == QLatin1String("completeConditionFunc"))
        return l.completeConditionFunc(QStringLiteral("meet {x}"));
    // This member and the next get the same "Storm", so only the lead text tells their results
    // apart, and a mix-up of the two fails on that.
    if (member == QLatin1String("useEventDescriptionInsteadOfScenarioFunc"))
        return l.useEventDescriptionInsteadOfScenarioFunc(QStringLiteral("Storm"));
    if (member == QLatin1String("useEventPostHistoryInstructionsInsteadOfRoleCardFunc"))
        return l.useEventPostHistoryInstructionsInsteadOfRoleCardFunc(QStringLiteral("Storm"));
    // Only the plural is covered: with 3 the English text says "conversations", and no row asks
    // for a count of 0 or 1.
    if (member == QLatin1String("persistentMemoryFoundResultsFunc"))
        return l.persistentMemoryFoundResultsFunc(3);
    if (member == QLatin1String("persistentMemoryResultsFilterFunc"))
        return l.persistentMemoryResultsFilterFunc(3);
    if (member == QLatin1String("persistentMemorySearchFailedFunc"))
        return l.persistentMemorySearchFailedFunc(QStringLiteral("boom"));
    if (member == QLatin1String("knowledgeBaseQueryTextFunc"))
        return l.knowledgeBaseQueryTextFunc(QStringLiteral("where?"));
    if (member == QLatin1String("knowledgeBaseReadSuccessFunc"))
        return l.knowledgeBaseReadSuccessFunc(QStringLiteral("Atlas"), 3);
    // A threshold of 0.5 has a fraction anyway. The case of a whole number, where ".0" has to be
    // written out, is thresholdOfOneIsWrittenWithFraction().
    if (member == QLatin1String("knowledgeBaseSearchResultsFunc"))
        return l.knowledgeBaseSearchResultsFunc(QStringLiteral("Atlas"), 3, 0.5);
    // Two different strings, so that exchanging the book name and the error text changes the
    // result and fails the row.
    if (member == QLatin1String("knowledgeBaseSearchFailedFunc"))
        return l.knowledgeBaseSearchFailedFunc(QStringLiteral("Atlas"), QStringLiteral("boom"));
    // Checks three things at once: the row number 1 is printed as given ("#1", no offset), the
    // preview "{bookName}" is not taken for a placeholder, and a similarity of 1.0 keeps its
    // fraction.
    if (member == QLatin1String("knowledgeBaseSearchResultsRowFunc"))
        return l.knowledgeBaseSearchResultsRowFunc(1, QStringLiteral("{bookName}"), 1.0);
    if (member == QLatin1String("knowledgeBaseSearchResultsNotFoundFunc"))
        return l.knowledgeBaseSearchResultsNotFoundFunc(0.5);
    if (member == QLatin1String("knowledgeBaseSearchResultsTopResultFunc"))
        return l.knowledgeBaseSearchResultsTopResultFunc(1.0);
    // Two different counts, because equal ones would hide an exchange: the first is the number of
    // records selected, the second the limit that the text gives in brackets.
    if (member == QLatin1String("knowledgeBaseSearchResultsFiltedFunc"))
        return l.knowledgeBaseSearchResultsFiltedFunc(2, 5);
    // Takes an argument although its name lacks the "Func" ending of the other members that do.
    if (member == QLatin1String("knowledgeBaseSearchFailedByError"))
        return l.knowledgeBaseSearchFailedByError(QStringLiteral("boom"));
    // Ends the whole test program, so a misspelt member in a row cannot pass for an empty text,
    // nor be taken for an ordinary mismatch.
    qFatal("unknown member");
    // Not reached, since qFatal() does not return; it gives the function a value on its last path.
    return {};
}
} // namespace

// Qt Test runs the private slots as test functions. One with a partner of the same name plus
// "_data" runs once for each row the partner adds; the others run once. The catalogues are looked
// up or built inside the functions, so no state passes from one test to the next.
class TestLocalizations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Two rows per member, one for each language. A new catalogue member needs a branch in call()
    // and both rows here; nothing compares the table with the catalogue, so a member left out goes
    // unnoticed.
    void messages_data()
    {
        // The values of a row are streamed in the order the columns are declared. All three are
        // QString, so values in the wrong order still compile and show up only when the test runs.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("expected");
        // The row name joins language and member, so a failure report says at once which text of
        // which catalogue is off.
        QTest::newRow("en: messageRoleDefaultAssistantLabel")
            << QStringLiteral("en") << QStringLiteral("messageRoleDefaultAssistantLabel")
            << QStringLiteral("Assistant");
        QTest::newRow("zh: messageRoleDefaultAssistantLabel")
            << QStringLiteral("zh") << QStringLiteral("messageRoleDefaultAssistantLabel")
            << QStringLiteral("助手");
        QTest::newRow("en: messageRoleDefaultUserLabel")
            << QStringLiteral("en") << QStringLiteral("messageRoleDefaultUserLabel")
            << QStringLiteral("User");
        QTest::newRow("zh: messageRoleDefaultUserLabel")
            << QStringLiteral("zh") << QStringLiteral("messageRoleDefaultUserLabel")
            << QStringLiteral("用户");
        // In Qt's date patterns MM is the month and mm the minute, and HH is the 24-hour clock, so
        // the case of the letters matters.
        QTest::newRow("en: dateTimePromptFormat")
            << QStringLiteral("en") << QStringLiteral("dateTimePromptFormat")
            << QStringLiteral("yyyy/MM/dd HH:mm");
        // Goes down to the hour only: the pattern has no minute field. The Chinese characters are
        // no format letters and are copied into the result as they are.
        QTest::newRow("zh: dateTimePromptFormat")
            << QStringLiteral("zh") << QStringLiteral("dateTimePromptFormat")
            << QStringLiteral("yyyy年MM月dd日HH点");
        // The ending is three separate full stops, in both languages. The single ellipsis
        // character would not compare equal.
        QTest::newRow("en: startKnowledgeBaseSearch")
            << QStringLiteral("en") << QStringLiteral("startKnowledgeBaseSearch")
            << QStringLiteral("Start knowledge base search...");
        QTest::newRow("zh: startKnowledgeBaseSearch")
            << QStringLiteral("zh") << QStringLiteral("startKnowledgeBaseSearch")
            << QStringLiteral("正在搜索知识库...");
        // Adjacent literals are joined before the comparison, so the space that ends the first
        // piece is part of the message; without it the text would read "searchfor".
        QTest::newRow("en: knowledgeBaseSearchStartSuccess")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchStartSuccess")
            << QStringLiteral("Successfully converted the question to a vector, starting to search "
                              "for related information in the knowledge base...");
        // The comparison is exact, and a full-width comma or bracket is a different character from
        // its ASCII counterpart. Retyping the punctuation of a Chinese text with another keyboard
        // layout is enough to fail its row.
        QTest::newRow("zh: knowledgeBaseSearchStartSuccess")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchStartSuccess")
            << QStringLiteral("已成功将问题转换为向量，开始在知识库中搜索相关信息...");
        QTest::newRow("en: knowledgeBaseSearchFailedByNoKnowledgeBooks")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchFailedByNoKnowledgeBooks")
            << QStringLiteral("No knowledge base enabled, skip knowledge base search (please "
                              "enable knowledge base in role settings)");
        QTest::newRow("zh: knowledgeBaseSearchFailedByNoKnowledgeBooks")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchFailedByNoKnowledgeBooks")
            << QStringLiteral("未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）");
        QTest::newRow("en: knowledgeBaseSearchFailedByVectorizationService")
            << QStringLiteral("en")
            << QStringLiteral("knowledgeBaseSearchFailedByVectorizationService")
            << QStringLiteral("Vectorization service not initialized, cannot use knowledge base "
                              "(please check the vector model configuration in the API settings)");
        QTest::newRow("zh: knowledgeBaseSearchFailedByVectorizationService")
            << QStringLiteral("zh")
            << QStringLiteral("knowledgeBaseSearchFailedByVectorizationService")
            << QStringLiteral(
                   "向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）");
        QTest::newRow("en: knowledgeBaseSearchFailedByUserMessageEmpty")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchFailedByUserMessageEmpty")
            << QStringLiteral("User message is empty, cannot perform knowledge base search");
        QTest::newRow("zh: knowledgeBaseSearchFailedByUserMessageEmpty")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchFailedByUserMessageEmpty")
            << QStringLiteral("用户消息为空，无法进行知识库搜索");
        // The plain text without a number. The similarly named member with the "Func" ending has a
        // row of its own further down and also reports the threshold in force.
        QTest::newRow("en: knowledgeBaseSearchResultsNotFound")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchResultsNotFound")
            << QStringLiteral("No relevant knowledge base content found, please check if the "
                              "knowledge base configuration is correct");
        QTest::newRow("zh: knowledgeBaseSearchResultsNotFound")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchResultsNotFound")
            << QStringLiteral("未找到任何相关知识库内容，请检查知识库配置是否正确");
        QTest::newRow("en: knowledgeBaseSearchFailedByTokenLimit")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchFailedByTokenLimit")
            << QStringLiteral("Due to token limit, cannot add knowledge base content");
        QTest::newRow("zh: knowledgeBaseSearchFailedByTokenLimit")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchFailedByTokenLimit")
            << QStringLiteral("由于Token限制，无法添加知识库内容");
        QTest::newRow("en: persistentMemoryResultsNotFound")
            << QStringLiteral("en") << QStringLiteral("persistentMemoryResultsNotFound")
            << QStringLiteral(
                   "Persistent memory search did not find related history conversations");
        QTest::newRow("zh: persistentMemoryResultsNotFound")
            << QStringLiteral("zh") << QStringLiteral("persistentMemoryResultsNotFound")
            << QStringLiteral("永久记忆搜索未找到相关历史对话");
        QTest::newRow("en: persistentMemoryResultsAllDuplicate")
            << QStringLiteral("en") << QStringLiteral("persistentMemoryResultsAllDuplicate")
            << QStringLiteral(
                   "Persistent memory search results are all duplicate messages, skip addition");
        QTest::newRow("zh: persistentMemoryResultsAllDuplicate")
            << QStringLiteral("zh") << QStringLiteral("persistentMemoryResultsAllDuplicate")
            << QStringLiteral("永久记忆搜索结果全部为重复消息，跳过添加");
        QTest::newRow("en: add") << QStringLiteral("en") << QStringLiteral("add")
                                 << QStringLiteral("Add");
        QTest::newRow("zh: add") << QStringLiteral("zh") << QStringLiteral("add")
                                 << QStringLiteral("添加");
        QTest::newRow("en: replaceAll") << QStringLiteral("en") << QStringLiteral("replaceAll")
                                        << QStringLiteral("Replace All");
        QTest::newRow("zh: replaceAll")
            << QStringLiteral("zh") << QStringLiteral("replaceAll") << QStringLiteral("替换全部");
        QTest::newRow("en: currentTimeFunc")
            << QStringLiteral("en") << QStringLiteral("currentTimeFunc")
            << QStringLiteral("Current time: 2025/11/21 14:05");
        // Label, ASCII colon and one space, as in English. Some other Chinese texts use a
        // full-width colon with no space after it, so the separator cannot be assumed from the
        // language.
        QTest::newRow("zh: currentTimeFunc")
            << QStringLiteral("zh") << QStringLiteral("currentTimeFunc")
            << QStringLiteral("当前时间: 2025/11/21 14:05");
        QTest::newRow("en: ifRoleCardNoTimeSetUseSystemTimeFunc")
            << QStringLiteral("en") << QStringLiteral("ifRoleCardNoTimeSetUseSystemTimeFunc")
            << QStringLiteral("If role card no time set use system time: 2025/11/21 14:05");
        QTest::newRow("zh: ifRoleCardNoTimeSetUseSystemTimeFunc")
            << QStringLiteral("zh") << QStringLiteral("ifRoleCardNoTimeSetUseSystemTimeFunc")
            << QStringLiteral("如果角色设定中没有设定当前时间，请使用系统时间: 2025/11/21 14:05");
        QTest::newRow("en: completeConditionFunc")
            << QStringLiteral("en") << QStringLiteral("completeConditionFunc")
            << QStringLiteral("Complete Condition: meet {x}");
        QTest::newRow("zh: completeConditionFunc")
            << QStringLiteral("zh") << QStringLiteral("completeConditionFunc")
            << QStringLiteral("完成条件: meet {x}");
        QTest::newRow("en: useEventDescriptionInsteadOfScenarioFunc")
            << QStringLiteral("en") << QStringLiteral("useEventDescriptionInsteadOfScenarioFunc")
            << QStringLiteral("Use event description instead of scenario: Storm");
        QTest::newRow("zh: useEventDescriptionInsteadOfScenarioFunc")
            << QStringLiteral("zh") << QStringLiteral("useEventDescriptionInsteadOfScenarioFunc")
            << QStringLiteral("使用事件描述替代场景设定: Storm");
        QTest::newRow("en: useEventPostHistoryInstructionsInsteadOfRoleCardFunc")
            << QStringLiteral("en")
            << QStringLiteral("useEventPostHistoryInstructionsInsteadOfRoleCardFunc")
            << QStringLiteral("Use event post history instructions instead of role card: Storm");
        QTest::newRow("zh: useEventPostHistoryInstructionsInsteadOfRoleCardFunc")
            << QStringLiteral("zh")
            << QStringLiteral("useEventPostHistoryInstructionsInsteadOfRoleCardFunc")
            << QStringLiteral("使用事件历史后处理指令替代角色卡设置: Storm");
        QTest::newRow("en: persistentMemoryFoundResultsFunc")
            << QStringLiteral("en") << QStringLiteral("persistentMemoryFoundResultsFunc")
            << QStringLiteral("Found 3 related history conversations from persistent memory");
        QTest::newRow("zh: persistentMemoryFoundResultsFunc")
            << QStringLiteral("zh") << QStringLiteral("persistentMemoryFoundResultsFunc")
            << QStringLiteral("从永久记忆中找到3条相关历史对话");
        // The 3 counts the messages that are not duplicates, in both languages, not those dropped
        // as repeats.
        QTest::newRow("en: persistentMemoryResultsFilterFunc")
            << QStringLiteral("en") << QStringLiteral("persistentMemoryResultsFilterFunc")
            << QStringLiteral("Persistent memory filter: filtered out 3 unique messages");
        QTest::newRow("zh: persistentMemoryResultsFilterFunc")
            << QStringLiteral("zh") << QStringLiteral("persistentMemoryResultsFilterFunc")
            << QStringLiteral("永久记忆去重：过滤出3条不重复的消息");
        QTest::newRow("en: persistentMemorySearchFailedFunc")
            << QStringLiteral("en") << QStringLiteral("persistentMemorySearchFailedFunc")
            << QStringLiteral("Persistent memory search failed: boom");
        QTest::newRow("zh: persistentMemorySearchFailedFunc")
            << QStringLiteral("zh") << QStringLiteral("persistentMemorySearchFailedFunc")
            << QStringLiteral("永久记忆搜索失败: boom");
        QTest::newRow("en: knowledgeBaseQueryTextFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseQueryTextFunc")
            << QStringLiteral("Knowledge base query text: where?");
        QTest::newRow("zh: knowledgeBaseQueryTextFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseQueryTextFunc")
            << QStringLiteral("知识库查询文本: where?");
        // The call passes the name first and the count second, but the English sentence puts the
        // count first.
        QTest::newRow("en: knowledgeBaseReadSuccessFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseReadSuccessFunc")
            << QStringLiteral("Read 3 records from knowledge base \"Atlas\"");
        // Here the name comes before the count, the reverse of the English order. A text has to
        // place its values by meaning, not by argument position.
        QTest::newRow("zh: knowledgeBaseReadSuccessFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseReadSuccessFunc")
            << QStringLiteral("已读取知识库\"Atlas\"，包含3条资料");
        QTest::newRow("en: knowledgeBaseSearchResultsFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchResultsFunc")
            << QStringLiteral("Found 3 related records in knowledge base \"Atlas\" (similarity "
                              "threshold: 0.5)");
        QTest::newRow("zh: knowledgeBaseSearchResultsFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchResultsFunc")
            << QStringLiteral("在知识库\"Atlas\"中找到3条相关资料（相似度阈值: 0.5)");
        QTest::newRow("en: knowledgeBaseSearchFailedFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchFailedFunc")
            << QStringLiteral("Search knowledge base \"Atlas\" failed: boom");
        QTest::newRow("zh: knowledgeBaseSearchFailedFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchFailedFunc")
            << QStringLiteral("搜索知识库\"Atlas\"失败，错误信息: boom");
        // The three leading spaces indent the row and belong to the expected text.
        QTest::newRow("en: knowledgeBaseSearchResultsRowFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchResultsRowFunc")
            << QStringLiteral("   Query result #1: similarity=1.0, content preview={bookName}");
        // Indented by two spaces, one fewer than the English row.
        QTest::newRow("zh: knowledgeBaseSearchResultsRowFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchResultsRowFunc")
            << QStringLiteral("  查询结果 #1: 相似度=1.0, 内容预览={bookName}");
        // 0.5 is the threshold the caller passed in; the text repeats it so that the reader knows
        // what value to lower.
        QTest::newRow("en: knowledgeBaseSearchResultsNotFoundFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchResultsNotFoundFunc")
            << QStringLiteral("No relevant knowledge base content found (possibly need to lower "
                              "the similarity threshold, current threshold: 0.5)");
        QTest::newRow("zh: knowledgeBaseSearchResultsNotFoundFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchResultsNotFoundFunc")
            << QStringLiteral(
                   "未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：0.5)");
        QTest::newRow("en: knowledgeBaseSearchResultsTopResultFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchResultsTopResultFunc")
            << QStringLiteral("Highest similarity result: 1.0");
        QTest::newRow("zh: knowledgeBaseSearchResultsTopResultFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchResultsTopResultFunc")
            << QStringLiteral("最高相似度结果：1.0");
        // From the arguments (2, 5): 2 records were selected, 5 is the maximum.
        QTest::newRow("en: knowledgeBaseSearchResultsFiltedFunc")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchResultsFiltedFunc")
            << QStringLiteral(
                   "Selected 2 related records in knowledge base (maximum recall count limit: 5)");
        QTest::newRow("zh: knowledgeBaseSearchResultsFiltedFunc")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchResultsFiltedFunc")
            << QStringLiteral("根据相似度选择了最相关的2条资料（最大调用数量限制: 5)");
        // A general failure: the error text "boom" appears, but no knowledge base is named, unlike
        // in knowledgeBaseSearchFailedFunc.
        QTest::newRow("en: knowledgeBaseSearchFailedByError")
            << QStringLiteral("en") << QStringLiteral("knowledgeBaseSearchFailedByError")
            << QStringLiteral("Knowledge base search failed: boom");
        QTest::newRow("zh: knowledgeBaseSearchFailedByError")
            << QStringLiteral("zh") << QStringLiteral("knowledgeBaseSearchFailedByError")
            << QStringLiteral("知识库搜索过程中发生错误: boom");
    }
    // Runs once per row. For "en: currentTimeFunc" it looks up the English catalogue, call()
    // passes the fixed time, and the result must be "Current time: 2025/11/21 14:05".
    void messages()
    {
        // QFETCH finds a column by the variable's name and checks its type, so these names must
        // stay the same as in messages_data().
        QFETCH(QString, language);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        // The catalogue comes through the lookup by locale rather than from a concrete class, so a
        // language wired to the wrong catalogue fails here too.
        const auto catalogue = lookupAppLocalizations(QLocale(language));
        QCOMPARE(call(*catalogue, member), expected);
    }

    // Only the language part of a locale selects the catalogue. Territory and script are ignored,
    // so Traditional and Simplified Chinese share the one "zh" catalogue.
    void lookupByLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Plain literals are enough here: Qt Test turns a streamed C string into a QString, which
        // is the type of both columns.
        QTest::newRow("en") << "en"
                            << "en";
        QTest::newRow("en_GB") << "en_GB"
                               << "en";
        QTest::newRow("zh") << "zh"
                            << "zh";
        QTest::newRow("zh_TW") << "zh_TW"
                               << "zh";
        // Language, script and territory together, the longest form in the table: "zh_Hant_HK"
        // must still come down to "zh".
        QTest::newRow("zh_Hant_HK") << "zh_Hant_HK"
                                    << "zh";
        QTest::newRow("zh_Hans_CN") << "zh_Hans_CN"
                                    << "zh";
    }
    void lookupByLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // isSupported() and the lookup must agree: a locale reported as supported has to give a
        // catalogue, not an exception.
        QVERIFY(AppLocalizations::isSupported(QLocale(locale)));
        const auto catalogue = lookupAppLocalizations(QLocale(locale));
        // The catalogue names its own language, not the locale asked for: a request for "zh_TW"
        // gives "zh".
        QCOMPARE(catalogue->localeName(), expected);
        // Compares two booleans, so the English rows are tested as well: there both sides must be
        // false.
        QCOMPARE(catalogue->isChinese(), expected == QLatin1String("zh"));
    }

    // The other half of the agreement: an unsupported locale is reported as such, and looking it
    // up throws instead of falling back to English.
    void otherLanguagesAreRejected()
    {
        QVERIFY(!AppLocalizations::isSupported(QLocale(QStringLiteral("fr_FR"))));
        try {
            lookupAppLocalizations(QLocale(QStringLiteral("fr_FR")));
            // Reached only if the lookup did not throw. QFAIL records the failure and returns from
            // the function without throwing, so the handler below cannot swallow it.
            QFAIL("a French catalogue does not exist");
        } catch (const VantiError &e) {
            // The error must name the refused locale. The second argument prints the actual
            // message when the check fails, which a bare "contains" would not show.
            QVERIFY2(e.message().contains(QLatin1String("fr_FR")), qPrintable(e.message()));
        }
    }

    // The form of real numbers inside messages: a whole value gets ".0", any other in the table is
    // written with no more digits than it needs.
    void realNumbersKeepAFraction_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("one") << 1.0 << "1.0";
        // Zero counts as a whole number and is not shortened to "0" or left empty.
        QTest::newRow("zero") << 0.0 << "0.0";
        // 0.1 has no exact binary form, so printing with too many digits would expose the rounding
        // error. The shortest text that reads back as the same value is "0.1".
        QTest::newRow("shortest") << 0.1 << "0.1";
        QTest::newRow("many digits") << 0.8734 << "0.8734";
        // The sign is kept and the fraction is still added.
        QTest::newRow("negative whole") << -2.0 << "-2.0";
    }
    // formatReal() is called on the class without any catalogue, so the form does not depend on a
    // language.
    void realNumbersKeepAFraction()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(AppLocalizations::formatReal(value), expected);
    }

    // Ties formatReal()'s rule to a real message: the whole-number threshold must read 1.0 inside
    // the sentence, a case the 0.5 in call() cannot show.
    void thresholdOfOneIsWrittenWithFraction()
    {
        AppLocalizationsEn en;
        // The threshold is passed as the integer 1 and must still be written with its fraction.
        QCOMPARE(en.knowledgeBaseSearchResultsFunc(QStringLiteral("B"), 3, 1),
                 QStringLiteral("Found 3 related records in knowledge base \"B\" (similarity "
                                "threshold: 1.0)"));
    }

    // Applies each language's pattern to one moment, where messages() only compares the patterns
    // as text.
    void promptDateTime()
    {
        // A single-digit minute, so that the leading zero of mm is tested: 14:05, not 14:5.
        const QDateTime moment(QDate(2025, 11, 21), QTime(14, 5));
        QCOMPARE(AppLocalizationsEn().formatPromptDateTime(moment),
                 QStringLiteral("2025/11/21 14:05"));
        // The same moment loses its minutes in Chinese, because that pattern stops at the hour:
        // 14:05 becomes 14点.
        QCOMPARE(AppLocalizationsZh().formatPromptDateTime(moment),
                 QStringLiteral("2025年11月21日14点"));
    }
};

// The .moc file included after this holds the generated meta-object code. A Q_OBJECT class defined
// in a source file needs that include, or the program does not link.
VANTI_REGISTER_TEST(TestLocalizations)
#include "tst_localizations.moc"
