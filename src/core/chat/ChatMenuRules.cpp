/*
 * Decides what a chat's menu and its row of pinned buttons contain, and supplies the words and
 * icon names for them. isShown() is the single gate: visibleMenuIds() runs the menu order through
 * it, and pinnedButtonIds() runs the button order through it after checking the pins. The id
 * strings tie everything together, so an id added to one list also needs its condition, title and
 * icon here. Nothing is kept between calls except constant tables, so the same arguments give the
 * same ids.
 */
#include "core/chat/ChatMenuRules.h"

#include "core/ai/AIServiceFactory.h"
#include "core/ai/ContextRows.h"
#include "core/platform/Bilingual.h"

#include <QHash>

namespace vanti {

namespace {

// A value that holds something: a non-empty text, list or map, or any other non-null value.
bool hasValue(const Record *map, const char *key)
{
    // isShown() passes its "api" and "role" pointers on without testing them, so a null map has to
    // count as "no value" here.
    if (!map)
        return false;
    const auto it = map->find(key);
    // A key stored as JSON null is treated like a key that is absent.
    if (it == map->end() || it->is_null())
        return false;
    if (it->is_string())
        return !it->get_ref<const std::string &>().empty();
    if (it->is_array() || it->is_object())
        return !it->empty();
    // Numbers and booleans count whatever their value, so 0 and false also pass as present.
    return true;
}

} // namespace

// This id is in neither list below, so isShown() answers false for it and title() would return the
// raw id. Its text comes from toggleIconsTitle() instead.
const QString ChatMenuRules::kToggleIcons = QStringLiteral("toggle_icons");

// The list is built on the first call and then shared, so the returned reference stays valid. It
// sets the menu's order and is also the set of known ids that isShown() falls back on.
const QStringList &ChatMenuRules::menuIds()
{
    static const QStringList ids{
        QStringLiteral("management"), QStringLiteral("newtopic"), QStringLiteral("search"),
        QStringLiteral("prompts"),    QStringLiteral("livepage"), QStringLiteral("eventbook"),
        QStringLiteral("memory"),     QStringLiteral("voice"),    QStringLiteral("autospeech"),
        QStringLiteral("share"),      QStringLiteral("feedback"), QStringLiteral("debug"),
        QStringLiteral("tool_test")};
    return ids;
}

// An id missing from this list can be held among the pins but never yields a button, because
// pinnedButtonIds() walks this list and not the pins.
const QStringList &ChatMenuRules::buttonOrder()
{
    static const QStringList ids{
        QStringLiteral("feedback"),   QStringLiteral("search"),    QStringLiteral("prompts"),
        QStringLiteral("livepage"),   QStringLiteral("eventbook"), QStringLiteral("memory"),
        QStringLiteral("voice"),      QStringLiteral("newtopic"),  QStringLiteral("share"),
        QStringLiteral("management"), QStringLiteral("debug"),     QStringLiteral("autospeech")};
    return ids;
}

bool ChatMenuRules::isAgentMode(const Record &apiConfig)
{
    return AIServiceFactory::isAgentMode(apiConfig);
}

// Ids with a condition are decided one by one, and the rest only have to be known. With a
// "speechModel", filled "language_params" and an empty "asrModel", "autospeech" is shown and
// "voice" is not.
bool ChatMenuRules::isShown(const QString &id, const Record &chatRecord)
{
    const Record *api = context_rows::mapAt(chatRecord, "api");
    const Record *role = context_rows::mapAt(chatRecord, "role");
    if (id == QLatin1String("memory"))
        return json::getBool(chatRecord, "long_term_memory_enabled", false);
    if (id == QLatin1String("voice"))
        return hasValue(api, "speechModel") && hasValue(api, "asrModel") &&
               hasValue(role, "language_params");
    if (id == QLatin1String("autospeech"))
        return hasValue(api, "speechModel") && hasValue(role, "language_params");
    // The pointer is tested first because isAgentMode() takes a reference.
    if (id == QLatin1String("tool_test"))
        return api && isAgentMode(*api);
    // Reached by ids without a condition: a listed one such as "search" is shown for every chat,
    // an unknown one never.
    return menuIds().contains(id);
}

QStringList ChatMenuRules::visibleMenuIds(const Record &chatRecord)
{
    QStringList out;
    for (const QString &id : menuIds()) {
        if (isShown(id, chatRecord))
            out << id;
    }
    return out;
}

// Walking the fixed order makes the result independent of how the pins are stored: pins {"share",
// "search", "share"} give {"search", "share"}. Unknown ids and those whose condition fails drop
// out of the row but stay in the caller's pins, so a button returns when its condition holds
// again.
QStringList ChatMenuRules::pinnedButtonIds(const Record &chatRecord, const QStringList &pinned,
                                           bool showTopIcons)
{
    QStringList out;
    if (!showTopIcons)
        return out;
    for (const QString &id : buttonOrder()) {
        if (pinned.contains(id) && isShown(id, chatRecord))
            out << id;
    }
    return out;
}

// Works on its own copy and returns it, so the caller must assign the result. {"a", "b"} with "a"
// gives {"b"}, and a second press gives {"b", "a"}.
QStringList ChatMenuRules::togglePin(QStringList pinned, const QString &id)
{
    // Removes every occurrence, so a list that holds the id twice is still unpinned by one press.
    if (pinned.contains(id))
        pinned.removeAll(id);
    else
        pinned << id;
    return pinned;
}

QString ChatMenuRules::title(const QString &id)
{
    if (id == QLatin1String("management"))
        return T::pick("对话管理", "Chat Management");
    if (id == QLatin1String("newtopic"))
        return T::pick("新话题", "New Topic");
    if (id == QLatin1String("search"))
        return T::pick("搜索", "Search");
    if (id == QLatin1String("prompts"))
        return T::pick("提示词注入", "Prompt Injection");
    if (id == QLatin1String("livepage"))
        return QStringLiteral("LivePage");
    if (id == QLatin1String("eventbook"))
        return T::pick("事件书设置", "Event Book Management");
    if (id == QLatin1String("memory"))
        return T::pick("长期记忆", "Memory Management");
    if (id == QLatin1String("voice"))
        return T::pick("语音通话", "Voice Call");
    if (id == QLatin1String("autospeech"))
        return T::pick("自动语音播放", "Auto Speech");
    if (id == QLatin1String("share"))
        return T::pick("分享聊天", "Share Chat");
    if (id == QLatin1String("feedback"))
        return T::pick("反馈", "Feedback");
    if (id == QLatin1String("debug"))
        return T::pick("上下文和推理日志", "Context & Log");
    if (id == QLatin1String("tool_test"))
        return T::pick("工具测试", "Tool Test");
    // An unknown id is returned as its own title, so the caller gets visible text and not an empty
    // label.
    return id;
}

QString ChatMenuRules::tooltip(const QString &id, bool autoSpeechEnabled)
{
    if (id == QLatin1String("search"))
        return T::pick("搜索消息", "Search message");
    if (id == QLatin1String("prompts"))
        return T::pick("提示词注入", "Prompt injection");
    if (id == QLatin1String("eventbook"))
        return T::pick("事件书管理", "Event Book Management");
    if (id == QLatin1String("memory"))
        return T::pick("长期记忆管理", "Memory Management");
    // The text names the result of the next press, hence "Off" while the switch is on.
    // autoSpeechNotice() is the opposite: it names the state already reached.
    if (id == QLatin1String("autospeech"))
        return autoSpeechEnabled ? T::pick("关闭自动语音播放", "Auto Speech Off")
                                 : T::pick("开启自动语音播放", "Auto Speech On");
    if (id == QLatin1String("feedback"))
        return T::pick("反馈不适/冒犯内容", "Feedback");
    if (id == QLatin1String("debug"))
        return T::pick("上下文和推理日志", "Context and Reasoning Log");
    // Returns early so that the title below is not used as a tooltip.
    if (id == QLatin1String("tool_test"))
        return QString();
    return title(id);
}

// Fixed icons come from the table. The two ids whose icon depends on a switch are left out of it
// and answered separately, and an unknown id gives an empty name.
QString ChatMenuRules::iconName(const QString &id, bool autoSpeechEnabled, bool showTopIcons)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("management"), QStringLiteral("settings")},
        {QStringLiteral("newtopic"), QStringLiteral("add")},
        {QStringLiteral("search"), QStringLiteral("search")},
        {QStringLiteral("prompts"), QStringLiteral("tune")},
        {QStringLiteral("livepage"), QStringLiteral("bolt")},
        {QStringLiteral("eventbook"), QStringLiteral("book")},
        {QStringLiteral("memory"), QStringLiteral("memory")},
        {QStringLiteral("voice"), QStringLiteral("phone")},
        {QStringLiteral("share"), QStringLiteral("share")},
        {QStringLiteral("feedback"), QStringLiteral("feedback")},
        {QStringLiteral("debug"), QStringLiteral("bug")},
        {QStringLiteral("tool_test"), QStringLiteral("wrench")}};
    if (id == QLatin1String("autospeech"))
        return autoSpeechEnabled ? QStringLiteral("volume") : QStringLiteral("volume_off");
    // Like the tooltip of "autospeech", the icon shows what a press will do: "eye_off" while the
    // icons are visible.
    if (id == kToggleIcons)
        return showTopIcons ? QStringLiteral("eye_off") : QStringLiteral("eye");
    return icons.value(id);
}

QString ChatMenuRules::toggleIconsTitle(bool showTopIcons)
{
    return showTopIcons ? T::pick("隐藏顶部图标", "Hide Top Icons")
                        : T::pick("显示顶部图标", "Show Top Icons");
}

QString ChatMenuRules::topIconsNotice(bool showTopIcons)
{
    return showTopIcons ? T::pick("已显示顶部图标", "Top Icons is On")
                        : T::pick("已隐藏顶部图标", "Top Icons is Off");
}

QString ChatMenuRules::autoSpeechNotice(bool autoSpeechEnabled)
{
    return autoSpeechEnabled ? T::pick("已开启自动语音播放", "Auto Speech is On")
                             : T::pick("已关闭自动语音播放", "Auto Speech is Off");
}

} // namespace vanti
