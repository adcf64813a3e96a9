#include "core/livepages/LivePageConfigCache.h"

#include "core/livepages/LivePageManager.h"
#include "core/platform/Log.h"
#include "core/storage/StorageService.h"

#include <exception>

namespace vanti {

LivePageConfigCache &LivePageConfigCache::instance()
{
    static LivePageConfigCache cache;
    return cache;
}

LivePageConfigCache::Entry LivePageConfigCache::lookup(const QString &slug)
{
    const auto it = m_entries.constFind(slug);
    if (it != m_entries.constEnd())
        return *it;
    m_entries.insert(slug, Entry{});
    // A reader that answers without waiting (the database already open) has finished here:
    // the caller, laying out a text, takes the answer now. The others that show the slug hear
    // of it once this layout is over, never from inside it.
    m_loadingSlug = slug;
    load(slug, m_generation);
    m_loadingSlug.clear();
    return m_entries.value(slug);
}

void LivePageConfigCache::clear()
{
    m_entries.clear();
    ++m_generation;
}

void LivePageConfigCache::setLoader(Loader loader)
{
    m_loader = std::move(loader);
}

QCoro::Task<std::optional<LivePageConfig>> LivePageConfigCache::readFromDatabase(QString slug)
{
    StorageService storage;
    LivePageManager manager(storage);
    co_return co_await manager.getLivePageBySlug(slug);
}

QCoro::Task<void> LivePageConfigCache::load(QString slug, quint64 generation)
{
    std::optional<LivePageConfig> config;
    try {
        const Loader loader = m_loader ? m_loader : Loader(&LivePageConfigCache::readFromDatabase);
        config = co_await loader(slug);
    } catch (const std::exception &error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[LivePage] Failed to load LivePage config: ") +
                   QString::fromUtf8(error.what());
    }
    // A clear() while the lookup ran: the answer belongs to the forgotten cache.
    if (generation != m_generation)
        co_return;
    Entry &entry = m_entries[slug];
    entry.state = config ? State::Found : State::Missing;
    entry.config = std::move(config);
    if (slug == m_loadingSlug) {
        QMetaObject::invokeMethod(
            this, [this, slug] { Q_EMIT resolved(slug); }, Qt::QueuedConnection);
        co_return;
    }
    Q_EMIT resolved(slug);
}

} // namespace vanti
