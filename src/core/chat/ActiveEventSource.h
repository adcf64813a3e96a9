#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// Which event of a chat's event book is active, answered at once from a cache. On a miss the
// event books are read on a worker (never during a build of the page, never on the window's
// thread), and the cache filled when the read is back; the owner hears of it through onLoaded.
// Misses for the event already being loaded queue no second read. The loads are tied to this
// object's life: a load that finds it gone does nothing.
class ActiveEventSource
{
public:
    explicit ActiveEventSource(std::shared_ptr<StorageService> storage = {});
    ~ActiveEventSource();
    ActiveEventSource(const ActiveEventSource &) = delete;
    ActiveEventSource &operator=(const ActiveEventSource &) = delete;

    // The cached event when the record's event data marks that very event active; otherwise
    // nothing, and a load of the marked event is started unless one is under way.
    std::optional<Record> getActiveEvent(const Record &chatRecord);

    // Fills the cache with an event just activated by the event checks.
    void setActiveEvent(const Record &event);
    std::optional<Record> cachedEvent() const;

    // Called on the UI thread after a load filled the cache.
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
    static QCoro::Task<void> load(std::weak_ptr<State> state, ActiveIds ids);

    std::shared_ptr<State> m_state;
};

} // namespace vanti
