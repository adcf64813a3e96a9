/*
 * Reads the fields of event records with fallbacks for absent or odd values, and holds the rules
 * for numbers, types and condition operators. eventNumber() lies under both the proposal of the
 * next number and the clash check, so a number it counts as 0 is 0 for them too. The saved-type
 * functions decide which types may be stored, and normalizeTypes() applies them to a whole record.
 * The one piece of changing shared state is the set of reported odd numbers, kept behind a mutex.
 */
#include "core/events/EventRecord.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"

#include <QMutex>
#include <QSet>
#include <cmath>

namespace vanti {

namespace {

// Events whose odd number was already reported: a chat reads its book at every turn, and one
// line per event is enough.
QMutex g_reportedLock;
// Entries stay for the life of the process. The key includes the value, so an event whose odd
// number changes to another odd one is reported again.
QSet<QString> g_reported;

void reportOddNumber(const Record &event, const Record &number)
{
    // The line break keeps id and number apart; without it, id "e1" with 2.5 and id "e" with 12.5
    // would give the same key.
    const QString what = EventRecord::text(event, "id") + QLatin1Char('\n') + json::dumpQ(number);
    {
        // The lock ends with this block, so other threads do not wait while the warning is
        // written.
        const QMutexLocker locker(&g_reportedLock);
        if (g_reported.contains(what))
            return;
        g_reported.insert(what);
    }
    qCWarning(lcStorage).noquote()
        << "The event" << EventRecord::text(event, "id")
        << "has a number that is not an integer:" << json::dumpQ(number) << "- it counts as 0";
}

bool isListType(const QString &type)
{
    // These two types keep a JSON array in their condition text, which is why unlockCondition()
    // falls back to "[]" for them.
    return type == QLatin1String("events") || type == QLatin1String("status");
}

} // namespace

const char *const EventRecord::kDefaultCompletionPromptZh =
    "同时满足以下两个条件 ① 历史对话已经覆盖了描述的主要剧情 ② 并且对话已推进至当前剧情的最后节点";
const char *const EventRecord::kDefaultCompletionPromptEn =
    "Both of the following conditions must be met: ① The historical conversation has covered the "
    "main plot of the description ② The conversation has progressed to the last node of the "
    "current plot";

namespace {

struct OperatorLabel
{
    const char *op;
    const char *zh;
    const char *en;
};

// The order counts: operatorCodes() lists the codes in this order, and the first row is the label
// for an unknown operator.
const OperatorLabel kOperators[] = {
    {"eq", "等于", "Equal to"},
    {"neq", "不等于", "Not equal to"},
    {"gt", "大于", "Greater than"},
    {"lt", "小于", "Less than"},
    {"gte", "大于等于", "Greater than or equal to"},
    {"lte", "小于等于", "Less than or equal to"},
    {"contains", "包含", "Contains"},
    {"notcontains", "不包含", "Not contains"},
    {"empty", "为空", "Empty"},
    {"notempty", "不为空", "Not empty"},
};

} // namespace

const QStringList &EventRecord::operatorCodes()
{
    // Built once, at the first call, and then shared by reference.
    static const QStringList codes = [] {
        QStringList all;
        for (const OperatorLabel &label : kOperators)
            all << QLatin1String(label.op);
        return all;
    }();
    return codes;
}

QString EventRecord::operatorLabel(const QString &op)
{
    for (const OperatorLabel &label : kOperators) {
        if (op == QLatin1String(label.op))
            return T::pick(label.zh, label.en);
    }
    // An unknown operator shows the "eq" label, the operator that EventEditState::newCondition()
    // starts with.
    return T::pick(kOperators[0].zh, kOperators[0].en);
}

QString EventRecord::text(const Record &event, const char *key)
{
    if (!event.is_object())
        return {};
    const auto it = event.find(key);
    return it == event.end() ? QString() : json::toText(*it);
}

QString EventRecord::notAnEventBookText()
{
    return T::pick("此文件不是有效的事件书", "The file is not a valid event book");
}

// Stricter than text(): an id stored as the number 5 reads as empty here, and the edit dialog then
// treats the event as having no id.
QString EventRecord::textId(const Record &event)
{
    return event.is_object() && event.contains("id") && event["id"].is_string()
               ? toQ(event["id"].get_ref<const std::string &>())
               : QString();
}

QString EventRecord::unlockType(const Record &event)
{
    if (!event.is_object() || !event.contains("unlockType") || event["unlockType"].is_null())
        return QStringLiteral("none");
    return json::toText(event["unlockType"]);
}

QString EventRecord::unlockCondition(const Record &event)
{
    if (!event.is_object() || !event.contains("unlockCondition") ||
        event["unlockCondition"].is_null())
        return isListType(unlockType(event)) ? QStringLiteral("[]") : QString();
    return json::toText(event["unlockCondition"]);
}

QString EventRecord::completeType(const Record &event)
{
    // Unlike the unlock type, which falls back to "none", a missing completion type reads as
    // "prompt", the value applyCompletionDefaults() writes.
    if (!event.is_object() || !event.contains("completeType") || event["completeType"].is_null())
        return QStringLiteral("prompt");
    return json::toText(event["completeType"]);
}

qint64 EventRecord::eventNumber(const Record &event)
{
    if (!event.is_object())
        return 0;
    const auto it = event.find("number");
    if (it == event.end() || it->is_null())
        return 0;
    if (it->is_number_integer()) {
        // is_number_integer() is also true for unsigned values, and reading 2^63 as qint64 would
        // turn it negative.
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(INT64_MAX)) {
            reportOddNumber(event, *it);
            return 0;
        }
        return it->get<qint64>();
    }
    if (it->is_number_float()) {
        // A whole float is accepted, so 3.0 gives 3, while 3.5 falls through to the report and
        // counts as 0.
        const double value = it->get<double>();
        // 2^63 is the first double past the range; -2^63 itself fits.
        if (std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
            value < 9223372036854775808.0)
            return qint64(value);
    }
    // Texts such as "7" end up here too; an absent or null number returned 0 above without a
    // report.
    reportOddNumber(event, *it);
    return 0;
}

std::optional<qint64> EventRecord::parseNumberText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // One leading sign is allowed, but not alone: "+7" gives 7, while "-" and "1.5" give nothing.
    const qsizetype digitsFrom = trimmed.startsWith(u'+') || trimmed.startsWith(u'-') ? 1 : 0;
    if (digitsFrom == trimmed.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < trimmed.size(); ++i) {
        if (trimmed.at(i) < u'0' || trimmed.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    // Only digits are left by now, so this catches values out of range, such as
    // 9223372036854775808.
    if (!ok)
        return std::nullopt;
    return value;
}

qint64 EventRecord::_getNextEventNumber(const Record &events)
{
    // Starting at 0 makes the first proposal 10 for an empty list or one with negative numbers
    // only.
    qint64 highest = 0;
    if (events.is_array()) {
        for (const Record &event : events)
            highest = std::max(highest, eventNumber(event));
    }
    // A sum past the range would wrap: the highest ten stays the proposal then.
    const qint64 tens = highest / 10;
    // The next multiple of ten above the highest: 25 gives 30, and 30 gives 40.
    return tens >= INT64_MAX / 10 ? tens * 10 : (tens + 1) * 10;
}

const Record *EventRecord::_checkNumberExists(const Record &events, qint64 number,
                                              const std::optional<QString> &editedId)
{
    if (!events.is_array())
        return nullptr;
    // The answer points into the given array, which the caller must keep alive while using it.
    // Events without a usable number count as 0 and so clash with a new number 0.
    for (const Record &event : events) {
        if (eventNumber(event) != number)
            continue;
        // The search goes on past the edited event, so another event later in the list with the
        // same number is still found.
        const bool sameEvent = editedId && event.is_object() && event.contains("id") &&
                               event["id"].is_string() && text(event, "id") == *editedId;
        if (!sameEvent)
            return &event;
    }
    return nullptr;
}

QString EventRecord::savedUnlockType(const QString &type)
{
    for (const char *known : {"none", "events", "status", "keywords"}) {
        if (type == QLatin1String(known))
            return type;
    }
    return QStringLiteral("none");
}

QString EventRecord::savedCompleteType(const QString &type)
{
    // "events" is absent here, so a completion type of that name is stored as "none", though it is
    // a valid unlock type.
    for (const char *known : {"none", "status", "prompt"}) {
        if (type == QLatin1String(known))
            return type;
    }
    return QStringLiteral("none");
}

void EventRecord::normalizeTypes(Record &event)
{
    if (!event.is_object())
        return;
    const QString unlock = unlockType(event);
    // A missing unlock type reads as "none" and is written out; an unknown one becomes "none" and
    // loses its condition, which no stored type could interpret.
    if (savedUnlockType(unlock) != unlock || unlock == QLatin1String("none")) {
        event["unlockType"] = "none";
        event["unlockCondition"] = "";
    }
    // A missing completion type reads as "prompt", passes the test and stays missing, which leaves
    // it for applyCompletionDefaults() to fill.
    const QString complete = completeType(event);
    if (savedCompleteType(complete) != complete || complete == QLatin1String("none")) {
        event["completeType"] = "none";
        event["compeletCondition"] = "";
    }
}

QString EventRecord::defaultCompletionPrompt()
{
    return T::pick(kDefaultCompletionPromptZh, kDefaultCompletionPromptEn);
}

bool EventRecord::applyCompletionDefaults(Record &event)
{
    // The key being present is enough to leave the event alone, even when its value is null. The
    // answer tells whether the record was changed.
    if (!event.is_object() || event.contains("completeType"))
        return false;
    event["completeType"] = "prompt";
    const auto condition = event.find("compeletCondition");
    // A condition that already has text is kept, so only the type is added to such an event.
    if (condition == event.end() ||
        (condition->is_string() && condition->get_ref<const std::string &>().empty()))
        event["compeletCondition"] = toStd(defaultCompletionPrompt());
    return true;
}

} // namespace vanti
