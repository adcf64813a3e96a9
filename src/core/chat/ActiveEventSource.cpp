#include "core/chat/ActiveEventSource.h"

#include "core/events/EventChecker.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <QCoreApplication>
#include <QTimer>

namespace vanti {

struct ActiveEventSource::State
{
    std::shared_ptr<StorageService> storage;
    std::optional<Record> cache;
    std::function<void()> onLoaded;
};

ActiveEventSource::ActiveEventSource(std::shared_ptr<StorageService> storage)
    : m_state(std::make_shared<State>())
{
    m_state->storage = std::move(storage);
}

ActiveEventSource::~ActiveEventSource() = default;

std::optional<ActiveEventSource::ActiveIds> ActiveEventSource::activeIds(const Record &chatRecord)
{
    if (!chatRecord.is_object())
        return std::nullopt;
    const auto data = chatRecord.find("eventData");
    if (data == chatRecord.end())
        return std::nullopt;
    const std::optional<QString> followed = EventChecker::followedBookId(*data);
    if (!followed)
        return std::nullopt;
    const QString &book = *followed;
    const auto books = data->find("eventBooks");
    if (books == data->end() || !books->is_object())
        return std::nullopt;
    const auto entry = books->find(toStd(book));
    if (entry == books->end() || !entry->is_object())
        return std::nullopt;
    const auto events = entry->find("events");
    if (events == entry->end() || !events->is_object())
        return std::nullopt;
    std::optional<QString> active;
    for (auto it = events->begin(); it != events->end(); ++it) {
        const Record &state = it.value();
        if (!state.is_object())
            continue;
        const auto flag = state.find("is_active");
        if (flag != state.end() && flag->is_boolean() && flag->get<bool>())
            active = toQ(it.key());
    }
    if (!active)
        return std::nullopt;
    return ActiveIds{book, *active};
}

std::optional<Record> ActiveEventSource::getActiveEvent(const Record &chatRecord)
{
    const std::optional<ActiveIds> ids = activeIds(chatRecord);
    if (!ids)
        return std::nullopt;
    const std::optional<Record> &cache = m_state->cache;
    if (cache && cache->is_object() && cache->contains("id") &&
        json::toText((*cache)["id"]) == ids->eventId)
        return cache;
    // After the event loop's next turn: never inside the build that asked.
    std::weak_ptr<State> weak = m_state;
    QTimer::singleShot(0, QCoreApplication::instance(), [weak, ids = *ids] { load(weak, ids); });
    return std::nullopt;
}

void ActiveEventSource::load(const std::weak_ptr<State> &weak, const ActiveIds &ids)
{
    const std::shared_ptr<State> state = weak.lock();
    if (!state)
        return;
    try {
        std::shared_ptr<StorageService> storage = state->storage;
        if (!storage)
            storage = std::make_shared<StorageService>();
        const QList<Record> books = [&storage] {
            const DiskGuard::Excused excused(DiskGuard::Excuse::EventBooksReadAtSend);
            return storage->getEventBooks();
        }();
        for (const Record &book : books) {
            if (!book.is_object() || !book.contains("id") || json::toText(book["id"]) != ids.bookId)
                continue;
            const auto events = book.find("events");
            if (events == book.end() || !events->is_array())
                return;
            for (const Record &event : *events) {
                if (event.is_object() && event.contains("id") &&
                    json::toText(event["id"]) == ids.eventId) {
                    state->cache = event;
                    if (state->onLoaded)
                        state->onLoaded();
                    return;
                }
            }
            return;
        }
    } catch (const std::exception &e) {
        qCDebug(lcStorage).noquote() << "active event load failed:" << describeError(e);
    }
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
