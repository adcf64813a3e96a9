#pragma once

#include "core/platform/Json.h"
#include "core/storage/StorageService.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class EventBookEditorState;

// The working state of the event dialog: the texts, types, selections and condition lists of
// one event while it is being added or edited. Made when the dialog opens from the editor's
// working list and dropped when it closes; only save() changes the book. The selections and
// condition lists keep their contents while the user switches types, so switching back shows
// what was entered; a save stores only the condition of the type chosen at that moment.
class EventEditState
{
public:
    // `event` null: a new event.
    EventEditState(std::shared_ptr<EventBookEditorState> editor,
                   std::optional<Record> event = std::nullopt);

    bool isNew() const { return !m_edited.has_value(); }
    // The edited event's stored id (empty for a new event or one without a text id).
    QString editedId() const { return m_editedId; }

    QString numberText;
    QString titleText;
    QString sceneText;
    QString processPromptText;
    QString backgroundText;
    QString keywordsText;
    QString completionPromptText;
    QString unlockType = QStringLiteral("none");
    QString completeType = QStringLiteral("prompt");
    // Copies of the chosen events of the working list, in the order chosen.
    QList<Record> unlockSelection;
    QList<Record> completeSelection;
    // The dialog's own copies of the status conditions ({"key", "op", "value"}).
    QList<Record> unlockConditions;
    QList<Record> completeConditions;
    QString unlockSearch;
    QString completeSearch;

    // The working list of the book's events, as the pickers list them.
    const QList<Record> &bookEvents() const;
    // False when the list is empty or holds only the event being edited.
    bool hasOtherEvents() const;
    // The events a multi-select lists for that search text: the working list in its order
    // without the edited event, those matching the search.
    QList<Record> selectableEvents(const QString &search) const;
    // An empty search matches every event; otherwise the title or the scene, lower-cased,
    // contains the lower-cased search, or the number as decimal text contains it as typed.
    static bool searchMatches(const Record &event, const QString &search);

    // Ticks or unticks an event in a selection (unticking removes every entry with its id).
    static void toggle(QList<Record> &selection, const Record &event);
    static bool isSelected(const QList<Record> &selection, const Record &event);
    // A new status condition: empty key, "eq", empty value.
    static Record newCondition();

    // Where a save stopped, or that it wrote.
    struct SaveOutcome
    {
        enum class Kind
        {
            warning,  // a check failed: `message` says which; nothing changed
            conflict, // another event holds the number: `conflicting` is that event
            saved,    // the book was written and read back
            failed,   // the write failed: `message` is the store's reason; the book read back
        };
        Kind kind = Kind::warning;
        QString message;
        Record conflicting;
        qint64 number = 0;
    };
    // Checks the number and title, refuses a number another event holds, builds the event,
    // puts it into the working list and has the editor save the book.
    QCoro::Task<SaveOutcome> save();

    // The event a save would store (the type normalisation and the conditions of the chosen
    // types); `number` from the number check. A new event, or an edited one without an id,
    // gets a new id.
    Record buildEvent(qint64 number) const;

    // The picker labels; empty for a type the picker does not offer.
    static QString unlockTypeText(const QString &type);
    static QString completeTypeText(const QString &type);
    static const QStringList &unlockTypeCodes();
    static const QStringList &completeTypeCodes();

private:
    std::shared_ptr<EventBookEditorState> m_editor;
    std::optional<Record> m_edited;
    QString m_editedId;
};

} // namespace vanti
