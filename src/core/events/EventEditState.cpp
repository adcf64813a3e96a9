/*
 * Holds the fields of one event while it is edited and turns them back into a record in the
 * editor's working list. The constructor fills the fields with defaults or from the given event,
 * the selection helpers change the picked lists, and buildEvent() reads everything back. save()
 * runs the checks first, then changes the list, and last waits for the editor to write the book.
 * The list belongs to the shared editor and is looked up at each use, whereas selections and
 * conditions are copies that do not follow later changes.
 */
#include "core/events/EventEditState.h"

#include "core/events/EventBookEditorState.h"
#include "core/events/EventRecord.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Ids.h"
#include "core/platform/Text.h"

#include <algorithm>

namespace vanti {

namespace {

// The number helpers of EventRecord and the JSON dump take an array record, so the list is copied
// into one; pointers into the result last only as long as that copy.
Record eventListOf(const QList<Record> &events)
{
    Record list = Record::array();
    for (const Record &event : events)
        list.push_back(event);
    return list;
}

// The events of the working list named by a stored list of ids, in its order; ids not found
// are skipped, and a list that cannot be read keeps what was read before the fault.
QList<Record> selectionOf(const QString &condition, const QList<Record> &events)
{
    QList<Record> selection;
    const std::optional<Record> ids = json::tryParse(condition);
    if (!ids || !ids->is_array())
        return selection;
    for (const Record &id : *ids) {
        // The ids ["e1", 5, "e2"] select e1 alone. As buildEvent() writes the ids from the
        // selection, those left out here are also gone from the event after a save that keeps this
        // type.
        if (!id.is_string())
            break;
        const QString wanted = toQ(id.get_ref<const std::string &>());
        for (const Record &event : events) {
            if (EventRecord::textId(event) == wanted) {
                selection.append(event);
                // When several events share an id, the first one in the working list is taken.
                break;
            }
        }
    }
    return selection;
}

// Copies of the stored status conditions; a text that is not a list of objects opens empty.
QList<Record> conditionsOf(const QString &condition)
{
    const std::optional<Record> list = json::tryParse(condition);
    if (!list || !list->is_array())
        return {};
    QList<Record> conditions;
    for (const Record &item : *list) {
        // One entry that is not an object discards the whole list, unlike selectionOf(), which
        // keeps the part before the fault.
        if (!item.is_object())
            return {};
        conditions.append(item);
    }
    return conditions;
}

} // namespace

EventEditState::EventEditState(std::shared_ptr<EventBookEditorState> editor,
                               std::optional<Record> event)
    : m_editor(std::move(editor)), m_edited(std::move(event))
{
    if (!m_edited) {
        // The types keep their initial values from the class, "none" and "prompt", and the edited
        // id stays empty, which makes buildEvent() create one.
        numberText = QString::number(EventRecord::_getNextEventNumber(eventListOf(bookEvents())));
        completionPromptText = EventRecord::defaultCompletionPrompt();
        return;
    }
    const Record &e = *m_edited;
    m_editedId = EventRecord::textId(e);
    numberText = QString::number(EventRecord::eventNumber(e));
    titleText = EventRecord::text(e, "title");
    sceneText = EventRecord::text(e, "desp");
    processPromptText = EventRecord::text(e, "processPrompt");
    backgroundText = EventRecord::text(e, "backgroundImage");
    keywordsText = EventRecord::text(e, "unlockCondition");
    // Only an absent or null condition gets the default prompt; an empty text that was stored
    // stays empty.
    completionPromptText = e.contains("compeletCondition") && !e["compeletCondition"].is_null()
                               ? EventRecord::text(e, "compeletCondition")
                               : EventRecord::defaultCompletionPrompt();
    unlockType = EventRecord::unlockType(e);
    completeType = EventRecord::completeType(e);
    const QString unlock = EventRecord::unlockCondition(e);
    const QString complete = EventRecord::text(e, "compeletCondition");
    // Only the list that matches the stored type is parsed. The other one starts empty, because
    // the single condition text holds the data of one type.
    if (unlockType == QLatin1String("events"))
        unlockSelection = selectionOf(unlock, bookEvents());
    else if (unlockType == QLatin1String("status"))
        unlockConditions = conditionsOf(unlock);
    if (completeType == QLatin1String("events"))
        completeSelection = selectionOf(complete, bookEvents());
    else if (completeType == QLatin1String("status"))
        completeConditions = conditionsOf(complete);
}

const QList<Record> &EventEditState::bookEvents() const
{
    // as_const picks the read-only overload of events(); save() uses the writable one to change
    // the list.
    return std::as_const(*m_editor).events();
}

bool EventEditState::hasOtherEvents() const
{
    const QList<Record> &events = bookEvents();
    if (events.isEmpty())
        return false;
    // A single event counts as another one unless it is the very event being edited.
    return !(events.size() == 1 && !isNew() && EventRecord::textId(events.first()) == m_editedId);
}

QList<Record> EventEditState::selectableEvents(const QString &search) const
{
    QList<Record> shown;
    for (const Record &event : bookEvents()) {
        // Leaving out the edited event keeps it from being picked as its own unlock condition.
        if (!isNew() && EventRecord::textId(event) == m_editedId)
            continue;
        if (searchMatches(event, search))
            shown.append(event);
    }
    return shown;
}

bool EventEditState::searchMatches(const Record &event, const QString &search)
{
    if (search.isEmpty())
        return true;
    const QString lower = search.toLower();
    // Searching "1" finds the numbers 10 and 21 as well as titles and scenes containing a 1.
    return EventRecord::text(event, "title").toLower().contains(lower) ||
           EventRecord::text(event, "desp").toLower().contains(lower) ||
           QString::number(EventRecord::eventNumber(event)).contains(search);
}

void EventEditState::toggle(QList<Record> &selection, const Record &event)
{
    const QString id = EventRecord::textId(event);
    // removeIf() returns how many entries it removed; zero means the event was not selected, so it
    // is added at the end.
    if (selection.removeIf([&id](const Record &chosen) { return EventRecord::textId(chosen) == id; }) == 0)
        selection.append(event);
}

bool EventEditState::isSelected(const QList<Record> &selection, const Record &event)
{
    const QString id = EventRecord::textId(event);
    // Entries are compared by id and not as whole records, so an event stays ticked when its copy
    // in the selection differs from the one in the list.
    return std::any_of(selection.cbegin(), selection.cend(),
                       [&id](const Record &chosen) { return EventRecord::textId(chosen) == id; });
}

Record EventEditState::newCondition()
{
    return Record{{"key", ""}, {"op", "eq"}, {"value", ""}};
}

Record EventEditState::buildEvent(qint64 number) const
{
    // The normalised types decide which condition is written. A type outside the known ones is
    // stored as "none", and its condition stays an empty text.
    const QString unlock = EventRecord::savedUnlockType(unlockType);
    const QString complete = EventRecord::savedCompleteType(completeType);
    QString unlockCondition;
    if (unlock == QLatin1String("events")) {
        Record ids = Record::array();
        for (const Record &event : unlockSelection)
            ids.push_back(toStd(EventRecord::textId(event)));
        // The id list is stored as JSON inside a text, for example "[\"e2\",\"e1\"]" when e2 was
        // picked first; selectionOf() parses it again when the event is opened.
        unlockCondition = json::dumpQ(ids);
    } else if (unlock == QLatin1String("status")) {
        unlockCondition = json::dumpQ(eventListOf(unlockConditions));
    } else if (unlock == QLatin1String("keywords")) {
        unlockCondition = keywordsText;
    }
    QString completeCondition;
    if (complete == QLatin1String("status"))
        completeCondition = json::dumpQ(eventListOf(completeConditions));
    else if (complete == QLatin1String("prompt"))
        completeCondition = completionPromptText;

    // An existing id must be kept: chat progress and the unlock lists of other events refer to the
    // event by it.
    const QString id = m_editedId.isEmpty() ? newUuid() : m_editedId;
    // The record is made anew from the fields, so a key that should survive an edit needs an entry
    // here. The spellings "desp" and "compeletCondition" are the stored keys the constructor
    // reads; changing them on one side would lose those texts.
    return Record{{"id", toStd(id)},
                  {"number", number},
                  {"title", toStd(titleText)},
                  {"desp", toStd(sceneText)},
                  {"processPrompt", toStd(processPromptText)},
                  {"unlockType", toStd(unlock)},
                  {"unlockCondition", toStd(unlockCondition)},
                  {"completeType", toStd(complete)},
                  {"compeletCondition", toStd(completeCondition)},
                  {"backgroundImage", toStd(backgroundText.trimmed())}};
}

QCoro::Task<EventEditState::SaveOutcome> EventEditState::save()
{
    // The outcome starts as a warning, so the two early returns below set only the message.
    SaveOutcome outcome;
    const std::optional<qint64> number = EventRecord::parseNumberText(numberText);
    if (!number) {
        outcome.message = T::pick("事件编号必须是整数", "Event number must be an integer");
        co_return outcome;
    }
    outcome.number = *number;
    if (titleText.isEmpty()) {
        outcome.message = T::pick("事件标题不能为空", "Event title cannot be empty");
        co_return outcome;
    }
    const Record list = eventListOf(bookEvents());
    // A new event passes no id, so any event holding the number is a clash; an edited one may keep
    // its own number.
    const std::optional<QString> editedId =
        isNew() ? std::nullopt : std::optional<QString>(m_editedId);
    if (const Record *clash = EventRecord::_checkNumberExists(list, *number, editedId)) {
        outcome.kind = SaveOutcome::Kind::conflict;
        // The clash points into the local array, which ends with this call, so the event is copied
        // out.
        outcome.conflicting = *clash;
        co_return outcome;
    }

    Record event = buildEvent(*number);
    // _saveEventBook() takes no event, so the list has to hold the new record before the call.
    QList<Record> &events = m_editor->events();
    if (isNew()) {
        events.append(std::move(event));
    } else {
        // The first entry holding the stored id; an event stored without a text id matches
        // nothing, so nothing is replaced.
        for (Record &entry : events) {
            if (!m_editedId.isEmpty() && EventRecord::textId(entry) == m_editedId) {
                entry = std::move(event);
                break;
            }
        }
    }
    // The editor's state lives on until its write and reload are over, even when the edit
    // page and the editor are closed meanwhile; nothing of this state is touched afterwards.
    const std::shared_ptr<EventBookEditorState> editor = m_editor;
    auto saving = editor->_saveEventBook();
    const EventBookStoreResult written = co_await std::move(saving);
    outcome.kind = written.done ? SaveOutcome::Kind::saved : SaveOutcome::Kind::failed;
    outcome.message = written.error;
    co_return outcome;
}

const QStringList &EventEditState::unlockTypeCodes()
{
    // "keywords" is not offered here, yet savedUnlockType() accepts it: an event stored with that
    // type keeps it unless another is picked.
    static const QStringList codes{QStringLiteral("none"), QStringLiteral("events"),
                                   QStringLiteral("status")};
    return codes;
}

const QStringList &EventEditState::completeTypeCodes()
{
    static const QStringList codes{QStringLiteral("none"), QStringLiteral("status"),
                                   QStringLiteral("prompt")};
    return codes;
}

QString EventEditState::unlockTypeText(const QString &type)
{
    if (type == QLatin1String("none"))
        return T::pick("无需解锁", "None");
    if (type == QLatin1String("events"))
        return T::pick("其他事件完成后", "Other events completed");
    if (type == QLatin1String("status"))
        return T::pick("状态值条件", "Status value condition");
    return {};
}

// Separate from unlockTypeText() because "none" reads differently in Chinese for completing than
// for unlocking.
QString EventEditState::completeTypeText(const QString &type)
{
    if (type == QLatin1String("none"))
        return T::pick("无需完成", "None");
    if (type == QLatin1String("status"))
        return T::pick("状态值条件", "Status value condition");
    if (type == QLatin1String("prompt"))
        return T::pick("提示词识别", "Prompt recognition");
    return {};
}

} // namespace vanti
