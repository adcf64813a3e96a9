/*
 * Decides which events of the followed book unlock, which one becomes active, and whether a
 * completion condition is met. The unlock and activation passes share one gate, work on a copy of
 * the chat record and return that copy together with the ids concerned. Activation reads the
 * unlock flags kept in the record, so it has to be given the record returned by the unlock pass to
 * see fresh unlocks. Status conditions run against a table of named values built from the
 * messages, live pages and notebook, while prompt conditions are put to the AI service and
 * awaited.
 */
#include "core/events/EventChecker.h"

#include "core/ai/AIService.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/ai/templates/CustomPrompts.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/events/EventBookLibrary.h"
#include "core/events/EventData.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "core/platform/NumberText.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"

#include <QMap>
#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vanti {

namespace {

// The followed book and the progress map of a record whose event data passes the gate.
struct Gate
{
    // Points into the caller's list of books, which must outlive the gate.
    const Record *book = nullptr; // the first book with the id
    std::string bookId;
};

// Absent or null event data means there is nothing to do and gives null; a value of another type
// is an error and throws.
const Record *eventDataOf(const Record &record)
{
    if (!record.is_object())
        return nullptr;
    const auto it = record.find("eventData");
    if (it == record.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw VantiError(QStringLiteral("eventData is not a map"));
    return &*it;
}

// Passes only when the event data is enabled, a book is selected, that book is in the list and it
// has at least one event. The passes rely on this and read the book's "events" without testing it
// again.
std::optional<Gate> gateOf(const Record &record, const QList<Record> &books)
{
    const Record *data = eventDataOf(record);
    const std::optional<QString> followed = data ? EventChecker::followedBookId(*data) : std::nullopt;
    if (!followed)
        return std::nullopt;
    const Record *book = EventBookLibrary::bookIn(books, *followed);
    if (!book)
        return std::nullopt;
    const auto events = book->find("events");
    if (events == book->end() || !events->is_array() || events->empty())
        return std::nullopt;
    return Gate{book, toStd(*followed)};
}

// Throws instead of skipping the event: a single event whose id is a number, say, ends the whole
// pass.
QString eventIdOf(const Record &event)
{
    if (!event.is_object() || !event.contains("id") || !event["id"].is_string())
        throw VantiError(QStringLiteral("an event has no text id"));
    return toQ(event["id"].get_ref<const std::string &>());
}

// A copy of the book's progress map, or an empty map.
Record progressOf(const Record &record, const std::string &bookId)
{
    const Record *progress = EventData::progressOf(record["eventData"], toQ(bookId));
    return progress ? *progress : Record::object();
}

void writeProgress(Record &record, const std::string &bookId, Record progress)
{
    EventData::writeProgress(record["eventData"], toQ(bookId), std::move(progress));
}

// A side of a numeric comparison: an integer (decimal or 0x), else a decimal number.
using Number = std::variant<qint64, double>;

// Reads " 42 " as the integer 42, "-0x10" as the integer -16 and "1.5" as a decimal number. Blank
// text and text that is no number give nothing. Integers are kept apart from decimals so that
// large ones can be compared exactly.
std::optional<Number> parseNumber(QStringView raw)
{
    const QStringView text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    QStringView digits = text;
    bool negative = false;
    // The sign is taken off by hand so that the "0x" prefix can be recognised behind it.
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.startsWith(u'-');
        digits = digits.mid(1);
    }
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView hex = digits.mid(2);
        // A second sign after the prefix, as in "0x-5", is refused here, because toLongLong would
        // accept it.
        if (!hex.startsWith(u'+') && !hex.startsWith(u'-')) {
            const qint64 value = hex.toLongLong(&ok, 16);
            if (ok)
                return Number(negative ? -value : value);
        }
    } else if (!digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
                   return c.unicode() >= u'0' && c.unicode() <= u'9';
               })) {
        // Converts the text with its sign, not the bare digits: the lowest qint64,
        // -9223372036854775808, has no positive counterpart and would otherwise overflow.
        const qint64 value = text.toLongLong(&ok, 10);
        if (ok)
            return Number(value);
    }
    // Decimals and exponents arrive here, and so do whole numbers too large for qint64:
    // 99999999999999999999 becomes an approximate double instead of being rejected.
    const double value = text.toDouble(&ok);
    if (ok)
        return Number(value);
    return std::nullopt;
}

double asDouble(const Number &n)
{
    return std::holds_alternative<qint64>(n) ? double(std::get<qint64>(n)) : std::get<double>(n);
}

// -1, 0, 1, or nullopt when unordered (NaN).
std::optional<int> compareNumbers(const Number &a, const Number &b)
{
    // Two integers are compared without going through double, which cannot tell 9007199254740992
    // from 9007199254740993. A mixed pair is compared as doubles.
    if (std::holds_alternative<qint64>(a) && std::holds_alternative<qint64>(b)) {
        const qint64 x = std::get<qint64>(a);
        const qint64 y = std::get<qint64>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = asDouble(a);
    const double y = asDouble(b);
    if (x < y)
        return -1;
    if (x > y)
        return 1;
    if (x == y)
        return 0;
    return std::nullopt;
}

QString speakerName(const Record &record, const char *map, const QString &fallback)
{
    if (!record.is_object())
        return fallback;
    const auto it = record.find(map);
    // A missing or null name gives the fallback; an empty name is used as it is.
    if (it == record.end() || !it->is_object() || !it->contains("name") || (*it)["name"].is_null())
        return fallback;
    return json::toText((*it)["name"]);
}

// A status value as conditions compare it: the second part of a value holding "|", trimmed
// ("HP|80|100" is 80), and its number, read when a numeric operator first asks.
struct CurrentValue
{
    QString text;
    // The outer optional says whether parsing has been tried, the inner one whether the text is a
    // number, so a text that is not a number is parsed only once. Mutable because the table is
    // handed out as const; there is no lock, so a table must not be shared between threads.
    mutable std::optional<std::optional<Number>> number;

    const std::optional<Number> &asNumber() const
    {
        if (!number)
            number = parseNumber(text);
        return *number;
    }
};

// The status values by name, for the many look-ups of a pass.
using ValueTable = std::unordered_map<std::string, CurrentValue>;

ValueTable valueTable(const Record &values)
{
    ValueTable table;
    if (!values.is_object())
        return table;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // A null value is left out, so conditions treat it like a name that does not exist.
        if (it->is_null())
            continue;
        QString text = json::toText(*it);
        // Only the cut-out part is trimmed; a value without "|" keeps its surrounding blanks,
        // which matter to "eq".
        if (text.contains(u'|'))
            text = text.section(u'|', 1, 1).trimmed();
        table[it.key()] = CurrentValue{std::move(text), std::nullopt};
    }
    return table;
}

// A text member of a condition as it is stored, other values in their text form; `fallback`
// when absent or null.
std::string conditionMember(const Record &condition, const char *key, const char *fallback)
{
    const auto it = condition.find(key);
    if (it == condition.end() || it->is_null())
        return fallback;
    return it->is_string() ? it->get<std::string>() : toStd(json::toText(*it));
}

// One status condition against the values: true or false, or nothing when a numeric operator
// meets a side that is not a number.
std::optional<bool> conditionOutcome(const Record &condition, const ValueTable &values)
{
    const std::string op = conditionMember(condition, "op", "eq");
    const auto found = values.find(conditionMember(condition, "key", ""));
    // A name without a value satisfies "empty" and nothing else: "neq" and "notcontains" fail as
    // well, although the value is indeed not equal.
    if (found == values.end())
        return op == "empty";
    const CurrentValue &current = found->second;
    if (op == "empty")
        return current.text.isEmpty();
    if (op == "notempty")
        return !current.text.isEmpty();

    // A null target becomes the text "null" and is compared as such.
    const QString target = EventChecker::conditionValueText(json::valueOrNull(condition, "value"));
    if (op == "eq")
        return current.text == target;
    if (op == "neq")
        return current.text != target;
    if (op == "contains")
        return current.text.contains(target);
    if (op == "notcontains")
        return !current.text.contains(target);
    const bool gt = op == "gt";
    const bool lt = op == "lt";
    const bool gte = op == "gte";
    const bool lte = op == "lte";
    // An unknown operator is plainly false. It is sorted out before any number is parsed, so it
    // does not give the undecided answer meant for sides that are not numbers.
    if (!gt && !lt && !gte && !lte)
        return false;
    // With a current value of "80", "gte" and a target of "75.5", an integer meets a decimal, both
    // are compared as doubles, the order is 1 and the condition holds. With "full" instead of "80"
    // the outcome is nothing.
    const std::optional<Number> &a = current.asNumber();
    const std::optional<Number> b = parseNumber(target);
    if (!a || !b)
        return std::nullopt;
    // NaN is a number without an order, so it gives false and not the undecided answer.
    const std::optional<int> order = compareNumbers(*a, *b);
    if (!order)
        return false;
    return gt ? *order > 0 : lt ? *order < 0 : gte ? *order >= 0 : *order <= 0;
}
// The parsed form of a condition text. The passes before each user turn read the same book's
// conditions again and again, and parsing them was most of a pass's time: parsed texts are kept,
// a bounded number of them, for every thread.
std::shared_ptr<const std::optional<Record>> parsedConditionText(const std::string &text)
{
    constexpr std::size_t kMostKept = 4096;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const std::optional<Record>>> kept;
    {
        // The lock covers only the look-up, so parsing does not hold up other threads. Two threads
        // may then parse the same text at once; emplace keeps the first result and both are equal.
        const std::lock_guard lock(mutex);
        if (const auto found = kept.find(text); found != kept.end())
            return found->second;
    }
    // A text that is not JSON is kept too, as an empty optional, so a broken condition is not
    // parsed again in each pass.
    auto parsed = std::make_shared<const std::optional<Record>>(json::tryParse(text));
    const std::lock_guard lock(mutex);
    // A full store is emptied completely, with no record of what was used last. Lists still in use
    // survive, since their holders share ownership.
    if (kept.size() >= kMostKept)
        kept.clear();
    kept.emplace(text, parsed);
    return parsed;
}

// An event's unlock condition that must be a JSON list; nothing (and a diagnostic line)
// otherwise. Read from the stored text as it is (absent = "[]"). The list is shared: read it,
// never change it.
std::shared_ptr<const std::optional<Record>>
unlockConditionList(const Record &event, const QString &eventId, const char *failure)
{
    const auto stored = event.find("unlockCondition");
    std::shared_ptr<const std::optional<Record>> list = parsedConditionText(
        stored != event.end() && stored->is_string() ? stored->get_ref<const std::string &>()
                                                     : toStd(EventRecord::unlockCondition(event)));
    // A returned pointer is proof that the text parsed and is a list, which is why callers may
    // dereference both levels after testing only the pointer.
    if (*list && (*list)->is_array())
        return list;
    qCInfo(lcAi).noquote() << QString::fromUtf8(failure) + eventId + QStringLiteral(": ") +
                                  (*list ? QStringLiteral("not a list")
                                         : QStringLiteral("not JSON"));
    return nullptr;
}

// The event states of a progress map by id, for the look-ups of a pass (the map keeps its
// keys in a list). Valid while the map is not changed.
class StateIndex
{
public:
    explicit StateIndex(const Record &progress)
    {
        m_states.reserve(progress.size());
        for (auto it = progress.begin(); it != progress.end(); ++it)
            m_states.emplace(it.key(), &*it);
    }
    // An id without a state counts as having the flag unset.
    bool flag(const QString &id, const char *flag) const
    {
        const auto found = m_states.find(toStd(id));
        return found != m_states.end() && EventData::isTrue(*found->second, flag);
    }
    // Tells a missing state from one that exists with its flags unset; the unlock pass stores the
    // two differently.
    bool has(const std::string &id) const { return m_states.count(id) != 0; }

private:
    std::unordered_map<std::string, const Record *> m_states;
};

// The unlock rule of one event by its type. `values` is the status value table, built on first
// use (it is the same for every event of a pass).
bool unlockHolds(const Record &event, const QString &id, const StateIndex &progress,
                 const QList<Record> &messages, const std::function<const ValueTable &()> &values)
{
    const QString type = EventRecord::unlockType(event);
    if (type == QLatin1String("none"))
        return true;
    if (type == QLatin1String("events")) {
        const auto ids = unlockConditionList(event, id, "解析事件解锁条件失败: ");
        if (!ids)
            return false;
        // The listed events must be complete, being unlocked is not enough. An empty list, which
        // an absent condition also stands for, holds at once.
        for (const Record &other : **ids) {
            if (!progress.flag(json::toText(other), "is_complete"))
                return false;
        }
        return true;
    }
    if (type == QLatin1String("status")) {
        // Without a single status value the rule fails before the conditions are read, so even an
        // empty list or an "empty" condition does not unlock the event then.
        if (values().empty())
            return false;
        const auto conditions = unlockConditionList(event, id, "解析状态条件失败: ");
        if (!conditions)
            return false;
        for (const Record &condition : **conditions) {
            // An entry that is not a map makes the whole rule fail here, whereas
            // statusCompletionCheck skips such an entry.
            if (!condition.is_object()) {
                qCInfo(lcAi).noquote() << QStringLiteral("解析状态条件失败: ") + id
                                              + QStringLiteral(": an entry is not a map");
                return false;
            }
            // The conditions are joined by "and"; an undecided numeric comparison counts as not
            // met.
            if (!conditionOutcome(condition, values()).value_or(false))
                return false;
        }
        return true;
    }
    if (type == QLatin1String("keywords")) {
        if (messages.isEmpty())
            return false;
        // Only the last message is searched, with case respected. The empty keyword is excluded
        // because each text contains the empty text, which would unlock the event at the first
        // message.
        const QString keyword = EventRecord::unlockCondition(event);
        return !keyword.isEmpty() && EventRecord::text(messages.last(), "content").contains(keyword);
    }
    // An event of an unknown type stays locked.
    return false;
}

} // namespace

// Runs in two steps: first each event is judged against the progress as it was before the pass,
// then the flags of those found are written. The result holds the record and the newly unlocked
// ids in book order; with nothing unlocked, the record comes back as it was given.
Record EventChecker::autoUnlockEventsSync(const Record &chatRecord, const QList<Record> &eventBooks,
                                          const Record &livePageData,
                                          const QList<Record> &messages,
                                          const QList<Record> &notebookEntries)
{
    Record record = chatRecord;
    Record unlocked = Record::array();
    const std::optional<Gate> gate = gateOf(record, eventBooks);
    if (!gate)
        return Record{{"record", std::move(record)}, {"unlocked", std::move(unlocked)}};

    // Filled when the first locked "status" event asks for it, so a book without such events does
    // not pay for extracting the values from the messages.
    std::optional<ValueTable> values;
    const std::function<const ValueTable &()> statusValuesOnce = [&]() -> const ValueTable & {
        if (!values)
            values = valueTable(statusValues(messages, livePageData, notebookEntries));
        return *values;
    };
    Record progress = progressOf(record, gate->bookId);
    QMap<QString, int> byType;
    {
        // The index holds pointers into `progress`, so it is confined to this block, in which
        // nothing is written.
        const StateIndex states(progress);
        QSet<QString> unlockedNow; // a book may list an id twice
        for (const Record &event : (*gate->book)["events"]) {
            const QString id = eventIdOf(event);
            // Counted before the events already unlocked are skipped, so the log line covers the
            // whole book.
            ++byType[EventRecord::unlockType(event)];
            if (states.flag(id, "is_unlocked") || unlockedNow.contains(id))
                continue;
            if (!unlockHolds(event, id, states, messages, statusValuesOnce))
                continue;
            unlockedNow.insert(id);
            unlocked.push_back(toStd(id));
        }
    }
    if (!unlocked.empty()) {
        // Existing states are changed in place, which leaves the index valid. Ids without a state
        // are set aside, because adding them would move the entries the index points to. With a
        // stored and b not, a gets its flag in this loop and b is appended after it.
        const StateIndex states(progress);
        std::vector<std::string> fresh;
        for (const Record &id : unlocked) {
            const std::string &key = id.get_ref<const std::string &>();
            if (!states.has(key)) {
                fresh.push_back(key);
                continue;
            }
            Record &state = progress[key];
            // A stored state of another type is replaced by an empty map, so that the flag can be
            // set.
            if (!state.is_object())
                state = Record::object();
            state["is_unlocked"] = true;
        }
        // From here on the map grows and `states` must not be read any more.
        Record::object_t &entries = progress.get_ref<Record::object_t &>();
        for (std::string &key : fresh)
            entries.emplace(std::move(key), Record{{"is_unlocked", true}});
        writeProgress(record, gate->bookId, std::move(progress));
    }
    QStringList counts;
    for (auto it = byType.cbegin(); it != byType.cend(); ++it)
        counts << it.key() + QLatin1Char('=') + QString::number(it.value());
    qCDebug(lcAi).noquote() << "event unlock pass:" << counts.join(QLatin1Char(' ')) << "-"
                            << unlocked.size() << "unlocked";
    return Record{{"record", std::move(record)}, {"unlocked", std::move(unlocked)}};
}

// Leaves a single active event as it is and otherwise chooses one. The choice reads the stored
// "is_unlocked" flags and does not evaluate unlock rules itself. "activated" names the event
// active afterwards, even if it was so before, or is null if there is none to choose.
Record EventChecker::autoActivateEventSync(const Record &chatRecord, const QList<Record> &eventBooks)
{
    Record record = chatRecord;
    const std::optional<Gate> gate = gateOf(record, eventBooks);
    if (!gate)
        return Record{{"record", std::move(record)}, {"activated", nullptr}};

    Record progress = progressOf(record, gate->bookId);
    QStringList active;
    for (auto it = progress.begin(); it != progress.end(); ++it) {
        if (EventData::isTrue(*it, "is_active"))
            active << toQ(it.key());
    }
    // Exactly one active event is kept, whatever its number or other flags. None or several lead
    // to a new choice below.
    if (active.size() == 1)
        return Record{{"record", std::move(record)}, {"activated", toStd(active.first())}};

    // The lowest number among the unlocked, incomplete events; the first in book order among
    // equals.
    const Record *first = nullptr;
    qint64 lowest = 0;
    {
        const StateIndex states(progress);
        for (const Record &event : (*gate->book)["events"]) {
            const QString id = eventIdOf(event);
            if (!states.flag(id, "is_unlocked") || states.flag(id, "is_complete"))
                continue;
            const qint64 number = EventRecord::eventNumber(event);
            // The strict comparison keeps the earlier event on a tie: with numbers 5, 2, 2 the
            // second event is chosen and the third does not displace it.
            if (!first || number < lowest) {
                first = &event;
                lowest = number;
            }
        }
    }
    if (!first)
        return Record{{"record", std::move(record)}, {"activated", nullptr}};
    const QString chosen = eventIdOf(*first);
    // Sets the flag on the chosen event and clears it on the others in one go, so that several
    // active events are reduced to one.
    for (auto it = progress.begin(); it != progress.end(); ++it) {
        if (it->is_object())
            (*it)["is_active"] = toQ(it.key()) == chosen;
    }
    Record &state = progress[toStd(chosen)];
    if (!state.is_object())
        state = Record::object();
    state["is_unlocked"] = true;
    state["is_active"] = true;
    writeProgress(record, gate->bookId, std::move(progress));
    qCDebug(lcStorage).noquote() << "event activated:" << chosen << "number" << lowest;
    return Record{{"record", std::move(record)}, {"activated", toStd(chosen)}};
}

std::optional<QString> EventChecker::followedBookId(const Record &eventData)
{
    // The switch is tested first: a selected book is ignored as long as "enabled" is not true.
    if (!EventData::isTrue(eventData, "enabled"))
        return std::nullopt;
    return EventData::selectedBookId(eventData);
}

QString EventChecker::summaryModelOf(const Record &apiConfig)
{
    // An empty text counts as not set, so an empty "summaryModel" falls through to "chatModel" and
    // then to the fixed name.
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = EventRecord::text(apiConfig, key);
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("gpt-4o-mini");
}

// Puts the condition and the recent chat into one prompt and reads a JSON verdict from the reply.
// False stands both for "not complete" and for "could not be decided"; only the log tells them
// apart. The parameters are taken by value because the coroutine is suspended during the request
// and must not depend on the caller's objects.
QCoro::Task<bool> EventChecker::checkPromptTypeEventCompletion(Record chatRecord, QString condition,
                                                              Record event, QList<Record> messages,
                                                              std::shared_ptr<AIService> service)
{
    if (messages.isEmpty() || !service)
        co_return false;
    if (!chatRecord.is_object() || !chatRecord.contains("api") || !chatRecord["api"].is_object())
        co_return false;
    try {
        const QString roleName = speakerName(chatRecord, "role", QStringLiteral("助手"));
        const QString userName = speakerName(chatRecord, "mask", QStringLiteral("用户"));
        // The placeholders are filled in before the condition enters the prompt, with the same
        // names that label the history lines, so the model can match them.
        condition.replace(QLatin1String("{{char}}"), roleName);
        condition.replace(QLatin1String("{{user}}"), userName);

        QStringList history;
        // Takes at most the last ten messages: of 14 it starts at index 4, of 3 the max keeps the
        // start at 0 instead of -7.
        for (qsizetype i = std::max<qsizetype>(0, messages.size() - 10); i < messages.size(); ++i) {
            const Record &message = messages.at(i);
            // Each role other than "user" is labelled with the character's name, system messages
            // included.
            const bool user = EventRecord::text(message, "role") == QLatin1String("user");
            history << (user ? userName : roleName) + QStringLiteral(": ")
                           + EventRecord::text(message, "content");
        }
        const QString title = event.is_object() && event.contains("title") && !event["title"].is_null()
                                  ? json::toText(event["title"])
                                  : T::pick("未命名事件", "Unknown event");
        // The user's own template, when the prompt settings stored one.
        const Record overrides = CustomPrompts::load().value_or(Record::object());
        const QString prompt = PromptTemplates::evalWithTime(
            CustomPrompts::expanded(overrides, QStringLiteral("eventCompletePrompt")),
            {{QStringLiteral("event_title"), title},
             {QStringLiteral("event_desp"), EventRecord::text(event, "desp")},
             {QStringLiteral("complete_condition"), condition},
             {QStringLiteral("chat_history"), history.join(QStringLiteral("\n\n"))}});

        AIChatRequest request;
        request.model = summaryModelOf(chatRecord["api"]);
        // The request consists of this one message; the chat history is part of its text and not
        // sent as separate messages.
        request.messages.append(AIMessage{AIMessageRole::system, prompt, std::nullopt});
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        qCDebug(lcAi).noquote() << "event completion verdict:" << logExcerpt(response.content);

        // Models often wrap JSON in a Markdown code block, hence the clean-up before parsing.
        const std::optional<Record> verdict =
            json::tryParse(MarkdownUtils::cleanCodeBlocks(response.content));
        if (!verdict) {
            qCInfo(lcAi).noquote() << QStringLiteral("解析AI响应JSON失败: ") + logExcerpt(response.content);
            co_return false;
        }
        if (!verdict->is_object() || !verdict->contains("completion_status"))
            co_return false;
        const Record &status = (*verdict)["completion_status"];
        // Only the JSON value true counts; the text "true" or the number 1 leaves the event
        // incomplete.
        const bool completed = status.is_boolean() && status.get<bool>();
        const auto reason = verdict->find("reasoning");
        // A reason that is neither text nor null voids the verdict, even if the status was true. A
        // missing reason is accepted.
        if (reason != verdict->end() && !reason->is_string() && !reason->is_null()) {
            qCInfo(lcAi).noquote() << QStringLiteral("解析AI响应JSON失败: reasoning is not text");
            co_return false;
        }
        const QString reasoning = EventRecord::text(*verdict, "reasoning");
        const QString flag = completed ? QStringLiteral("true") : QStringLiteral("false");
        ThinkingLog::log(T::pick(QStringLiteral("事件") + title + QStringLiteral("完成状态: ") + flag
                                     + QStringLiteral(", 原因: ") + reasoning,
                                 QStringLiteral("Event ") + title + QStringLiteral(" completed status: ")
                                     + flag + QStringLiteral(", reasoning: ") + reasoning));
        co_return completed;
    } catch (const std::exception &e) {
        // Exceptions from building the prompt or from the awaited request end here, so a failed
        // request leaves the event incomplete and does not reach the caller.
        qCInfo(lcAi).noquote() << QStringLiteral("检测事件完成状态失败: ") + describeError(e);
    }
    co_return false;
}

QString EventChecker::conditionValueText(const Record &value)
{
    if (value.is_null())
        return QStringLiteral("null");
    if (value.is_number_float())
        return shortestDoubleText(value.get<double>());
    return json::toText(value);
}

// Later sources overwrite earlier ones under the same name. The prefixes keep them apart: field
// "gold" of live page "shop" with the value 12 becomes "livepage.shop.gold" with the text "12".
Record EventChecker::statusValues(const QList<Record> &messages, const Record &livePageData,
                                  const QList<Record> &notebookEntries)
{
    Record values = StatusBarExtractor::extractFromMessages(messages);
    if (!values.is_object())
        values = Record::object();
    if (livePageData.is_object()) {
        for (auto page = livePageData.begin(); page != livePageData.end(); ++page) {
            if (!page->is_object())
                continue;
            // Values are stored as text, so a null field becomes "null" and, unlike a null status
            // value, is not dropped when the table is built.
            for (auto field = page->begin(); field != page->end(); ++field)
                values["livepage." + page.key() + "." + field.key()] =
                    toStd(conditionValueText(*field));
        }
    }
    for (const Record &entry : notebookEntries) {
        // Entries whose key or value is not text are skipped; if a key occurs twice, the later
        // entry wins.
        if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string()
            || !entry.contains("value") || !entry["value"].is_string())
            continue;
        values["notebook." + entry["key"].get<std::string>()] = entry["value"];
    }
    return values;
}

bool EventChecker::statusConditionHolds(const Record &condition, const Record &values)
{
    // Builds the table anew for a single condition; for a list, statusCompletionCheck builds it
    // once.
    return conditionOutcome(condition, valueTable(values)).value_or(false);
}

// Has three answers: true when the conditions hold, false when one fails, and nothing when the
// text is not a JSON list or a numeric comparison lacks a number. An empty list is true.
std::optional<bool> EventChecker::statusCompletionCheck(const QString &conditionText,
                                                        const Record &values)
{
    const std::optional<Record> list = json::tryParse(conditionText);
    if (!list || !list->is_array()) {
        qCInfo(lcAi).noquote() << QStringLiteral("解析status完成条件失败: ")
                                      + (list ? QStringLiteral("not a list") : QStringLiteral("not JSON"));
        return std::nullopt;
    }
    const ValueTable table = valueTable(values);
    for (const Record &condition : *list) {
        if (!condition.is_object())
            continue;
        // The first condition that fails or cannot be decided ends the check, so order matters: a
        // failed condition before an undecidable one gives false, the reverse gives nothing.
        const std::optional<bool> holds = conditionOutcome(condition, table);
        if (!holds) {
            qCInfo(lcAi).noquote() << QStringLiteral("解析status完成条件失败: ")
                                          + QStringLiteral("not a number: ") + json::dumpQ(condition);
            return std::nullopt;
        }
        if (!*holds)
            return false;
    }
    return true;
}

bool EventChecker::statusConditionsHold(const QString &conditionText, const Record &values)
{
    // For callers that need no distinction: a condition that cannot be decided counts as not met.
    return statusCompletionCheck(conditionText, values).value_or(false);
}

} // namespace vanti
