/*
 * Finds the event a chat record marks active and serves it from a cache that holds one event. On a
 * miss, getActiveEvent notes the wanted ids and posts load to the event loop; load reads the
 * books, stores the event and calls onLoaded, after which the same question finds it in the cache.
 * Owner and loads share one State, which a load reaches through a weak pointer, so it can tell
 * when the owner is gone.
 */
#include "core/chat/ActiveEventSource.h"

#include "core/events/EventBookLibrary.h"
#include "core/events/EventChecker.h"
#include "core/events/EventData.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QTimer>

namespace vanti {

// Kept apart from the owner so that a load can outlast it without a dangling pointer.
struct ActiveEventSource::State
{
    std::shared_ptr<StorageService> storage;
    std::optional<Record> cache;
    std::function<void()> onLoaded;
    // The load under way, so that the calls of one build queue one read.
    std::optional<ActiveIds> loading;
};

ActiveEventSource::ActiveEventSource(std::shared_ptr<StorageService> storage)
    : m_state(std::make_shared<State>())
{
    m_state->storage = std::move(storage);
}

ActiveEventSource::~ActiveEventSource() = default;

std::optional<ActiveEventSource::ActiveIds> ActiveEventSource::activeIds(const Record &chatRecord)
{
    // find() is of use on an object only, so other kinds of record leave here.
    if (!chatRecord.is_object())
        return std::nullopt;
    const auto data = chatRecord.find("eventData");
    if (data == chatRecord.end())
        return std::nullopt;
    const std::optional<QString> followed = EventChecker::followedBookId(*data);
    if (!followed)
        return std::nullopt;
    const Record *progress = EventData::progressOf(*data, *followed);
    const std::optional<QString> active = progress ? EventData::activeEventId(*progress) : std::nullopt;
    if (!active)
        return std::nullopt;
    return ActiveIds{*followed, *active};
}

std::optional<Record> ActiveEventSource::getActiveEvent(const Record &chatRecord)
{
    const std::optional<ActiveIds> ids = activeIds(chatRecord);
    if (!ids)
        return std::nullopt;
    const std::optional<Record> &cache = m_state->cache;
    // The cached event may belong to an earlier marking, so its id is compared on each call.
    if (cache && cache->is_object() && cache->contains("id") &&
        json::toText((*cache)["id"]) == ids->eventId)
        return cache;
    const std::optional<ActiveIds> &loading = m_state->loading;
    if (loading && loading->bookId == ids->bookId && loading->eventId == ids->eventId)
        return std::nullopt;
    // Asking for another event overwrites the ids of a load still running, which then leaves the
    // newer ones alone when it ends.
    m_state->loading = ids;
    // Started after the event loop's next turn, so that even a read that is back at once never
    // answers inside the build that asked.
    std::weak_ptr<State> weak = m_state;
    QTimer::singleShot(0, QCoreApplication::instance(), [weak, ids = *ids] {
        runDetached(load(weak, ids), lcStorage, QStringLiteral("active event load failed:"));
    });
    return std::nullopt;
}

QCoro::Task<void> ActiveEventSource::load(std::weak_ptr<State> weak, ActiveIds ids)
{
    // The strong pointer lives only inside this if. Held across the wait, it would keep State
    // alive and the second lock could not notice that the owner is gone.
    std::shared_ptr<StorageService> storage;
    if (const std::shared_ptr<State> state = weak.lock())
        storage = state->storage;
    else
        co_return;
    // The books are read on a worker; the answer comes back here, never inside the build that
    // asked.
    auto reading = EventBookLibrary::readAll(std::move(storage));
    const QList<Record> books = co_await std::move(reading);
    const std::shared_ptr<State> state = weak.lock();
    if (!state)
        co_return;
    // Cleared before the lookup, so an event the books don't hold can be asked for again.
    if (state->loading && state->loading->bookId == ids.bookId
        && state->loading->eventId == ids.eventId)
        state->loading.reset();
    const Record *book = EventBookLibrary::bookIn(books, ids.bookId);
    const Record *event = book ? EventBookLibrary::eventIn(*book, ids.eventId) : nullptr;
    if (!event)
        co_return;
    state->cache = *event;
    if (state->onLoaded)
        state->onLoaded();
}

void ActiveEventSource::setActiveEvent(const Record &event)
{
    m_state->cache = event;
}

std::optional<Record> ActiveEventSource::cachedEvent() const
{
    return m_state->cache;
}

void ActiveEventSource::setOnLoaded(std::function<void()> callback)
{
    m_state->onLoaded = std::move(callback);
}

} // namespace vanti
