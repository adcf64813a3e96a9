/*
 * Keeps the loaded moments of each role in memory beside the store and reports changes to a
 * listener. An operation first waits for the shared initialisation, then writes to the store, and
 * then either reads the loaded pages again or patches the one matching entry of the list. Since
 * these are coroutines, the list can be replaced during any wait, so entries are found again by id
 * afterwards and no pointer into the list is kept across a store call. The maps and the list have
 * no lock, so the code relies on its calls not running in parallel.
 */
#include "core/moments/MomentsManager.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <algorithm>

namespace vanti {

namespace {

// The map owns a share of each manager, so one stays alive without other holders until
// releaseInstance erases it.
QHash<QString, std::shared_ptr<MomentsManager>> &instances()
{
    static QHash<QString, std::shared_ptr<MomentsManager>> map;
    return map;
}

// The last moment id issued per role in this process, in milliseconds (kept across releases,
// so a new manager of the role never issues one of the old one's ids again).
QHash<QString, qint64> &lastIssuedIds()
{
    static QHash<QString, qint64> map;
    return map;
}

const char *const kUpdateFailed = "MomentsManager - 更新评论失败: ";
const char *const kDeleteFailed = "MomentsManager - 删除评论失败: ";

} // namespace

std::shared_ptr<MomentsManager> MomentsManager::forRole(const QString &roleId)
{
    auto &map = instances();
    if (auto it = map.find(roleId); it != map.end())
        return it.value();
    // The constructor is private, which rules out std::make_shared. The shared_ptr has to own the
    // object before startInitialization, because that calls shared_from_this().
    std::shared_ptr<MomentsManager> manager(new MomentsManager(roleId));
    map.insert(roleId, manager);
    // Comes after the insert: the start may run code at once, and a forRole call for the same role
    // from there must find this manager, not create a second one.
    manager->startInitialization();
    return manager;
}

void MomentsManager::releaseInstance(const QString &roleId)
{
    auto &map = instances();
    if (auto it = map.find(roleId); it != map.end()) {
        // Holders and running operations may keep the object alive after the erase, so its
        // listener is dropped here, or it would still be called for a released manager.
        it.value()->dispose();
        map.erase(it);
    }
}

QString MomentsManager::userFeedName()
{
    return T::pick("我", "ME");
}

MomentsManager::MomentsManager(const QString &roleId) : m_roleId(roleId) {}

// Defaulted here and not in the header, where StorageService is only declared: the unique_ptr
// needs the complete type to delete it.
MomentsManager::~MomentsManager() = default;

void MomentsManager::setOnMomentsChanged(Listener listener)
{
    m_listener = std::move(listener);
}

void MomentsManager::dispose()
{
    m_listener = nullptr;
}

// Calls the listener directly, before the operation goes on. The argument refers to the live list,
// so a listener that wants to keep moments must copy them.
void MomentsManager::notify()
{
    // A copy: the listener may replace itself while it runs.
    if (const Listener listener = m_listener)
        listener(m_loaded);
}

// The pointer leads into m_loaded and holds only until the list next changes, so use it before any
// co_await. The non-const loop also detaches the list, so copies given out earlier are not altered
// through it.
Record *MomentsManager::findLoaded(const QString &momentId)
{
    const std::string id = toStd(momentId);
    for (Record &moment : m_loaded) {
        const auto it = moment.find("id");
        if (it != moment.end() && it->is_string() && it->get_ref<const std::string &>() == id)
            return &moment;
    }
    return nullptr;
}

QString MomentsManager::nextMomentId() const
{
    // A role without an entry starts at 0. The method can be const because the counter lives
    // outside the manager.
    qint64 &last = lastIssuedIds()[m_roleId];
    // Strictly rising even when the clock stands still or goes back: with last at 1000, a clock of
    // 1000 or 900 gives 1001, while a clock of 5000 gives 5000.
    last = std::max(Clock::nowMs(), last + 1);
    return m_roleId + QLatin1Char('_') + QString::number(last);
}

// With 0 pages, the next append reads from offset 0 and the next refresh reads one page.
void MomentsManager::resetLoadedPages()
{
    m_loadedPages = 0;
    m_hasMore = true;
}

// ---- Initialisation ----

std::shared_ptr<QPromise<void>> MomentsManager::startInitialization()
{
    auto run = std::make_shared<QPromise<void>>();
    run->start();
    // Set before the task starts: a run that ends at once clears this field, and a later
    // assignment would leave a finished run in it.
    m_initRun = run;
    // The task holds the manager until it has ended, released or not. It may end before this
    // returns (with the database open, nothing waits), so the caller keeps `run`.
    auto running = runInitialization(shared_from_this(), run);
    Q_UNUSED(running);
    return run;
}

QCoro::Task<void> MomentsManager::runInitialization(std::shared_ptr<MomentsManager> self,
                                                    std::shared_ptr<QPromise<void>> run)
{
    std::exception_ptr failure;
    try {
        co_await self->initialize();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "MomentsManager - initialisation failed:" << describeError(e);
        // Kept until after the catch block, so that m_initRun is cleared before the promise ends.
        // A waiter that resumes and tries again then starts a new run instead of joining the
        // failed one.
        failure = std::current_exception();
    }
    // A failed run is forgotten, so the next operation tries again.
    if (self->m_initRun == run)
        self->m_initRun.reset();
    if (failure)
        run->setException(failure);
    run->finish();
}

QCoro::Task<void> MomentsManager::ensureInitialized()
{
    if (m_initialized)
        co_return;
    auto self = shared_from_this();
    // The local pointer keeps the promise alive even if the run has already ended and cleared
    // m_initRun.
    const std::shared_ptr<QPromise<void>> run = m_initRun ? m_initRun : startInitialization();
    // Rethrows the failure of the run.
    QFuture<void> ended = run->future();
    co_await ended;
}

QCoro::Task<void> MomentsManager::initialize()
{
    // One storage object for the manager's life.
    if (!m_storage)
        m_storage = std::make_unique<StorageService>();
    co_await m_storage->ensureDatabaseInitialized();
    co_await loadInitialMoments(true);
    // Reached even when reading the first page failed, since loadInitialMoments catches that
    // error; the list is then empty and a refresh can fill it. Only an error from opening the
    // store leaves this false.
    m_initialized = true;
}

QCoro::Task<void> MomentsManager::loadInitialMoments(bool resetPages)
{
    // A refresh keeps the page count: with 3 pages loaded it reads 60 moments from offset 0 in one
    // go. A count of 0 would ask for none, so it becomes 1.
    if (resetPages || m_loadedPages == 0)
        m_loadedPages = 1;
    try {
        // Named tasks: GCC 12 destroys temporaries of a co_await expression twice.
        auto reading = m_storage->getRoleMoments(m_roleId, m_loadedPages * kPageSize, 0);
        QList<Record> moments = co_await std::move(reading);
        auto counting = m_storage->getRoleMomentsCount(m_roleId);
        const int count = co_await std::move(counting);
        // The list is replaced only after both reads succeeded, so a failure in either leaves the
        // old list and m_hasMore in place.
        m_loaded = std::move(moments);
        // With 45 moments stored, 2 pages give 40 < 45, so more remain; 3 pages give 45 and the
        // flag turns false.
        m_hasMore = m_loaded.size() < count;
        notify();
    } catch (const std::exception &e) {
        // The error ends here, so refreshMoments answers the old list, and addMoment does not fail
        // over a re-read once its moment is stored.
        qCWarning(lcStorage).noquote()
            << "MomentsManager - loading moments failed:" << describeError(e);
    }
}

// ---- Reading ----

QCoro::Task<QList<Record>> MomentsManager::refreshMoments()
{
    // Holds the manager in the coroutine's frame, so releasing it during a wait cannot destroy the
    // members used afterwards. The other operations do the same.
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await loadInitialMoments(false);
    // A copy: QCoro moves out of what co_return names.
    co_return QList<Record>(m_loaded);
}

QCoro::Task<QList<Record>> MomentsManager::loadMoreMoments()
{
    // The offset is the page count when the read starts: a second load running beside the
    // first would read and append the same page again.
    if (m_loadingMore)
        co_return QList<Record>();
    auto self = shared_from_this();
    // Set before the first wait, so a second call that arrives during it already sees the flag.
    m_loadingMore = true;
    QList<Record> page;
    try {
        auto appending = appendNextPage();
        page = co_await std::move(appending);
    } catch (...) {
        // Without this reset, one failed initialisation would make every later call return an
        // empty list.
        m_loadingMore = false;
        throw;
    }
    m_loadingMore = false;
    co_return page;
}

QCoro::Task<QList<Record>> MomentsManager::appendNextPage()
{
    co_await ensureInitialized();
    if (!m_hasMore)
        co_return QList<Record>();
    try {
        // Pages count from 0, so with 2 pages loaded the third starts at offset 40.
        auto reading = m_storage->getRoleMoments(m_roleId, kPageSize, m_loadedPages * kPageSize);
        QList<Record> page = co_await std::move(reading);
        if (page.isEmpty()) {
            m_hasMore = false;
            co_return QList<Record>();
        }
        m_loaded.append(page);
        // A short last page counts as a whole one; the next refresh then simply asks for more than
        // there is.
        ++m_loadedPages;
        auto counting = m_storage->getRoleMomentsCount(m_roleId);
        const int count = co_await std::move(counting);
        m_hasMore = m_loaded.size() < count;
        notify();
        co_return page;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "MomentsManager - loading more moments failed:" << describeError(e);
    }
    co_return QList<Record>();
}

// ---- Changes ----

QCoro::Task<void> MomentsManager::addMoment(Record moment)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    // Setting a key on a JSON array or string would throw, so anything but an object is replaced
    // by an empty one.
    if (!moment.is_object())
        moment = Record::object();
    // Overwrites an id the caller may have supplied, unlike the times below, which are kept when
    // present.
    moment["id"] = toStd(nextMomentId());
    moment["role_id"] = toStd(m_roleId);
    // Read once, so the times filled in below are identical.
    const std::string now = toStd(Clock::nowIso());
    for (const char *key : {"timestamp", "created_at", "updated_at"}) {
        const auto it = moment.find(key);
        if (it == moment.end() || it->is_null())
            moment[key] = now;
    }
    co_await m_storage->createMoment(moment);
    // Read again instead of put in front: the moment may carry a past timestamp, and its place
    // depends on that.
    co_await refreshMoments();
}

QCoro::Task<bool> MomentsManager::toggleLike(QString momentId)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    const QString me = userFeedName();
    // The store decides the new state. The code below makes the list agree with the answer and
    // does not toggle a second time.
    const bool liked = co_await m_storage->toggleMomentLike(momentId, me);
    // Looked up after the store call: the list may have been replaced meanwhile.
    if (Record *moment = findLoaded(momentId)) {
        const std::string name = toStd(me);
        Record likes = moment->contains("likes") && (*moment)["likes"].is_array()
                           ? (*moment)["likes"]
                           : Record::array();
        // A re-read during the wait may already have brought the new state, so the name is added
        // only when absent and removed only when present. This avoids a double entry.
        const auto at = std::find(likes.begin(), likes.end(), Record(name));
        if (liked && at == likes.end())
            likes.push_back(name);
        else if (!liked && at != likes.end())
            likes.erase(at);
        (*moment)["likes"] = std::move(likes);
        (*moment)["isLiked"] = liked;
    }
    notify();
    co_return liked;
}

QCoro::Task<void> MomentsManager::addComment(QString momentId, QString text,
                                             std::optional<QString> userName)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    // Only a missing name falls back to the user; an empty string that was passed is stored as the
    // author.
    const QString author = userName ? *userName : userFeedName();
    co_await m_storage->addMomentComment(momentId, author, text);
    co_await refreshMoments();
}

QCoro::Task<void> MomentsManager::updateComment(QString momentId, int index, QString text)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    // The index is turned into a row id before the store is called, because positions can shift
    // during the wait while the row id keeps pointing to the same comment.
    if (const std::optional<qint64> id = commentIdAt(momentId, index)) {
        auto changing = changeComment(std::move(momentId), *id, false, std::move(text));
        co_await std::move(changing);
    }
}

QCoro::Task<void> MomentsManager::deleteComment(QString momentId, int index)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    if (const std::optional<qint64> id = commentIdAt(momentId, index)) {
        auto changing = changeComment(std::move(momentId), *id, true, QString());
        co_await std::move(changing);
    }
}

QCoro::Task<bool> MomentsManager::updateCommentById(QString momentId, qint64 commentId,
                                                    QString text)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    auto changing = changeComment(std::move(momentId), commentId, false, std::move(text));
    co_return co_await std::move(changing);
}

QCoro::Task<bool> MomentsManager::deleteCommentById(QString momentId, qint64 commentId)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    auto changing = changeComment(std::move(momentId), commentId, true, QString());
    co_return co_await std::move(changing);
}

namespace {

// The position of the comment with the row id in a moment's comments, or -1.
qsizetype commentPosition(const Record &moment, qint64 commentId)
{
    const auto comments = moment.find("comments");
    if (comments == moment.end() || !comments->is_array())
        return -1;
    for (size_t i = 0; i < comments->size(); ++i) {
        const Record &comment = (*comments)[i];
        if (comment.is_object() && comment.contains("id") && comment["id"].is_number_integer()
            && comment["id"].get<qint64>() == commentId)
            return qsizetype(i);
    }
    return -1;
}

} // namespace

std::optional<qint64> MomentsManager::commentIdAt(const QString &momentId, int index)
{
    const Record *moment = findLoaded(momentId);
    if (!moment || !moment->contains("comments") || !(*moment)["comments"].is_array())
        return std::nullopt;
    const Record &comments = (*moment)["comments"];
    if (index < 0 || size_t(index) >= comments.size())
        return std::nullopt;
    const Record &comment = comments[size_t(index)];
    if (!comment.is_object() || !comment.contains("id") || !comment["id"].is_number_integer())
        return std::nullopt;
    return comment["id"].get<qint64>();
}

// Takes no share of the manager itself: the calling operations hold one in their frames while they
// wait for this. They must also have finished the initialisation, which creates m_storage.
QCoro::Task<bool> MomentsManager::changeComment(QString momentId, qint64 commentId, bool remove,
                                                QString text)
{
    const Record *moment = findLoaded(momentId);
    if (!moment || commentPosition(*moment, commentId) < 0)
        co_return false;
    try {
        if (remove)
            co_await m_storage->deleteMomentComment(commentId);
        else
            co_await m_storage->updateMomentComment(commentId, text);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace()
            << (remove ? kDeleteFailed : kUpdateFailed) << describeError(e);
        // Passed on before the list is touched, so the list still shows the comment as it was.
        throw;
    }
    // The list may have changed while the store worked: the comment is found again.
    Record *current = findLoaded(momentId);
    const qsizetype at = current ? commentPosition(*current, commentId) : -1;
    // The store has already made the change, so the answer is true although the list has nothing
    // left to patch and the listener is not called.
    if (at < 0)
        co_return true;
    Record updated = (*current)["comments"];
    if (remove)
        updated.erase(size_t(at));
    else
        updated[size_t(at)]["content"] = toStd(text);
    (*current)["comments"] = std::move(updated);
    notify();
    co_return true;
}

QCoro::Task<void> MomentsManager::updateMomentImages(QString momentId, QStringList images)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->updateMomentImages(momentId, images);
    // Patched in place without a re-read, and skipped when the moment is not loaded. The listener
    // is called either way.
    if (Record *moment = findLoaded(momentId)) {
        (*moment)["images"] = json::fromStringList(images);
        (*moment)["updated_at"] = toStd(Clock::nowIso());
    }
    notify();
}

QCoro::Task<void> MomentsManager::updateMomentContent(QString momentId, QString content)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->updateMomentContent(momentId, content);
    if (Record *moment = findLoaded(momentId)) {
        (*moment)["content"] = toStd(content);
        (*moment)["updated_at"] = toStd(Clock::nowIso());
    }
    notify();
}

QCoro::Task<void> MomentsManager::deleteMoment(QString momentId)
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    co_await m_storage->deleteMoment(momentId);
    const std::string id = toStd(momentId);
    // Compares against a std::string made once outside the loop. Entries without a text id stay.
    m_loaded.removeIf([&id](const Record &moment) {
        const auto it = moment.find("id");
        return it != moment.end() && it->is_string() && it->get_ref<const std::string &>() == id;
    });
    notify();
}

QCoro::Task<void> MomentsManager::clearAllMoments()
{
    auto self = shared_from_this();
    co_await ensureInitialized();
    // Every moment of the role, however many: batches of a thousand until none is left.
    co_await m_storage->deleteRoleMoments(m_roleId);
    // Happens only after the store call succeeded. The reset leaves m_hasMore true, so the next
    // loadMoreMoments reads from offset 0 and, finding nothing, turns it false.
    m_loaded.clear();
    resetLoadedPages();
    notify();
}

} // namespace vanti
