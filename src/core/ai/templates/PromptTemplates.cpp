#include "core/ai/templates/PromptTemplates.h"

#include "core/ai/templates/PromptTemplateSets.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"

#include <QHash>
#include <QRegularExpression>
#include <atomic>
#include <functional>
#include <optional>

namespace vanti {

namespace {

// The set in force; both sets live for the whole process, so a reference taken from one
// stays valid when the choice is cleared.
std::atomic<const PromptTemplatesBase *> g_current{nullptr};

bool hasBrace(QStringView text)
{
    return text.contains(u'{') || text.contains(u'}');
}

// Later duplicates of a key update its value in place, as assignments to a map would.
TemplateValues uniqueKeys(const TemplateValues &values)
{
    TemplateValues out;
    out.reserve(values.size());
    QHash<QString, qsizetype> seen;
    for (const auto &entry : values) {
        const auto it = seen.constFind(entry.first);
        if (it != seen.cend()) {
            out[*it].second = entry.second;
            continue;
        }
        seen.insert(entry.first, out.size());
        out.append(entry);
    }
    return out;
}

// The defining form: one literal replace-all per key, in order.
QString fillOneByOne(QString text, const TemplateValues &values)
{
    for (const auto &[key, value] : values) {
        const QString placeholder = QStringLiteral("{{") + key + QStringLiteral("}}");
        text.replace(placeholder, value, Qt::CaseSensitive);
    }
    return text;
}

struct Token
{
    qsizetype begin; // at "{{"
    qsizetype end;   // after "}}"
    QStringView key;
};

// Finds the placeholders of a text whose braces are "flat": every "{{" is followed by
// brace-free text and "}}". With closedOnly false, a last "{{" with no brace after it is
// allowed (it stays literal). Answers false for any other use of braces around "{{".
bool flatTokens(QStringView text, bool closedOnly, QList<Token> &tokens)
{
    const qsizetype size = text.size();
    qsizetype from = 0;
    while (from < size) {
        const qsizetype open = text.indexOf(QLatin1String("{{"), from);
        if (open < 0)
            return true;
        qsizetype close = open + 2;
        while (close < size && text[close] != u'{' && text[close] != u'}')
            ++close;
        if (close >= size)
            return !closedOnly;
        if (text[close] == u'{' || close + 1 >= size || text[close + 1] != u'}')
            return false;
        tokens.append({open, close + 2, text.mid(open + 2, close - open - 2)});
        from = close + 2;
    }
    return true;
}

QString substitute(QStringView text, const QList<Token> &tokens,
                   const std::function<const QString *(QStringView)> &replacement)
{
    QString out;
    qsizetype copied = 0;
    for (const Token &token : tokens) {
        const QString *value = replacement(token.key);
        if (!value)
            continue;
        if (copied == 0)
            out.reserve(text.size() + text.size() / 8);
        out.append(text.mid(copied, token.begin - copied));
        out.append(*value);
        copied = token.end;
    }
    if (copied == 0)
        return text.toString();
    out.append(text.mid(copied));
    return out;
}

// One pass over the text with the result of filling key after key, for the texts where no
// replacement can form a new placeholder across the edges of what it inserts: keys without
// braces, a flat text, and values that are flat with every "{{" closed and that do not end in
// "{". Then the placeholders of the result are those of the text and those inside inserted
// values, and filling key after key comes down to this: a placeholder of key i becomes value
// i with its own placeholders of later keys expanded the same way; earlier keys stay literal.
// Answers nullopt when the text or the values are outside that form.
std::optional<QString> fillInOnePass(const QString &text, const TemplateValues &values)
{
    const qsizetype count = values.size();
    QHash<QStringView, qsizetype> index;
    index.reserve(count);
    QList<QList<Token>> valueTokens(count);
    for (qsizetype i = 0; i < count; ++i) {
        const QString &value = values[i].second;
        if (hasBrace(values[i].first) || value.endsWith(u'{'))
            return std::nullopt;
        if (hasBrace(value) && !flatTokens(value, true, valueTokens[i]))
            return std::nullopt;
        index.insert(QStringView(values[i].first), i);
    }
    QList<Token> tokens;
    if (!flatTokens(text, false, tokens))
        return std::nullopt;
    if (tokens.isEmpty())
        return text;

    // Expanded values, from the last key to the first: each needs only later ones.
    QList<QString> expanded(count);
    for (qsizetype i = count - 1; i >= 0; --i) {
        expanded[i] =
            substitute(values[i].second, valueTokens[i], [&](QStringView key) -> const QString * {
                const auto it = index.constFind(key);
                return it != index.cend() && *it > i ? &expanded[*it] : nullptr;
            });
    }
    return substitute(text, tokens, [&](QStringView key) -> const QString * {
        const auto it = index.constFind(key);
        return it != index.cend() ? &expanded[*it] : nullptr;
    });
}

QString fill(const QString &text, const TemplateValues &values)
{
    if (values.isEmpty() || text.isEmpty())
        return text;
    const TemplateValues ordered = uniqueKeys(values);
    if (auto fast = fillInOnePass(text, ordered))
        return *fast;
    return fillOneByOne(text, ordered);
}

TemplateValues asTextValues(const Record &values)
{
    TemplateValues out;
    if (!values.is_object())
        return out;
    out.reserve(qsizetype(values.size()));
    for (auto it = values.begin(); it != values.end(); ++it)
        out.append({toQ(it.key()), PromptTemplates::valueText(it.value())});
    return out;
}

// Replaces every whole match by its body (kept) or by nothing (dropped), left to right. The
// result is the text itself when nothing matched, else the scratch buffer, whose capacity is
// kept between calls: big templates then need no fresh memory for their in-between forms.
const QString &resolveSections(const QString &text, const QRegularExpression &pattern,
                               QLatin1String opening, const Record &values, bool keepWhenTrue,
                               QString &scratch)
{
    if (!text.contains(opening))
        return text;
    qsizetype copied = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (copied == 0) {
            scratch.resize(0);
            scratch.reserve(text.size());
        }
        scratch.append(QStringView(text).mid(copied, match.capturedStart() - copied));
        if (PromptTemplates::isTrue(values, match.captured(1)) == keepWhenTrue)
            scratch.append(match.capturedView(2));
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    scratch.append(QStringView(text).mid(copied));
    return scratch;
}

Record withTime(const Record &values)
{
    Record merged = Record::object();
    for (const auto &[key, value] : PromptTemplates::getTimeVariables())
        merged[toStd(key)] = toStd(value);
    if (values.is_object()) {
        for (auto it = values.begin(); it != values.end(); ++it)
            merged[it.key()] = it.value();
    }
    return merged;
}

} // namespace

QString PromptTemplates::eval(const QString &templateText, const TemplateValues &values)
{
    return fill(templateText, values);
}

TemplateValues PromptTemplates::getTimeVariables()
{
    return getTimeVariables(Clock::now().toLocalTime());
}

TemplateValues PromptTemplates::getTimeVariables(const QDateTime &localTime)
{
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    return {
        {QStringLiteral("year"), QString::number(date.year())},
        {QStringLiteral("month"), QString::number(date.month())},
        {QStringLiteral("day"), QString::number(date.day())},
        {QStringLiteral("hour"), QString::number(time.hour())},
        {QStringLiteral("minute"), QString::number(time.minute())},
        {QStringLiteral("second"), QString::number(time.second())},
    };
}

QString PromptTemplates::evalWithTime(const QString &templateText, const TemplateValues &values)
{
    TemplateValues merged = getTimeVariables();
    merged.append(values);
    return fill(templateText, merged);
}

QString PromptTemplates::evalWithConditions(const QString &templateText, const Record &values)
{
    static const QRegularExpression positive(QStringLiteral(R"(\{\{#(\w+)\}\}(.*?)\{\{/\1\}\})"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression negative(QStringLiteral(R"(\{\{\^(\w+)\}\}(.*?)\{\{/\1\}\})"),
                                             QRegularExpression::DotMatchesEverythingOption);

    thread_local QString afterPositive;
    thread_local QString afterNegative;
    const QString &positiveDone =
        resolveSections(templateText, positive, QLatin1String("{{#"), values, true, afterPositive);
    const QString &negativeDone =
        resolveSections(positiveDone, negative, QLatin1String("{{^"), values, false, afterNegative);
    return fill(negativeDone, asTextValues(values));
}

QString PromptTemplates::evalWithConditionsAndTime(const QString &templateText,
                                                   const Record &values)
{
    return evalWithConditions(templateText, withTime(values));
}

QString PromptTemplates::valueText(const Record &value)
{
    switch (value.type()) {
    case Record::value_t::string:
        return toQ(value.get_ref<const std::string &>());
    case Record::value_t::null:
        return QStringLiteral("null");
    case Record::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Record::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case Record::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    default:
        return json::dumpQ(value);
    }
}

bool PromptTemplates::isTrue(const Record &values, const QString &key)
{
    if (!values.is_object())
        return false;
    const auto it = values.find(toStd(key));
    if (it == values.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    return !valueText(*it).isEmpty();
}

const QStringList &PromptTemplates::templateKeys()
{
    return PromptTemplatesBase::templateKeys();
}

QString PromptTemplates::get(const QString &key)
{
    return _current().text(key);
}

QString PromptTemplates::currentLanguageCode()
{
    return _current().languageCode();
}

void PromptTemplates::clearCache()
{
    g_current.store(nullptr);
}

const PromptTemplatesBase &PromptTemplates::_current()
{
    if (const PromptTemplatesBase *set = g_current.load())
        return *set;
    return _updateInstance();
}

const PromptTemplatesBase &PromptTemplates::_updateInstance()
{
    // The language the user chose, else the platform's; only English selects the English set.
    const PromptTemplatesBase *set = nullptr;
    if (T::isChinese()) {
        static const PromptTemplatesZh zh;
        set = &zh;
    } else {
        static const PromptTemplatesEn en;
        set = &en;
    }
    g_current.store(set);
    return *set;
}

#define VANTI_TEMPLATE_GETTER(name)                                                                \
    QString PromptTemplates::name()                                                                \
    {                                                                                              \
        return get(QStringLiteral(#name));                                                         \
    }

VANTI_TEMPLATE_GETTER(rolePlaySystem)
VANTI_TEMPLATE_GETTER(roleSettings)
VANTI_TEMPLATE_GETTER(personalityPrompt)
VANTI_TEMPLATE_GETTER(scenarioPrompt)
VANTI_TEMPLATE_GETTER(eventDescriptionPrompt)
VANTI_TEMPLATE_GETTER(messageExamplePrompt)
VANTI_TEMPLATE_GETTER(maskSettings)
VANTI_TEMPLATE_GETTER(postHistoryInstructionsPrompt)
VANTI_TEMPLATE_GETTER(notebookAutoLoadPrompt)
VANTI_TEMPLATE_GETTER(memoryPrompt)
VANTI_TEMPLATE_GETTER(persistentMemoryPrompt)
VANTI_TEMPLATE_GETTER(knowledgeBasePrompt)
VANTI_TEMPLATE_GETTER(groupChatSystem)
VANTI_TEMPLATE_GETTER(voicePrompt)
VANTI_TEMPLATE_GETTER(memoryExtractorPrompt)
VANTI_TEMPLATE_GETTER(historySummaryPrompt)
VANTI_TEMPLATE_GETTER(titlePrompt)
VANTI_TEMPLATE_GETTER(suggestedRepliesPrompt)
VANTI_TEMPLATE_GETTER(chatRewritePrompt)
VANTI_TEMPLATE_GETTER(eventCompletePrompt)
VANTI_TEMPLATE_GETTER(momentsGeneratorPrompt)
VANTI_TEMPLATE_GETTER(momentsCommentReplyPrompt)
VANTI_TEMPLATE_GETTER(translatePrompt)
VANTI_TEMPLATE_GETTER(roleUpdateAISystemPrompt)
VANTI_TEMPLATE_GETTER(imageToCharacterPrompt)
VANTI_TEMPLATE_GETTER(imageContextSummaryPrompt)
VANTI_TEMPLATE_GETTER(storyEndingPrompt)
VANTI_TEMPLATE_GETTER(storySubsequentRewritePrompt)
VANTI_TEMPLATE_GETTER(storyContinuationPrompt)
VANTI_TEMPLATE_GETTER(storySingleRewritePrompt)
VANTI_TEMPLATE_GETTER(livePageGeneratorPrompt)
VANTI_TEMPLATE_GETTER(livePageModifierPrompt)

#undef VANTI_TEMPLATE_GETTER

} // namespace vanti
