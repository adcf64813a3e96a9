/*
 * Runs the changes to one chat record one after another and keeps the held copy in step with
 * storage. update() wraps its keys in an edit for updateWith(), which takes the turn, has m_change
 * apply the edit, takes over the written record, frees the turn and only then signals. reload()
 * takes the same turn, so its read does not overlap a change. The constructor picks m_change: the
 * database edit when no store function is given, else a read, edit and store of whole records.
 * m_busy marks the turn and m_wakers lists those waiting for it.
 */
#include "core/chat/RecordUpdateQueue.h"

#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/ChatRecordEdit.h"
#include "core/storage/DbService.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace vanti {

namespace {

QCoro::Task<std::optional<Record>> loadStored(QString chatId)
{
    DbService db;
    auto reading = db.getChatRecordData(chatId);
    co_return co_await std::move(reading);
}

} // namespace

namespace {

constexpr std::string_view kNotHeld[] = {"messages", "last_message"};

void dropNotHeld(Record &record)
{
    for (const std::string_view key : kNotHeld)
        record.erase(std::string(key));
}

} // namespace

Record RecordUpdateQueue::heldPart(const Record &record)
{
    Record out = Record::object();
    if (!record.is_object())
        return out;
    // Filters key by key instead of copying and erasing, so the long values are not copied first.
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (std::find(std::begin(kNotHeld), std::end(kNotHeld), it.key()) == std::end(kNotHeld))
            out[it.key()] = it.value();
    }
    return out;
}

std::shared_ptr<RecordUpdateQueue> RecordUpdateQueue::create(Record record, Store store, Load load)
{
    return std::shared_ptr<RecordUpdateQueue>(
        new RecordUpdateQueue(std::move(record), std::move(store), std::move(load)));
}

RecordUpdateQueue::RecordUpdateQueue(Record record, Store store, Load load)
    : m_record(record.is_object() ? std::move(record) : Record::object()), m_load(std::move(load))
{
    dropNotHeld(m_record);
    if (!m_load)
        m_load = loadStored;
    if (!store) {
        m_change = [](QString chatId, Edit edit) -> QCoro::Task<std::optional<Record>> {
            auto editing = chatrecord::edit(chatId, std::move(edit));
            std::optional<Record> written = co_await std::move(editing);
            // The chat list shows the record's keys (its title, its change time).
            auto refreshing = ChatMetaManager::instance().refreshChatRecords();
            co_await std::move(refreshing);
            co_return written;
        };
        return;
    }
    // Whole records read and stored apart (tests): the stored one, else the held one.
    m_change = [store = std::move(store), load = m_load,
                held = &m_record](QString chatId, Edit edit) -> QCoro::Task<std::optional<Record>> {
        // The held pointer and the captures stay valid across the waits because the queue owns
        // this function and updateWith() keeps the queue alive.
        Record next = *held;
        try {
            auto loading = load(chatId);
            std::optional<Record> stored = co_await std::move(loading);
            if (stored && stored->is_object())
                next = std::move(*stored);
        } catch (const std::exception &e) {
            qCInfo(lcStorage).noquote()
                << "The stored chat record could not be read; the held one is changed:"
                << describeError(e);
        }
        edit(next);
        auto storing = store(next);
        co_await std::move(storing);
        co_return next;
    };
}

RecordUpdateQueue::~RecordUpdateQueue() = default;

void RecordUpdateQueue::setRecord(Record record)
{
    m_record = record.is_object() ? std::move(record) : Record::object();
    dropNotHeld(m_record);
    Q_EMIT recordChanged(m_record);
}

QCoro::Task<Record> RecordUpdateQueue::update(Record changes, QStringList removed)
{
    return updateWith([changes = std::move(changes), removed = std::move(removed)](Record &next) {
        if (changes.is_object()) {
            for (auto it = changes.begin(); it != changes.end(); ++it)
                next[it.key()] = it.value();
        }
        // Removal comes after the changes, so a key named in both ends up absent.
        for (const QString &key : removed)
            next.erase(toStd(key));
    });
}

QCoro::Task<Record> RecordUpdateQueue::updateWith(Edit edit)
{
    // Keeps the queue alive through every wait below; it works only on a queue that a shared
    // pointer owns.
    auto self = shared_from_this();
    auto turn = self->takeTurn();
    co_await std::move(turn);

    // The stamp is taken once the turn has come, not when the change was asked for, and is set
    // after the edit, so it replaces an "updated_at" the edit wrote.
    Edit change = [edit = std::move(edit), now = toStd(Clock::nowIso())](Record &record) {
        if (edit)
            edit(record);
        record.erase("messages");
        record["updated_at"] = now;
    };
    Record next;
    try {
        // change is copied, not moved, because the branch for a chat without a stored row runs it
        // again on the held record.
        auto changing = self->m_change(json::getString(self->m_record, "id"), change);
        std::optional<Record> written = co_await std::move(changing);
        if (written && written->is_object()) {
            next = std::move(*written);
        } else {
            next = self->m_record;
            change(next);
        }
    } catch (...) {
        // Without this a failed store would leave m_busy set and later changes would wait forever.
        self->freeTurn();
        throw;
    }
    // The written record comes from storage and may carry the keys a session does not hold.
    dropNotHeld(next);
    self->m_record = next;
    self->freeTurn();
    Q_EMIT self->recordChanged(self->m_record);
    co_return next;
}

QCoro::Task<void> RecordUpdateQueue::takeTurn()
{
    ++m_waiting;
    // Checked again after each wake-up: freeTurn() wakes all the waiting ones, and those that find
    // m_busy set again make a new waker.
    while (m_busy) {
        detail::RecordUpdateWaker wake;
        m_wakers.append(&wake);
        auto woken = qCoro(&wake, &detail::RecordUpdateWaker::woken);
        co_await std::move(woken);
        // wake lives in this loop pass, so its pointer must leave the list before it is destroyed.
        m_wakers.removeAll(&wake);
    }
    --m_waiting;
    // No wait lies between the check of m_busy and this line, so two changes cannot both take the
    // turn. pendingCount() stays the same here: one waiting fewer, one busy more.
    m_busy = true;
}

QCoro::Task<void> RecordUpdateQueue::reload()
{
    auto self = shared_from_this();
    auto turn = self->takeTurn();
    co_await std::move(turn);
    std::optional<Record> stored;
    try {
        auto loading = self->m_load(json::getString(self->m_record, "id"));
        stored = co_await std::move(loading);
    } catch (...) {
        self->freeTurn();
        throw;
    }
    if (stored && stored->is_object())
        self->setRecord(std::move(*stored));
    self->freeTurn();
}

void RecordUpdateQueue::freeTurn()
{
    m_busy = false;
    // Each waiting change hears it on its next turn of the event loop (the wait's connection is
    // queued); the first to run takes the turn, the others wait again.
    for (detail::RecordUpdateWaker *wake : std::as_const(m_wakers))
        Q_EMIT wake->woken();
}

void RecordUpdateQueue::updateDetached(Record changes, QStringList removed)
{
    runDetached(update(std::move(changes), std::move(removed)), lcStorage,
                QStringLiteral("A chat record change was not stored:"));
}

} // namespace vanti
