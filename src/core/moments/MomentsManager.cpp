#include "core/moments/MomentsManager.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <QHash>

namespace vanti {

namespace {

QHash<QString, std::shared_ptr<MomentsManager>> &instances()
{
    static QHash<QString, std::shared_ptr<MomentsManager>> map;
    return map;
}

} // namespace

std::shared_ptr<MomentsManager> MomentsManager::forRole(const QString &roleId)
{
    auto &map = instances();
    if (auto it = map.find(roleId); it != map.end())
        return it.value();
    std::shared_ptr<MomentsManager> manager(new MomentsManager(roleId));
    map.insert(roleId, manager);
    // The task holds the instance until its first load has ended, released or not.
    auto loading = initDetached(manager);
    Q_UNUSED(loading);
    return manager;
}

void MomentsManager::releaseInstance(const QString &roleId)
{
    instances().remove(roleId);
}

MomentsManager::MomentsManager(const QString &roleId) : m_roleId(roleId) {}

MomentsManager::~MomentsManager() = default;

QCoro::Task<void> MomentsManager::initDetached(std::shared_ptr<MomentsManager> self)
{
    try {
        co_await self->init();
    } catch (const std::exception &e) {
        // Nobody waits for this one: the next operation tries again.
        qCWarning(lcStorage).noquote()
            << "MomentsManager - initialisation failed:" << describeError(e);
    }
}

QCoro::Task<void> MomentsManager::init()
{
    // One storage object for the manager's life: an initialisation may still be reading
    // through it when another one starts.
    if (!m_storage)
        m_storage = std::make_unique<StorageService>();
    co_await m_storage->ensureDatabaseInitialized();
    co_await loadInitialMoments(true);
    m_initialized = true;
}

QCoro::Task<void> MomentsManager::loadInitialMoments(bool resetPages)
{
    if (resetPages || m_loadedPages == 0)
        m_loadedPages = 1;
    try {
        // Named tasks: GCC 12 destroys temporaries of a co_await expression twice.
        auto reading = m_storage->getRoleMoments(m_roleId, m_loadedPages * kPageSize, 0);
        QList<Record> moments = co_await std::move(reading);
        auto counting = m_storage->getRoleMomentsCount(m_roleId);
        const int count = co_await std::move(counting);
        m_loaded = std::move(moments);
        m_hasMore = m_loaded.size() < count;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "MomentsManager - loading moments failed:" << describeError(e);
    }
}

QCoro::Task<QList<Record>> MomentsManager::refreshMoments()
{
    if (!m_initialized)
        co_await init();
    else
        co_await loadInitialMoments(false);
    // A copy: QCoro moves out of what co_return names.
    co_return QList<Record>(m_loaded);
}

} // namespace vanti
