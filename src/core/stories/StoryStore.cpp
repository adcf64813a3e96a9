/*
 * Saves stories to files, one write at a time per story id, and reads the stored configs back with
 * their avatars. A write that arrives while another runs waits in the id's lane, where a newer one
 * replaces it, so a burst of saves costs few file writes. Once the file is written, the config
 * gets the same text as its content. Callers wait on the lane until a write at least as new as
 * theirs has ended.
 */
#include "core/stories/StoryStore.h"

#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/StoryFiles.h"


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
    // Tickets tell who is covered: while write 1 runs, 2 waits and is replaced by 3; when 3 ends,
    // written is 3 and callers 2 and 3 both finish with its outcome.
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
            // The slot is filled here: had this caller's data been taken already, busy would be
            // set or written would have reached its ticket. It is emptied before the wait so that
            // new saves can use it.
            Record taken = std::move(*l->pending);
            StoryConfigRef target = std::move(l->pendingStory);
            const quint64 takenTicket = l->pendingTicket;
            l->pending.reset();
            std::exception_ptr error;
            try {
                auto writing = worker::run([id, taken = std::move(taken)]() {
                    const std::string text = json::dump(taken);
                    cf::writeAtomically(
                        cf::idPath(cf::folder(QStringLiteral("stories")), id,
                                   QStringLiteral(".json")),
                        QByteArray(text.data(), qsizetype(text.size())));
                    return std::pair(text, story::leadingAvatars(story::roles(taken)));
                });
                std::pair<std::string, Record> written = co_await writing;
                (*target)["content"] = std::move(written.first);
                (*target)["avatars"] = std::move(written.second);
            } catch (const std::exception &e) {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("Error adding story config: ") + describeError(e);
                error = std::current_exception();
            }
            // Done on failure too, or the callers waiting on this lane would never finish.
            l->busy = false;
            l->written = takenTicket;
            l->lastError = error;
            Q_EMIT writeEnded(id);
            l->waiters.wakeAll();
            continue;
        }
        co_await l->waiters.wait();
    }
}

QCoro::Task<void> StoryStore::idle(QString id)
{
    const std::shared_ptr<detail::StoryLane> l = lane(id);
    // pending is tested as well, because between two writes busy is briefly false.
    while (l->busy || l->pending)
        co_await l->waiters.wait();
}

QList<Record> StoryStore::readConfigs()
{
    // The facade opens nothing when made, so the worker can have its own.
    QList<Record> roles;
    QList<Record> configs = story_files::readConfigs(&roles);
    // roles[i] belongs to configs[i], so both lists must keep the same order.
    for (qsizetype i = 0; i < configs.size(); ++i)
        configs[i]["avatars"] = story::leadingAvatars(roles[i]);
    return configs;
}

QCoro::Task<QList<Record>> StoryStore::list()
{
    auto reading = worker::run([] { return readConfigs(); });
    co_return co_await reading;
}

} // namespace vanti
