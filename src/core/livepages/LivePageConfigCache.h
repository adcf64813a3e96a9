#pragma once

#include "core/livepages/LivePageConfig.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

// The live page records that message texts name by slug, looked up once per slug for the
// whole process: every card of a slug shares the one lookup, also after it has finished, so a
// slug that was not found is not read again until clear(). The chat page and the group chat
// room clear it when they open, so that edits made meanwhile are seen. UI thread only.
class LivePageConfigCache : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        Pending, // the lookup is running: a loading card
        Found,   // the card
        Missing, // no record has the slug, or the lookup failed: the error card
    };
    struct Entry
    {
        State state = State::Pending;
        std::optional<LivePageConfig> config;
    };
    // Reads one record by slug; none when there is none. May throw (logged, counts as none).
    using Loader = std::function<QCoro::Task<std::optional<LivePageConfig>>(QString slug)>;

    static LivePageConfigCache &instance();

    // What the slug shows now; starts its lookup the first time it is asked for, and answers
    // its outcome at once when the lookup ends without waiting.
    Entry lookup(const QString &slug);
    // Forgets every slug; lookups still running end without storing anything.
    void clear();

    // Replaces the reader (tests); an empty one restores the database read.
    void setLoader(Loader loader);

Q_SIGNALS:
    // The lookup of the slug has finished: texts naming it need a new layout.
    void resolved(const QString &slug);

private:
    LivePageConfigCache() = default;
    QCoro::Task<void> load(QString slug, quint64 generation);
    static QCoro::Task<std::optional<LivePageConfig>> readFromDatabase(QString slug);

    QHash<QString, Entry> m_entries;
    // The slug whose lookup lookup() is starting (empty otherwise).
    QString m_loadingSlug;
    Loader m_loader;
    quint64 m_generation = 0;
};

} // namespace vanti
