// The one-line readings of event conditions that the event pages list.
#include "core/events/EventChecker.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// Counted in UTF-16 units, as QString::size() counts, so a character outside the basic plane takes
// two of the 20.
constexpr qsizetype kShownUnits = 20;

// A condition's start; a longer one says it goes on, or its last word reads as cut off.
QString shownCondition(const QString &text)
{
    // A text of exactly 20 units is returned whole; one of 21 is cut, and the ellipsis comes on
    // top of the limit.
    if (text.size() <= kShownUnits)
        return text;
    return leftUnits(text, kShownUnits) + QStringLiteral("…");
}

// "#<number> <title>" of the event with that text id in the book's list.
QString referencedEventLabel(const Record &id, const Record &bookEvents)
{
    // The list may be null or of another type, and its entries need not be maps; both end in the
    // unknown label below. If two events share the id, the first in book order is shown.
    if (id.is_string() && bookEvents.is_array()) {
        for (const Record &event : bookEvents) {
            if (event.is_object() && event.contains("id") && event["id"] == id)
                return QLatin1Char('#') + QString::number(EventRecord::eventNumber(event)) +
                       QLatin1Char(' ') + EventRecord::text(event, "title");
        }
    }
    return QStringLiteral("#? ") + T::pick("未命名事件", "Unknown event");
}

// Only a single id is resolved to a title, which keeps the line short: ["a"] names the event,
// while ["a","b"] gives "Complete multiple events: 2 events" without looking either up.
QString eventsConditionText(const QString &condition, const Record &bookEvents)
{
    const std::optional<Record> ids = json::tryParse(condition);
    if (!ids || !ids->is_array())
        return T::pick("完成其他事件（解析错误）", "Complete other events (parse error)");
    if (ids->empty())
        return T::pick("没有可选择的其他事件", "No other events to select");
    if (ids->size() == 1)
        return T::pick("完成事件: ", "Complete event: ") +
               referencedEventLabel((*ids)[0], bookEvents);
    const QString count = QString::number(ids->size());
    return T::pick(QStringLiteral("完成多个事件: ") + count + QStringLiteral("个"),
                   QStringLiteral("Complete multiple events: ") + count +
                       QStringLiteral(" events"));
}

// One condition is spelled out, several are only counted. With {"key":"hp","op":"gte","value":5}
// alone in the list, the line is "hp", the label of "gte" and "5", separated by spaces.
QString statusConditionText(const QString &condition)
{
    const std::optional<Record> list = json::tryParse(condition);
    const QString parseError = T::pick("状态条件解析错误", "Status condition parse error");
    if (!list || !list->is_array())
        return parseError;
    if (list->empty())
        return T::pick("无状态条件", "No status condition");
    // The count is the plain length of the list; the entries themselves are not inspected here.
    if (list->size() > 1) {
        const QString count = QString::number(list->size());
        return T::pick(QStringLiteral("满足") + count + QStringLiteral("个状态条件"),
                       QStringLiteral("Status condition multiple: ") + count);
    }
    const Record &only = (*list)[0];
    if (!only.is_object())
        return parseError;
    const QString key = EventRecord::text(only, "key");
    // A missing or null operator reads as "eq", so a condition with just a key and a value still
    // gets a full line.
    const QString op = only.contains("op") && !only["op"].is_null() ? json::toText(only["op"])
                                                                    : QStringLiteral("eq");
    // This test and the next return before "value" is read, because these two operators compare
    // with nothing.
    if (op == QLatin1String("empty"))
        return T::pick(QStringLiteral("键") + key + QStringLiteral("为空"),
                       QStringLiteral("Key ") + key + QStringLiteral(" is empty"));
    if (op == QLatin1String("notempty"))
        return T::pick(QStringLiteral("键") + key + QStringLiteral("不为空"),
                       QStringLiteral("Key ") + key + QStringLiteral(" is not empty"));
    // Goes through conditionValueText so that the line shows the value in the same form the
    // comparison uses, for example true as "true".
    const QString value = only.contains("value") && !only["value"].is_null()
                              ? EventChecker::conditionValueText(only["value"])
                              : QString();
    return key + QLatin1Char(' ') + EventRecord::operatorLabel(op) + QLatin1Char(' ') + value;
}

} // namespace

QString EventChecker::getUnlockConditionText(const Record &event, const Record &bookEvents)
{
    // An event that is not a map has no condition to read, so null is passed on.
    const Record condition =
        event.is_object() ? json::valueOrNull(event, "unlockCondition") : Record();
    return getConditionText(condition, EventRecord::unlockType(event), bookEvents);
}

QString EventChecker::getCompleteConditionText(const Record &event, const Record &bookEvents)
{
    const bool typed =
        event.is_object() && event.contains("completeType") && !event["completeType"].is_null();
    const QString type = typed ? json::toText(event["completeType"]) : QString();
    // "none" must be caught here: getConditionText would answer it with the direct-trigger line,
    // which suits unlocking but not completion.
    if (!typed || type == QLatin1String("none"))
        return T::pick("手动完成，由用户标记", "Manual complete");
    return getConditionText(json::valueOrNull(event, "compeletCondition"), type, bookEvents);
}

QString EventChecker::getConditionText(const Record &condition, const QString &type,
                                       const Record &bookEvents)
{
    const QString text = json::toText(condition); // null gives the empty text
    if (type == QLatin1String("none"))
        return T::pick("无需条件，可直接触发", "No condition direct trigger");
    // Null becomes an empty list, so an absent condition gets the line for an empty list and not
    // the parse error; the status branch does the same.
    if (type == QLatin1String("events"))
        return eventsConditionText(condition.is_null() ? QStringLiteral("[]") : text, bookEvents);
    if (type == QLatin1String("status"))
        return statusConditionText(condition.is_null() ? QStringLiteral("[]") : text);
    if (type == QLatin1String("keywords")) {
        if (text.isEmpty())
            return T::pick("无关键词条件", "No keywords condition");
        return T::pick("关键词匹配: ", "Keywords match: ") + shownCondition(text);
    }
    if (type == QLatin1String("prompt")) {
        if (text.isEmpty())
            return T::pick("无提示词条件", "No prompt condition");
        return T::pick("提示词识别: ", "Prompt recognition: ") + shownCondition(text);
    }
    // Type names are compared exactly, so "Status" with a capital also ends here.
    return T::pick("未知条件", "Unknown condition");
}

} // namespace vanti
