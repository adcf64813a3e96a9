#include "core/prompts/ChatRegexRules.h"

#include "core/ai/filters/RegexUtils.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

namespace vanti {

namespace {

// The chat record's copy of a config, when it holds a map.
const Record *chatConfig(const Record &chatRecord, const char *key)
{
    if (!chatRecord.is_object())
        return nullptr;
    const auto it = chatRecord.find(key);
    return it != chatRecord.end() && it->is_object() ? &*it : nullptr;
}

// The value of the first of two keys that holds one (null counts as none).
const Record *firstPresent(const Record *config, const char *key, const char *fallbackKey)
{
    if (!config)
        return nullptr;
    for (const char *k : {key, fallbackKey}) {
        const auto it = config->find(k);
        if (it != config->end() && !it->is_null())
            return &*it;
    }
    return nullptr;
}

// On, off, or nullopt for a value of a kind no switch has.
std::optional<bool> switchOf(const Record *config)
{
    const Record *value = firstPresent(config, "regexEnabled", "regex_enabled");
    if (!value)
        return false;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_string()) {
        const QString text = toQ(value->get_ref<const std::string &>());
        return text.compare(u"true", Qt::CaseInsensitive) == 0;
    }
    return std::nullopt;
}

// Appends the rule objects of one config's list: a decoded list, or JSON text of one. Text
// that is not JSON, or JSON other than a list or null, drops this config's list only.
void collectRuleObjects(const Record *config, const char *which, Record &into)
{
    const Record *value = firstPresent(config, "regexSettings", "regex_settings_json");
    if (!value)
        return;
    if (value->is_array()) {
        into.insert(into.end(), value->begin(), value->end());
        return;
    }
    if (!value->is_string())
        return;
    const std::optional<Record> decoded =
        json::tryParse(std::string_view(value->get_ref<const std::string &>()));
    if (decoded && decoded->is_array()) {
        into.insert(into.end(), decoded->begin(), decoded->end());
    } else if (!decoded || !decoded->is_null()) {
        qCDebug(lcAi) << "The regex rules of the chat's" << which
                      << "are not a JSON list; left out";
    }
}

QString ruleLabel(const RegexScript &script)
{
    return QStringLiteral("\"%1\" (%2)").arg(script.scriptName, script.id);
}

bool touchesDepth(const RegexScript &script, qint64 depth)
{
    return (!script.minDepth || depth >= *script.minDepth) &&
           (!script.maxDepth || depth <= *script.maxDepth);
}

} // namespace

ChatRegexRules ChatRegexRules::load(const Record &chatRecord)
{
    const Record *api = chatConfig(chatRecord, "api");
    const Record *role = chatConfig(chatRecord, "role");
    const std::optional<bool> apiOn = switchOf(api);
    const std::optional<bool> roleOn = switchOf(role);
    if (!apiOn || !roleOn) {
        qCWarning(lcAi)
            << "A regex switch of the chat is neither a boolean nor a text; regex is off";
        return {};
    }
    ChatRegexRules loaded;
    loaded.m_enabled = *apiOn || *roleOn;
    if (!loaded.m_enabled)
        return loaded;

    // Both lists load when either switch is on, the API config's first.
    Record objects = Record::array();
    collectRuleObjects(api, "API config", objects);
    collectRuleObjects(role, "role", objects);
    try {
        for (const Record &object : objects)
            loaded.m_rules.append(Rule{RegexScript::fromJson(object), std::nullopt});
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << "A regex rule of the chat cannot be read, regex is off:"
                                  << describeError(e);
        return {};
    }

    for (Rule &rule : loaded.m_rules) {
        if (!rule.script.enabled)
            continue;
        try {
            rule.regex = compileRulePattern(rule.script.findRegex);
        } catch (const std::exception &e) {
            qCWarning(lcAi).noquote()
                << "Regex rule" << ruleLabel(rule.script)
                << "is skipped, its pattern does not compile:" << describeError(e);
        }
    }
    return loaded;
}

QList<RegexScript> ChatRegexRules::scripts() const
{
    QList<RegexScript> list;
    list.reserve(m_rules.size());
    for (const Rule &rule : m_rules)
        list << rule.script;
    return list;
}

QList<Record> ChatRegexRules::applyRegexRules(const QList<Record> &messages) const
{
    return isActive() ? applyMessagesRegex(messages) : messages;
}

QString ChatRegexRules::applyRegexRules(const QString &text) const
{
    return isActive() ? applySingleTextRegex(text) : text;
}

QList<Record> ChatRegexRules::applyMessagesRegex(const QList<Record> &messages) const
{
    QList<Record> out = messages; // the caller's list and maps never change
    const qsizetype count = messages.size();

    // Each content is read into UTF-16 once, when a rule first touches it, and written back
    // once at the end.
    enum class Content : quint8 { unread, text, other };
    QList<Content> kinds(count, Content::unread);
    QList<QString> texts(count);
    const auto textAt = [&](qsizetype i) -> QString * {
        if (kinds[i] == Content::unread) {
            kinds[i] = Content::other;
            const Record &message = messages[i];
            if (message.is_object()) {
                const auto it = message.find("content");
                if (it != message.end() && it->is_string()) {
                    texts[i] = toQ(it->get_ref<const std::string &>());
                    kinds[i] = Content::text;
                }
            }
        }
        return kinds[i] == Content::text ? &texts[i] : nullptr;
    };

    for (const Rule &rule : m_rules) {
        const RegexScript &script = rule.script;
        if (script.placement != RegexPlacement::beforeToApi || !script.enabled || !rule.regex)
            continue;
        // One budget for the rule's whole pass, so a pattern that backtracks without end costs
        // one budget per history, not one per message. Newest first: should the rule run out,
        // the messages nearest the new turn are the ones already rewritten.
        Regex::Budget budget;
        for (qsizetype i = count - 1; i >= 0; --i) {
            if (!touchesDepth(script, count - 1 - i))
                continue;
            QString *text = textAt(i);
            if (!text)
                continue;
            try {
                *text = applyCompiledRegex(*rule.regex, *text, script.replaceString, &budget);
            } catch (const std::exception &e) {
                qCWarning(lcAi).noquote()
                    << "Regex rule" << ruleLabel(script)
                    << "is skipped for the rest of this history:" << describeError(e);
                break;
            }
        }
    }

    for (qsizetype i = 0; i < count; ++i) {
        if (kinds[i] != Content::text)
            continue;
        std::string content = toStd(texts[i]);
        if (content != messages[i].at("content").get_ref<const std::string &>())
            out[i]["content"] = std::move(content);
    }
    return out;
}

QString ChatRegexRules::applySingleTextRegex(const QString &text) const
{
    QString result = text;
    for (const Rule &rule : m_rules) {
        const RegexScript &script = rule.script;
        if (script.placement != RegexPlacement::beforeToDatabase || !script.enabled || !rule.regex)
            continue;
        try {
            result = applyCompiledRegex(*rule.regex, result, script.replaceString);
        } catch (const std::exception &e) {
            qCWarning(lcAi).noquote() << "Regex rule" << ruleLabel(script)
                                      << "is skipped for this reply:" << describeError(e);
        }
    }
    return result;
}

} // namespace vanti
