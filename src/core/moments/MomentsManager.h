#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

namespace vanti {

class StorageService;

// The loaded part of one role's moments feed: the newest moments, 20 to a page, newest first.
// One instance per role id, shared by everyone who asks for it until released; making one starts
// loading its first page without waiting. This is what the chat's context reads (the role's
// latest moments); the feed's editing operations belong to the moments screens.
class MomentsManager
{
public:
    static constexpr int kPageSize = 20;

    static std::shared_ptr<MomentsManager> forRole(const QString &roleId);
    // Forgets the instance of the role (holders keep a working one); nothing for an unknown id.
    static void releaseInstance(const QString &roleId);

    ~MomentsManager();

    const QString &roleId() const { return m_roleId; }
    // The moments held now, newest first (a copy).
    QList<Record> loadedMoments() const { return m_loaded; }
    bool hasMore() const { return m_hasMore; }
    bool isInitialized() const { return m_initialized; }

    // Reads the loaded pages again; waits for the first load when it has not ended yet.
    QCoro::Task<QList<Record>> refreshMoments();

private:
    explicit MomentsManager(const QString &roleId);
    static QCoro::Task<void> initDetached(std::shared_ptr<MomentsManager> self);
    QCoro::Task<void> init();
    QCoro::Task<void> loadInitialMoments(bool resetPages);

    QString m_roleId;
    QList<Record> m_loaded;
    std::unique_ptr<StorageService> m_storage;
    bool m_initialized = false;
    bool m_hasMore = true;
    int m_loadedPages = 0;
};

} // namespace vanti
