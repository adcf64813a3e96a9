#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// Which event of a chat's event book is active, answered at once from a cache. On a miss the
// event is looked up in the event books after the event loop has had its turn (never during a
// build of the page), and the cache filled then; the owner hears of it through onLoaded. The
// deferred loads are tied to this object's life: a load that finds it gone does nothing.
class ActiveEventSource
{
public:
    explicit ActiveEventSource(std::shared_ptr<StorageService> storage = {});
    ~ActiveEventSource();
    ActiveEventSource(const ActiveEventSource &) = delete;
    ActiveEventSource &operator=(const ActiveEventSource &) = delete;

    // The cached event when the record's event data marks that very event active; otherwise
    // nothing, and a deferred load of the marked event is queued (every miss queues its own).
    std::optional<Record> getActiveEvent(const Record &chatRecord);

    // Fills the cache with an event just activated by the event checks.
    void setActiveEvent(const Record &event);
    std::optional<Record> cachedEvent() const;

    // Called on the UI thread after a deferred load filled the cache.
    void setOnLoaded(std::function<void()> callback);

    struct ActiveIds
    {
        QString bookId;
        QString eventId;
    };
    // The book and the event that the record's "eventData" marks active (the last marked one
    // in the events map's order); nothing when event data is off, incomplete or malformed.
    static std::optional<ActiveIds> activeIds(const Record &chatRecord);

private:
    struct State;
    static void load(const std::weak_ptr<State> &state, const ActiveIds &ids);

    std::shared_ptr<State> m_state;
};

} // namespace vanti
