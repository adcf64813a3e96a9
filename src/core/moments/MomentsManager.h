#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// The loaded part of one role's moments feed: the newest moments, 20 to a page, newest
// display time first. One instance per role id, shared by the moments page, the scheduler and
// the chat (which puts the newest moments into its prompt) until released; making one starts
// loading its first page without waiting.
//
// Every change goes to the store first, then to the list, then to the one listener; a store
// failure leaves the list as it was and reaches the caller. Operations keep the manager alive
// while they run, so a page may release it with a reply still on its way.
class MomentsManager : public std::enable_shared_from_this<MomentsManager>
{
public:
    static constexpr int kPageSize = 20;

    using Listener = std::function<void(const QList<Record> &moments)>;

    static std::shared_ptr<MomentsManager> forRole(const QString &roleId);
    // Disposes of the role's instance and forgets it (holders keep a working one); nothing for
    // an unknown id.
    static void releaseInstance(const QString &roleId);
    // The name under which the user's likes and comments are stored: "我" in the Chinese
    // interface, "ME" otherwise.
    static QString userFeedName();

    ~MomentsManager();

    // The one listener; whoever sets it last is told. It receives the manager's own list.
    void setOnMomentsChanged(Listener listener);
    // Drops the listener; the list and the store stay usable.
    void dispose();

    const QString &roleId() const { return m_roleId; }
    // The moments held now, newest first.
    const QList<Record> &loadedMoments() const { return m_loaded; }
    bool hasMore() const { return m_hasMore; }
    bool isInitialized() const { return m_initialized; }

    // Waits for the one initialisation (opening the store and reading the first page); starts
    // it again when an earlier one failed. Throws what opening the store throws.
    QCoro::Task<void> ensureInitialized();

    // Reads all loaded pages again from the top and answers the list.
    QCoro::Task<QList<Record>> refreshMoments();
    // Appends the next page and answers it; empty when nothing is left, the read failed or
    // another load is still under way (that one appends the page).
    QCoro::Task<QList<Record>> loadMoreMoments();
    // Gives the moment its id and role id, stamps the times it lacks, stores it and refreshes.
    QCoro::Task<void> addMoment(Record moment);
    // The new liked state of the user's like.
    QCoro::Task<bool> toggleLike(QString momentId);
    // Stores a comment (by the user unless another author is named) and refreshes.
    QCoro::Task<void> addComment(QString momentId, QString text,
                                 std::optional<QString> userName = std::nullopt);
    // The comment at `index` of a loaded moment; nothing happens when the moment is not
    // loaded, the index is out of range or the comment has no row id.
    QCoro::Task<void> updateComment(QString momentId, int index, QString text);
    QCoro::Task<void> deleteComment(QString momentId, int index);
    // The comment with that row id, wherever it stands now in a loaded moment: false (and no
    // change) when the moment is not loaded or no longer has it.
    QCoro::Task<bool> updateCommentById(QString momentId, qint64 commentId, QString text);
    QCoro::Task<bool> deleteCommentById(QString momentId, qint64 commentId);
    QCoro::Task<void> updateMomentImages(QString momentId, QStringList images);
    QCoro::Task<void> updateMomentContent(QString momentId, QString content);
    QCoro::Task<void> deleteMoment(QString momentId);
    // Deletes every moment of the role (in batches), then empties the list.
    QCoro::Task<void> clearAllMoments();
    // Page count 0 and hasMore true; the list stays.
    void resetLoadedPages();

private:
    explicit MomentsManager(const QString &roleId);

    std::shared_ptr<QPromise<void>> startInitialization();
    static QCoro::Task<void> runInitialization(std::shared_ptr<MomentsManager> self,
                                               std::shared_ptr<QPromise<void>> run);
    QCoro::Task<void> initialize();
    QCoro::Task<void> loadInitialMoments(bool resetPages);
    QCoro::Task<QList<Record>> appendNextPage();
    // The row id of the comment at `index` of a loaded moment, if it has one.
    std::optional<qint64> commentIdAt(const QString &momentId, int index);
    // Updates (or, with `remove`, deletes) the comment with the row id in a loaded moment: the
    // store first, then the moment's copy of its comments. False when it is not there.
    QCoro::Task<bool> changeComment(QString momentId, qint64 commentId, bool remove, QString text);
    Record *findLoaded(const QString &momentId);
    void notify();
    // A moment id of the role never issued before in this process.
    QString nextMomentId() const;

    QString m_roleId;
    QList<Record> m_loaded;
    std::unique_ptr<StorageService> m_storage;
    Listener m_listener;
    // The initialisation under way, shared by everyone who waits for it.
    std::shared_ptr<QPromise<void>> m_initRun;
    bool m_initialized = false;
    bool m_hasMore = true;
    bool m_loadingMore = false;
    int m_loadedPages = 0;
};

} // namespace vanti
