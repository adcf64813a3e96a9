#include "core/events/EventChecker.h"

#include "core/ai/AIService.h"
#include "core/ai/filters/MarkdownUtils.h"
#include "core/ai/templates/PromptTemplates.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace vanti {

namespace {

// The followed book and the progress map of a record whose event data passes the gate.
struct Gate
{
    const Record *book = nullptr; // the first book with the id
    std::string bookId;
};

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

std::optional<Gate> gateOf(const Record &record, const QList<Record> &books)
{
    const Record *data = eventDataOf(record);
    const std::optional<QString> followed = data ? EventChecker::followedBookId(*data) : std::nullopt;
    if (!followed)
        return std::nullopt;
    const QString &id = *followed;
    for (const Record &book : books) {
        if (!book.is_object() || !book.contains("id") || json::toText(book["id"]) != id)
            continue;
        const auto events = book.find("events");
        if (events == book.end() || !events->is_array() || events->empty())
            return std::nullopt;
        return Gate{&book, toStd(id)};
    }
    return std::nullopt;
}

QString eventIdOf(const Record &event)
{
    if (!event.is_object() || !event.contains("id") || !event["id"].is_string())
        throw VantiError(QStringLiteral("an event has no text id"));
    return toQ(event["id"].get_ref<const std::string &>());
}

// A copy of the book's progress map, or an empty map.
Record progressOf(const Record &record, const std::string &bookId)
{
    const Record &data = record["eventData"];
    const auto books = data.find("eventBooks");
    if (books == data.end() || !books->is_object())
        return Record::object();
    const auto entry = books->find(bookId);
    if (entry == books->end() || !entry->is_object())
        return Record::object();
    const auto events = entry->find("events");
    return events != entry->end() && events->is_object() ? *events : Record::object();
}

void writeProgress(Record &record, const std::string &bookId, Record progress)
{
    Record &data = record["eventData"];
    if (!data.contains("eventBooks") || !data["eventBooks"].is_object())
        data["eventBooks"] = Record::object();
    Record &entry = data["eventBooks"][bookId];
    if (!entry.is_object())
        entry = Record{{"events", Record::object()}};
    entry["events"] = std::move(progress);
}

bool flagOf(const Record &progress, const QString &id, const char *flag)
{
    const auto state = progress.find(toStd(id));
    if (state == progress.end() || !state->is_object())
        return false;
    const auto value = state->find(flag);
    return value != state->end() && value->is_boolean() && value->get<bool>();
}

qint64 numberOf(const Record &event)
{
    const auto it = event.find("number");
    if (it == event.end() || it->is_null())
        return 0;
    if (!it->is_number_integer())
        throw VantiError(QStringLiteral("an event number is not an integer"));
    return it->get<qint64>();
}

// A side of a numeric comparison: an integer (decimal or 0x), else a decimal number.
using Number = std::variant<qint64, double>;

std::optional<Number> parseNumber(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    QString digits = text;
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.startsWith(u'-');
        digits = digits.mid(1);
    }
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const qint64 value = digits.mid(2).toLongLong(&ok, 16);
        if (ok && !digits.mid(2).startsWith(u'+') && !digits.mid(2).startsWith(u'-'))
            return Number(negative ? -value : value);
    } else if (!digits.isEmpty() && std::all_of(digits.cbegin(), digits.cend(),
                                                [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
        const qint64 value = text.toLongLong(&ok, 10);
        if (ok)
            return Number(value);
    }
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
    if (it == record.end() || !it->is_object() || !it->contains("name") || (*it)["name"].is_null())
        return fallback;
    return json::toText((*it)["name"]);
}

QString textOf(const Record &record, const char *key)
{
    if (!record.is_object() || !record.contains(key) || record[key].is_null())
        return QString();
    return json::toText(record[key]);
}

} // namespace

Record EventChecker::autoUnlockEventsSync(const Record &chatRecord, const QList<Record> &eventBooks,
                                          const Record &livePageData,
                                          const QList<Record> &messages,
                                          const QList<Record> &notebookEntries)
{
    // The unlock types that read these (status, keywords, events) are not supported yet.
    Q_UNUSED(livePageData);
    Q_UNUSED(messages);
    Q_UNUSED(notebookEntries);
    Record record = chatRecord;
    Record unlocked = Record::array();
    const std::optional<Gate> gate = gateOf(record, eventBooks);
    if (!gate)
        return Record{{"record", std::move(record)}, {"unlocked", std::move(unlocked)}};

    Record progress = progressOf(record, gate->bookId);
    int waiting = 0;
    for (const Record &event : (*gate->book)["events"]) {
        const QString id = eventIdOf(event);
        if (flagOf(progress, id, "is_unlocked"))
            continue;
        const QString type = textOf(event, "unlockType");
        if (!type.isEmpty() && type != QLatin1String("none")) {
            ++waiting;
            continue;
        }
        Record &state = progress[toStd(id)];
        if (!state.is_object())
            state = Record::object();
        state["is_unlocked"] = true;
        unlocked.push_back(toStd(id));
    }
    if (!unlocked.empty())
        writeProgress(record, gate->bookId, std::move(progress));
    qCDebug(lcStorage) << "event unlock pass:" << unlocked.size() << "unlocked," << waiting
                       << "waiting for conditions";
    return Record{{"record", std::move(record)}, {"unlocked", std::move(unlocked)}};
}

Record EventChecker::autoActivateEventSync(const Record &chatRecord, const QList<Record> &eventBooks)
{
    Record record = chatRecord;
    const std::optional<Gate> gate = gateOf(record, eventBooks);
    if (!gate)
        return Record{{"record", std::move(record)}, {"activated", nullptr}};

    Record progress = progressOf(record, gate->bookId);
    QStringList active;
    for (auto it = progress.begin(); it != progress.end(); ++it) {
        if (it->is_object() && flagOf(progress, toQ(it.key()), "is_active"))
            active << toQ(it.key());
    }
    if (active.size() == 1)
        return Record{{"record", std::move(record)}, {"activated", toStd(active.first())}};

    QList<const Record *> candidates;
    for (const Record &event : (*gate->book)["events"]) {
        const QString id = eventIdOf(event);
        if (flagOf(progress, id, "is_unlocked") && !flagOf(progress, id, "is_complete"))
            candidates << &event;
    }
    if (candidates.isEmpty())
        return Record{{"record", std::move(record)}, {"activated", nullptr}};
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Record *a, const Record *b) { return numberOf(*a) < numberOf(*b); });
    const QString chosen = eventIdOf(*candidates.first());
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
    qCDebug(lcStorage).noquote() << "event activated:" << chosen << "number"
                                 << numberOf(*candidates.first());
    return Record{{"record", std::move(record)}, {"activated", toStd(chosen)}};
}

std::optional<QString> EventChecker::followedBookId(const Record &eventData)
{
    if (!eventData.is_object())
        return std::nullopt;
    const auto enabled = eventData.find("enabled");
    if (enabled == eventData.end() || !enabled->is_boolean() || !enabled->get<bool>())
        return std::nullopt;
    const auto bookId = eventData.find("eventBookId");
    if (bookId == eventData.end() || bookId->is_null())
        return std::nullopt;
    return json::toText(*bookId);
}

QString EventChecker::summaryModelOf(const Record &apiConfig)
{
    for (const char *key : {"summaryModel", "chatModel"}) {
        const QString model = textOf(apiConfig, key);
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("gpt-4o-mini");
}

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
        condition.replace(QLatin1String("{{char}}"), roleName);
        condition.replace(QLatin1String("{{user}}"), userName);

        QStringList history;
        for (qsizetype i = std::max<qsizetype>(0, messages.size() - 10); i < messages.size(); ++i) {
            const Record &message = messages.at(i);
            const bool user = textOf(message, "role") == QLatin1String("user");
            history << (user ? userName : roleName) + QStringLiteral(": ")
                           + textOf(message, "content");
        }
        const QString title = event.is_object() && event.contains("title") && !event["title"].is_null()
                                  ? json::toText(event["title"])
                                  : T::pick("未命名事件", "Unknown event");
        const QString prompt = PromptTemplates::evalWithTime(
            PromptTemplates::eventCompletePrompt(),
            {{QStringLiteral("event_title"), title},
             {QStringLiteral("event_desp"), textOf(event, "desp")},
             {QStringLiteral("complete_condition"), condition},
             {QStringLiteral("chat_history"), history.join(QStringLiteral("\n\n"))}});

        AIChatRequest request;
        request.model = summaryModelOf(chatRecord["api"]);
        request.messages.append(AIMessage{AIMessageRole::system, prompt, std::nullopt});
        auto asking = service->createChatCompletion(std::move(request));
        const AIChatResponse response = co_await std::move(asking);
        qCDebug(lcAi).noquote() << "event completion verdict:" << response.content;

        const std::optional<Record> verdict =
            json::tryParse(MarkdownUtils::cleanCodeBlocks(response.content));
        if (!verdict || !verdict->is_object() || !verdict->contains("completion_status"))
            co_return false;
        const Record &status = (*verdict)["completion_status"];
        const bool completed = status.is_boolean() && status.get<bool>();
        const QString reasoning = textOf(*verdict, "reasoning");
        const QString flag = completed ? QStringLiteral("true") : QStringLiteral("false");
        ThinkingLog::log(T::pick(QStringLiteral("事件") + title + QStringLiteral("完成状态: ") + flag
                                     + QStringLiteral(", 原因: ") + reasoning,
                                 QStringLiteral("Event ") + title + QStringLiteral(" completed status: ")
                                     + flag + QStringLiteral(", reasoning: ") + reasoning));
        co_return completed;
    } catch (const std::exception &e) {
        qCInfo(lcAi).noquote() << "The event completion check failed:" << describeError(e);
    }
    co_return false;
}

QString EventChecker::conditionValueText(const Record &value)
{
    if (value.is_null())
        return QStringLiteral("null");
    return json::toText(value);
}

bool EventChecker::statusConditionHolds(const Record &condition, const Record &values)
{
    const QString key = textOf(condition, "key");
    const QString op = condition.contains("op") && !condition["op"].is_null()
                           ? json::toText(condition["op"])
                           : QStringLiteral("eq");
    const QString target =
        conditionValueText(condition.contains("value") ? condition["value"] : Record());

    std::optional<QString> current;
    if (values.is_object() && values.contains(toStd(key)) && !values[toStd(key)].is_null()) {
        current = json::toText(values[toStd(key)]);
        if (current->contains(u'|'))
            current = current->section(u'|', 1, 1).trimmed();
    }
    if (!current)
        return op == QLatin1String("empty");

    if (op == QLatin1String("eq"))
        return *current == target;
    if (op == QLatin1String("neq"))
        return *current != target;
    if (op == QLatin1String("contains"))
        return current->contains(target);
    if (op == QLatin1String("notcontains"))
        return !current->contains(target);
    if (op == QLatin1String("empty"))
        return current->isEmpty();
    if (op == QLatin1String("notempty"))
        return !current->isEmpty();
    const bool gt = op == QLatin1String("gt");
    const bool lt = op == QLatin1String("lt");
    const bool gte = op == QLatin1String("gte");
    const bool lte = op == QLatin1String("lte");
    if (!gt && !lt && !gte && !lte)
        return false;
    const std::optional<Number> a = parseNumber(*current);
    const std::optional<Number> b = parseNumber(target);
    if (!a || !b)
        return false;
    const std::optional<int> order = compareNumbers(*a, *b);
    if (!order)
        return false;
    return gt ? *order > 0 : lt ? *order < 0 : gte ? *order >= 0 : *order <= 0;
}

bool EventChecker::statusConditionsHold(const QString &conditionText, const Record &values)
{
    const std::optional<Record> list = json::tryParse(conditionText);
    if (!list || !list->is_array())
        return false;
    for (const Record &condition : *list) {
        if (!condition.is_object())
            continue;
        if (!statusConditionHolds(condition, values))
            return false;
    }
    return true;
}

} // namespace vanti
