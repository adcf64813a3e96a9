#pragma once

#include "core/platform/Json.h"
#include "core/platform/WaitList.h"
#include "core/stories/StoryData.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace vanti {

namespace detail {
// The writes of one story file: at most one on its way to the disk, and at most one waiting,
// the newest asked for.
struct StoryLane
{
    bool busy = false;
    quint64 issued = 0;  // tickets handed out
    quint64 written = 0; // the newest ticket whose data reached the disk (or failed)
    std::optional<Record> pending;
    StoryConfigRef pendingStory;
    quint64 pendingTicket = 0;
    std::exception_ptr lastError; // of the write that ended last
    WaitList waiters;             // woken when a write has ended
};
} // namespace detail

// Reads and writes the story files for the story pages, the disk work always on a worker.
//
// Writes of one story go through one queue: they never interleave, a write that waits is
// replaced by a newer one of the same story (its caller then completes with the newer one's
// outcome), so the data asked for last is what the file holds. Encoding the data happens on the
// worker too. When a write has reached the disk, the text written becomes the "content" of the
// story config it was asked for with, and its leading avatars its "avatars", so every holder of
// that map sees them.
//
// One store for the process: the reader, the settings page and the list write the same files.
class StoryStore : public QObject
{
    Q_OBJECT
public:
    static StoryStore &instance();

    // Writes `data` as the file of story["id"] (compact UTF-8). Throws VantiError when it did
    // not reach the disk or the id is refused (nothing is written then).
    QCoro::Task<void> write(StoryConfigRef story, Record data);
    // Completes when no write of that story is on its way or waiting.
    QCoro::Task<void> idle(QString id);
    bool isIdle(const QString &id) const;

    // Every readable story file as a story config with its "avatars", read and parsed on a
    // worker.
    QCoro::Task<QList<Record>> list();
    // The same, blocking: for a worker.
    static QList<Record> readConfigs();

Q_SIGNALS:
    // A write of that story has ended (reached the disk or failed).
    void writeEnded(const QString &id);

private:
    StoryStore() = default;
    std::shared_ptr<detail::StoryLane> lane(const QString &id);

    QHash<QString, std::shared_ptr<detail::StoryLane>> m_lanes;
};

} // namespace vanti
