/*
 * Supplies the app's texts in English and Chinese, one class for each language, with
 * lookupAppLocalizations() choosing the class from a locale's language code. Fixed texts are
 * returned as they are; texts with values go through fill(), which puts the arguments in place of
 * the "{name}" marks. Real numbers pass through formatReal() first and whole numbers through
 * QString::number(), so their form does not depend on the system's locale. The objects hold no
 * data of their own here, and a text added to one language needs its counterpart in the other.
 */
#include "core/shell/AppLocalizations.h"

#include "core/platform/VantiError.h"

#include <initializer_list>
#include <utility>

namespace vanti {

namespace {

using Substitution = std::pair<QStringView, QString>;

// Replaces each "{name}" of a message in one pass, so that an argument that itself holds a
// brace pair is inserted verbatim and never substituted again.
QString fill(const QString &pattern, std::initializer_list<Substitution> subs)
{
    QString out;
    // The extra 32 characters are only a guess at the length of the arguments; longer ones make
    // the string grow.
    out.reserve(pattern.size() + 32);
    qsizetype i = 0;
    while (i < pattern.size()) {
        if (pattern.at(i) == u'{') {
            // For "Current time: {time}" the brace is at 14 and the closing one at 19, so the name
            // is the 4 characters from 15, and scanning goes on at 20. Without a closing brace
            // indexOf() gives -1 and the brace is copied as plain text.
            const qsizetype close = pattern.indexOf(u'}', i + 1);
            if (close > i) {
                const QStringView name = QStringView(pattern).mid(i + 1, close - i - 1);
                const Substitution *hit = nullptr;
                // Names are compared exactly, case included. The loop does not stop at a match, so
                // if a name were listed twice the later entry would win.
                for (const Substitution &s : subs)
                    if (s.first == name)
                        hit = &s;
                if (hit) {
                    // The argument goes straight to the output while i moves only through the
                    // pattern, which is why braces inside an argument are never looked at.
                    out += hit->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown name costs only its opening brace here, and scanning resumes at the next
        // character. So "{a{time}" still gets its time filled in, after a literal "{a", and a
        // misspelt mark stays visible in the text.
        out += pattern.at(i);
        ++i;
    }
    return out;
}

} // namespace

// Gives the shortest digits that read back as the same double, and keeps a whole value
// recognisable as a real number: 0.75 stays "0.75", while 1 becomes "1.0".
QString AppLocalizations::formatReal(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Text with an exponent, an infinity or a NaN must not get the suffix: "1e+30" would turn into
    // the malformed "1e+30.0".
    const bool plainNumber = !text.contains(u'.') && !text.contains(u'e') &&
                             !text.contains(u"inf") && !text.contains(u"nan");
    if (plainNumber)
        text += QStringLiteral(".0");
    return text;
}

QString AppLocalizations::formatPromptDateTime(const QDateTime &time) const
{
    // The C locale keeps the digits the same on each system; only the pattern comes from the
    // catalogue in use.
    return QLocale::c().toString(time, dateTimePromptFormat());
}

// Tells beforehand whether lookupAppLocalizations() would succeed. Both test the same two codes,
// so a new language has to be added in both places, or a locale reported as supported would throw.
bool AppLocalizations::isSupported(const QLocale &locale)
{
    // Only the part before the first underscore counts: "zh_CN" and "zh_TW" both give "zh" and
    // share one catalogue. The C locale is named "C" and is not supported.
    const QString code = locale.name().section(u'_', 0, 0);
    return code == QLatin1String("en") || code == QLatin1String("zh");
}

// Each call makes a new catalogue object, which the caller shares in owning. There is no fallback
// language: a locale other than English or Chinese throws, so call isSupported() first where that
// can happen.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QLocale &locale)
{
    const QString code = locale.name().section(u'_', 0, 0);
    if (code == QLatin1String("en"))
        return std::make_shared<AppLocalizationsEn>();
    if (code == QLatin1String("zh"))
        return std::make_shared<AppLocalizationsZh>();
    // The message holds the full locale name, not just the language code that was compared, so the
    // territory can be seen too.
    throw VantiError(QStringLiteral("AppLocalizations has no catalogue for the locale \"") +
                     locale.name() + QStringLiteral("\""));
}

// ---- AppLocalizationsEn ----

QString AppLocalizationsEn::messageRoleDefaultAssistantLabel() const
{
    return QStringLiteral("Assistant");
}

QString AppLocalizationsEn::messageRoleDefaultUserLabel() const
{
    return QStringLiteral("User");
}

QString AppLocalizationsEn::dateTimePromptFormat() const
{
    // Case matters in this pattern: "MM" is the month and "mm" the minutes, and "HH" is the
    // 24-hour clock with a leading zero.
    return QStringLiteral("yyyy/MM/dd HH:mm");
}

QString AppLocalizationsEn::startKnowledgeBaseSearch() const
{
    return QStringLiteral("Start knowledge base search...");
}

QString AppLocalizationsEn::knowledgeBaseSearchStartSuccess() const
{
    // Adjacent literals join into one text, so the space at the end of the first piece is what
    // keeps "for" and "related" apart. The same holds for the other split texts below.
    return QStringLiteral("Successfully converted the question to a vector, starting to search for "
                          "related information in the knowledge base...");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByNoKnowledgeBooks() const
{
    return QStringLiteral("No knowledge base enabled, skip knowledge base search (please enable "
                          "knowledge base in role settings)");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByVectorizationService() const
{
    return QStringLiteral("Vectorization service not initialized, cannot use knowledge base "
                          "(please check the vector model configuration in the API settings)");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByUserMessageEmpty() const
{
    return QStringLiteral("User message is empty, cannot perform knowledge base search");
}

// The variant without a threshold, which points the user to the configuration;
// knowledgeBaseSearchResultsNotFoundFunc() blames the similarity threshold instead.
QString AppLocalizationsEn::knowledgeBaseSearchResultsNotFound() const
{
    return QStringLiteral("No relevant knowledge base content found, please check if the knowledge "
                          "base configuration is correct");
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByTokenLimit() const
{
    return QStringLiteral("Due to token limit, cannot add knowledge base content");
}

QString AppLocalizationsEn::persistentMemoryResultsNotFound() const
{
    return QStringLiteral("Persistent memory search did not find related history conversations");
}

QString AppLocalizationsEn::persistentMemoryResultsAllDuplicate() const
{
    return QStringLiteral(
        "Persistent memory search results are all duplicate messages, skip addition");
}

QString AppLocalizationsEn::add() const
{
    return QStringLiteral("Add");
}

QString AppLocalizationsEn::replaceAll() const
{
    return QStringLiteral("Replace All");
}

// The time arrives as finished text and is inserted unchanged. A QDateTime has to be formatted
// first, and formatPromptDateTime() does that in this language's pattern.
QString AppLocalizationsEn::currentTimeFunc(const QString &time) const
{
    return fill(QStringLiteral("Current time: {time}"), {{u"time", time}});
}

QString AppLocalizationsEn::ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const
{
    return fill(QStringLiteral("If role card no time set use system time: {time}"),
                {{u"time", time}});
}

QString AppLocalizationsEn::completeConditionFunc(const QString &condition) const
{
    return fill(QStringLiteral("Complete Condition: {condition}"), {{u"condition", condition}});
}

QString
AppLocalizationsEn::useEventDescriptionInsteadOfScenarioFunc(const QString &eventTitle) const
{
    return fill(QStringLiteral("Use event description instead of scenario: {eventTitle}"),
                {{u"eventTitle", eventTitle}});
}

QString AppLocalizationsEn::useEventPostHistoryInstructionsInsteadOfRoleCardFunc(
    const QString &eventTitle) const
{
    return fill(
        QStringLiteral("Use event post history instructions instead of role card: {eventTitle}"),
        {{u"eventTitle", eventTitle}});
}

QString AppLocalizationsEn::persistentMemoryFoundResultsFunc(int count) const
{
    // QString::number() writes plain digits without group separators, so 1234 appears as "1234".
    return fill(
        QStringLiteral("Found {count} related history conversations from persistent memory"),
        {{u"count", QString::number(count)}});
}

QString AppLocalizationsEn::persistentMemoryResultsFilterFunc(int count) const
{
    return fill(QStringLiteral("Persistent memory filter: filtered out {count} unique messages"),
                {{u"count", QString::number(count)}});
}

QString AppLocalizationsEn::persistentMemorySearchFailedFunc(const QString &error) const
{
    return fill(QStringLiteral("Persistent memory search failed: {error}"), {{u"error", error}});
}

QString AppLocalizationsEn::knowledgeBaseQueryTextFunc(const QString &query) const
{
    return fill(QStringLiteral("Knowledge base query text: {query}"), {{u"query", query}});
}

QString AppLocalizationsEn::knowledgeBaseReadSuccessFunc(const QString &bookName, int count) const
{
    // The pairs are matched by name, so their order need not follow the order of the marks in the
    // text, where the count comes first here.
    return fill(QStringLiteral("Read {count} records from knowledge base \"{bookName}\""),
                {{u"bookName", bookName}, {u"count", QString::number(count)}});
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsFunc(const QString &bookName, int count,
                                                           double threshold) const
{
    // The threshold keeps its decimal part even when whole: a value of 1 reads "similarity
    // threshold: 1.0".
    return fill(QStringLiteral("Found {count} related records in knowledge base \"{bookName}\" "
                               "(similarity threshold: {threshold})"),
                {{u"bookName", bookName},
                 {u"count", QString::number(count)},
                 {u"threshold", formatReal(threshold)}});
}

// For a failure in one named knowledge base; knowledgeBaseSearchFailedByError() reports one
// without naming a book.
QString AppLocalizationsEn::knowledgeBaseSearchFailedFunc(const QString &bookName,
                                                          const QString &error) const
{
    return fill(QStringLiteral("Search knowledge base \"{bookName}\" failed: {error}"),
                {{u"bookName", bookName}, {u"error", error}});
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsRowFunc(int index, const QString &preview,
                                                              double similarity) const
{
    // The leading spaces are part of the text and indent the row. The "#" is literal, so index 3
    // reads "#3", and the index is printed as given, with nothing added. A preview that happens to
    // contain "{similarity}" is shown as it is.
    return fill(QStringLiteral(
                    "   Query result #{index}: similarity={similarity}, content preview={preview}"),
                {{u"index", QString::number(index)},
                 {u"preview", preview},
                 {u"similarity", formatReal(similarity)}});
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsNotFoundFunc(double threshold) const
{
    return fill(QStringLiteral("No relevant knowledge base content found (possibly need to lower "
                               "the similarity threshold, current threshold: {threshold})"),
                {{u"threshold", formatReal(threshold)}});
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsTopResultFunc(double similarity) const
{
    return fill(QStringLiteral("Highest similarity result: {similarity}"),
                {{u"similarity", formatReal(similarity)}});
}

QString AppLocalizationsEn::knowledgeBaseSearchResultsFiltedFunc(int selected, int limit) const
{
    // The first number is how many records were chosen and the second the upper limit. Both are
    // ints, so swapping them at a call would compile and only show in the text.
    return fill(QStringLiteral("Selected {selected} related records in knowledge base (maximum "
                               "recall count limit: {limit})"),
                {{u"selected", QString::number(selected)}, {u"limit", QString::number(limit)}});
}

QString AppLocalizationsEn::knowledgeBaseSearchFailedByError(const QString &error) const
{
    return fill(QStringLiteral("Knowledge base search failed: {error}"), {{u"error", error}});
}

// ---- AppLocalizationsZh ----

QString AppLocalizationsZh::messageRoleDefaultAssistantLabel() const
{
    // The same word as SharedConversation's fallbackRoleName(), but a separate literal: changing
    // one leaves the other as it was. The Chinese literals also need this source to be read as
    // UTF-8 when it is compiled.
    return QStringLiteral("助手");
}

QString AppLocalizationsZh::messageRoleDefaultUserLabel() const
{
    return QStringLiteral("用户");
}

QString AppLocalizationsZh::dateTimePromptFormat() const
{
    // This pattern stops at the hour, so 14:07 becomes "14点" and the minutes are lost, unlike in
    // English. The Chinese characters are not format letters and are copied through without
    // quoting.
    return QStringLiteral("yyyy年MM月dd日HH点");
}

QString AppLocalizationsZh::startKnowledgeBaseSearch() const
{
    return QStringLiteral("正在搜索知识库...");
}

QString AppLocalizationsZh::knowledgeBaseSearchStartSuccess() const
{
    return QStringLiteral("已成功将问题转换为向量，开始在知识库中搜索相关信息...");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByNoKnowledgeBooks() const
{
    return QStringLiteral("未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByVectorizationService() const
{
    return QStringLiteral("向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByUserMessageEmpty() const
{
    return QStringLiteral("用户消息为空，无法进行知识库搜索");
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsNotFound() const
{
    return QStringLiteral("未找到任何相关知识库内容，请检查知识库配置是否正确");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByTokenLimit() const
{
    return QStringLiteral("由于Token限制，无法添加知识库内容");
}

QString AppLocalizationsZh::persistentMemoryResultsNotFound() const
{
    return QStringLiteral("永久记忆搜索未找到相关历史对话");
}

QString AppLocalizationsZh::persistentMemoryResultsAllDuplicate() const
{
    return QStringLiteral("永久记忆搜索结果全部为重复消息，跳过添加");
}

QString AppLocalizationsZh::add() const
{
    return QStringLiteral("添加");
}

QString AppLocalizationsZh::replaceAll() const
{
    return QStringLiteral("替换全部");
}

QString AppLocalizationsZh::currentTimeFunc(const QString &time) const
{
    // The marks keep their English names in the Chinese texts, because fill() compares them with
    // the keys beside them; a translated mark would be left standing in the output.
    return fill(QStringLiteral("当前时间: {time}"), {{u"time", time}});
}

QString AppLocalizationsZh::ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const
{
    return fill(QStringLiteral("如果角色设定中没有设定当前时间，请使用系统时间: {time}"),
                {{u"time", time}});
}

QString AppLocalizationsZh::completeConditionFunc(const QString &condition) const
{
    return fill(QStringLiteral("完成条件: {condition}"), {{u"condition", condition}});
}

QString
AppLocalizationsZh::useEventDescriptionInsteadOfScenarioFunc(const QString &eventTitle) const
{
    return fill(QStringLiteral("使用事件描述替代场景设定: {eventTitle}"),
                {{u"eventTitle", eventTitle}});
}

QString AppLocalizationsZh::useEventPostHistoryInstructionsInsteadOfRoleCardFunc(
    const QString &eventTitle) const
{
    return fill(QStringLiteral("使用事件历史后处理指令替代角色卡设置: {eventTitle}"),
                {{u"eventTitle", eventTitle}});
}

QString AppLocalizationsZh::persistentMemoryFoundResultsFunc(int count) const
{
    return fill(QStringLiteral("从永久记忆中找到{count}条相关历史对话"),
                {{u"count", QString::number(count)}});
}

QString AppLocalizationsZh::persistentMemoryResultsFilterFunc(int count) const
{
    // The sentence speaks of the messages that are not duplicates, so the count to pass is that of
    // the distinct messages, not of the duplicates dropped.
    return fill(QStringLiteral("永久记忆去重：过滤出{count}条不重复的消息"),
                {{u"count", QString::number(count)}});
}

QString AppLocalizationsZh::persistentMemorySearchFailedFunc(const QString &error) const
{
    return fill(QStringLiteral("永久记忆搜索失败: {error}"), {{u"error", error}});
}

QString AppLocalizationsZh::knowledgeBaseQueryTextFunc(const QString &query) const
{
    return fill(QStringLiteral("知识库查询文本: {query}"), {{u"query", query}});
}

QString AppLocalizationsZh::knowledgeBaseReadSuccessFunc(const QString &bookName, int count) const
{
    // The book comes before the count here and after it in English. Named marks allow this, so
    // both languages take the same arguments in the same order.
    return fill(QStringLiteral("已读取知识库\"{bookName}\"，包含{count}条资料"),
                {{u"bookName", bookName}, {u"count", QString::number(count)}});
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsFunc(const QString &bookName, int count,
                                                           double threshold) const
{
    return fill(
        QStringLiteral("在知识库\"{bookName}\"中找到{count}条相关资料（相似度阈值: {threshold})"),
        {{u"bookName", bookName},
         {u"count", QString::number(count)},
         {u"threshold", formatReal(threshold)}});
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedFunc(const QString &bookName,
                                                          const QString &error) const
{
    // The escaped quotes are part of the text and surround the book's name; the name itself is not
    // escaped, so quotes within it appear as they are.
    return fill(QStringLiteral("搜索知识库\"{bookName}\"失败，错误信息: {error}"),
                {{u"bookName", bookName}, {u"error", error}});
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsRowFunc(int index, const QString &preview,
                                                              double similarity) const
{
    // The row is indented by two spaces here and by three in English, so code that looks for rows
    // cannot rely on a fixed indent.
    return fill(QStringLiteral("  查询结果 #{index}: 相似度={similarity}, 内容预览={preview}"),
                {{u"index", QString::number(index)},
                 {u"preview", preview},
                 {u"similarity", formatReal(similarity)}});
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsNotFoundFunc(double threshold) const
{
    // The threshold shown should be the one the search really used, since the text advises
    // lowering it from that value.
    return fill(
        QStringLiteral(
            "未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：{threshold})"),
        {{u"threshold", formatReal(threshold)}});
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsTopResultFunc(double similarity) const
{
    // The similarity is printed in full, without rounding or conversion to a percentage: 0.8125
    // stays "0.8125".
    return fill(QStringLiteral("最高相似度结果：{similarity}"),
                {{u"similarity", formatReal(similarity)}});
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsFiltedFunc(int selected, int limit) const
{
    return fill(
        QStringLiteral("根据相似度选择了最相关的{selected}条资料（最大调用数量限制: {limit})"),
        {{u"selected", QString::number(selected)}, {u"limit", QString::number(limit)}});
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByError(const QString &error) const
{
    // The error text is inserted verbatim and untranslated, so a message in another language
    // appears as it is within the Chinese sentence.
    return fill(QStringLiteral("知识库搜索过程中发生错误: {error}"), {{u"error", error}});
}

} // namespace vanti
