#include "core/stories/StoryStore.h"

#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/StorageService.h"

#include <QCoroSignal>

namespace vanti {

namespace cf = content_files;

StoryStore &StoryStore::instance()
{
    static StoryStore *store = new StoryStore(); // lives as long as the process
    return *store;
}

std::shared_ptr<detail::StoryLane> StoryStore::lane(const QString &id)
{
    auto &slot = m_lanes[id];
    if (!slot)
        slot = std::make_shared<detail::StoryLane>();
    return slot;
}

bool StoryStore::isIdle(const QString &id) const
{
    const auto it = m_lanes.constFind(id);
    return it == m_lanes.constEnd() || (!(*it)->busy && !(*it)->pending);
}

QCoro::Task<void> StoryStore::write(StoryConfigRef story, Record data)
{
    const Record *idValue = story && story->is_object() && story->contains("id") &&
                                    !(*story)["id"].is_null()
                                ? &(*story)["id"]
                                : nullptr;
    if (!idValue)
        throw VantiError(QStringLiteral("Story ID is null"));
    const QString id = json::toText(*idValue);
    const std::shared_ptr<detail::StoryLane> l = lane(id);
    const quint64 ticket = ++l->issued;
    // A write still waiting is replaced: the newest data is the one worth writing.
    l->pending = std::move(data);
    l->pendingStory = std::move(story);
    l->pendingTicket = ticket;
    for (;;) {
        if (l->written >= ticket) {
            if (l->lastError)
                std::rethrow_exception(l->lastError);
            co_return;
        }
        if (!l->busy) {
            l->busy = true;
            Record taken = std::move(*l->pending);
            StoryConfigRef target = std::move(l->pendingStory);
            const quint64 takenTicket = l->pendingTicket;
            l->pending.reset();
            std::exception_ptr error;
            try {
                auto writing = worker::run([id, taken = std::move(taken)]() {
                    const QByteArray text = json::dumpUtf8(taken);
                    cf::writeAtomically(
                        cf::idPath(cf::folder(QStringLiteral("stories")), id,
                                   QStringLiteral(".json")),
                        text);
                    return QString::fromUtf8(text);
                });
                QString written = co_await writing;
                (*target)["content"] = toStd(written);
            } catch (const std::exception &e) {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("Error adding story config: ") + describeError(e);
                error = std::current_exception();
            }
            l->busy = false;
            l->written = takenTicket;
            l->lastError = error;
            Q_EMIT writeEnded(id);
            Q_EMIT l->ended();
            continue;
        }
        co_await qCoro(l.get(), &detail::StoryLane::ended);
    }
}

QCoro::Task<void> StoryStore::idle(QString id)
{
    const std::shared_ptr<detail::StoryLane> l = lane(id);
    while (l->busy || l->pending)
        co_await qCoro(l.get(), &detail::StoryLane::ended);
}

QCoro::Task<QList<Record>> StoryStore::list()
{
    // The facade opens nothing when made, so the worker can have its own.
    auto reading = worker::run([] { return StorageService().getStoryConfigs(); });
    co_return co_await reading;
}

} // namespace vanti
