/*
 * Puts the moments operations of the storage behind a ready database. Every method first awaits
 * ensureDatabaseInitialized() and then hands its arguments unchanged to the dbService() method of
 * the same name, so a new method here must keep that order. An exception from either step reaches
 * the awaiting caller, except that getRelatedChatRecords() turns a failed start into an empty
 * list. Nothing is cached or checked at this level.
 */
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

namespace vanti {

// The coroutine keeps the reference, not a copy, and uses it after the first co_await, so the
// caller's object must live until the task completes. The same holds for the reference parameters
// of the methods below.
QCoro::Task<void> StorageService::createMoment(const Record &moment)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().createMoment(moment);
}

QCoro::Task<QList<Record>> StorageService::getRoleMoments(const QString &roleId, int limit,
                                                          int offset)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getRoleMoments(roleId, limit, offset);
}

QCoro::Task<int> StorageService::getRoleMomentsCount(const QString &roleId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().getRoleMomentsCount(roleId);
}

QCoro::Task<bool> StorageService::toggleMomentLike(const QString &momentId,
                                                   const QString &userName)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().toggleMomentLike(momentId, userName);
}

QCoro::Task<void> StorageService::addMomentComment(const QString &momentId,
                                                   const QString &userName,
                                                   const QString &content)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().addMomentComment(momentId, userName, content);
}

QCoro::Task<void> StorageService::updateMomentComment(qint64 commentId, const QString &content)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().updateMomentComment(commentId, content);
}

QCoro::Task<void> StorageService::deleteMomentComment(qint64 commentId)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().deleteMomentComment(commentId);
}

QCoro::Task<void> StorageService::updateMomentImages(const QString &momentId,
                                                     const QStringList &imageUrls)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().updateMomentImages(momentId, imageUrls);
}

QCoro::Task<void> StorageService::updateMomentContent(const QString &momentId,
                                                      const QString &content)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().updateMomentContent(momentId, content);
}

QCoro::Task<void> StorageService::deleteMoment(const QString &momentId)
{
    co_await ensureDatabaseInitialized();
    co_await dbService().deleteMoment(momentId);
}

QCoro::Task<int> StorageService::deleteRoleMoments(const QString &roleId)
{
    co_await ensureDatabaseInitialized();
    co_return co_await dbService().deleteRoleMoments(roleId);
}

QCoro::Task<QList<Record>> StorageService::getRelatedChatRecords(const QString &momentId)
{
    // The try covers the start of the database alone: if that throws a std::exception, the caller
    // sees no related records. A failure of the query itself, after the block, still propagates.
    try {
        co_await ensureDatabaseInitialized();
    } catch (const std::exception &) {
        co_return QList<Record>();
    }
    co_return co_await dbService().getRelatedChatRecords(momentId);
}

} // namespace vanti
