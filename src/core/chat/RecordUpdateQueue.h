#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

namespace detail {
// The wake-up of one waiting change, owned by it: a wake-up still on its way when the change
// has gone goes with this object instead of resuming a finished wait.
class RecordUpdateWaker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void woken();
};
} // namespace detail

// The one way a chat session changes its chat record. Each change is a set of keys; changes
// are stored one at a time, in the order they were asked for, each applied to the newest
// record, so two changes made close together never undo each other. The newest record is the
// stored one: each change is made to it in one step of the database's writer
// (chatrecord::edit; the chat list is refreshed after it), so that a key another
// writer set meanwhile (storing a message sets "last_message") is kept, not set back by a
// copy read before. A chat without a stored row changes the record the queue holds.
// "updated_at" is stamped. "messages" is never part of the session's record, nor is the chat
// list's preview of the last message ("last_message"): it is written by the message store,
// never read by a session, and as long as the reply it shows, so every copy of a record that
// held it would copy the reply again.
//
// Tests may give functions that read and store whole records instead (then each change reads
// the stored record, else takes the held one, and stores it whole).
//
// Make it with create(): a change asked for keeps the queue alive until it is stored, also when
// its session has gone.
class RecordUpdateQueue : public QObject, public std::enable_shared_from_this<RecordUpdateQueue>
{
    Q_OBJECT
public:
    // Stores a whole record; throws on failure.
    using Store = std::function<QCoro::Task<void>(Record record)>;
    // The stored record of the chat, none when it is not stored.
    using Load = std::function<QCoro::Task<std::optional<Record>>(QString chatId)>;

    // A change made to the stored record in one step: the record as written, none when the
    // chat is not stored.
    using Edit = std::function<void(Record &record)>;
    using Change = std::function<QCoro::Task<std::optional<Record>>(QString chatId, Edit edit)>;

    static std::shared_ptr<RecordUpdateQueue> create(Record record, Store store = {},
                                                     Load load = {});
    // A copy of a chat record as a session holds it: without the keys named above, which are
    // never copied.
    static Record heldPart(const Record &record);
    ~RecordUpdateQueue() override;

    // The newest record: as made or set, with every stored change applied.
    const Record &record() const { return m_record; }
    // A record read again from storage; changes still waiting apply over it.
    void setRecord(Record record);
    // Reads the stored record again in the queue's turn, so that a change asked for before it
    // is stored first and no change made meanwhile is set back by an older read. Keeps the held
    // record when none is stored; throws what reading throws.
    QCoro::Task<void> reload();

    // Waits for the changes asked for before, then stores the newest record with `changes`
    // put over its keys and the `removed` keys taken out, and completes with what was stored.
    // A failed store throws and leaves the record as it was; the next change goes on.
    QCoro::Task<Record> update(Record changes, QStringList removed = {});
    // update() without waiting; a failure is logged.
    void updateDetached(Record changes, QStringList removed = {});
    // A change that depends on the newest record (a key inside a map such as "config"): `edit`
    // runs on the newest record when the change's turn comes, then it is stored as update()
    // stores. `edit` runs on the database's writer thread: it must touch nothing but the
    // record it is given.
    QCoro::Task<Record> updateWith(Edit edit);

    int pendingCount() const { return m_waiting + (m_busy ? 1 : 0); }

Q_SIGNALS:
    // After every stored change and every setRecord().
    void recordChanged(const vanti::Record &record);

private:
    RecordUpdateQueue(Record record, Store store, Load load);
    // Waits until no change is being stored, then takes the turn.
    QCoro::Task<void> takeTurn();
    // Ends the turn of the change being stored and wakes every waiting one.
    void freeTurn();

    Record m_record;
    Change m_change;
    Load m_load;
    bool m_busy = false;
    int m_waiting = 0;
    QList<detail::RecordUpdateWaker *> m_wakers;
};

} // namespace vanti
