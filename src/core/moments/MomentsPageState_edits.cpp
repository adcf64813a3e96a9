// Likes, comment and moment edits, pictures and the header picture of the moments page: each
// goes through the role's manager and ends in a toast.
#include "core/moments/MomentsManager.h"
#include "core/moments/MomentsPageState.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

namespace vanti {

namespace {

// The place of the comment with that row id in the moment, or -1.
int commentIndexOf(const QList<Record> &moments, const QString &momentId, qint64 commentId)
{
    // Looks by row id because positions shift when comments are added or removed. For comments
    // with ids 5, 8 and 9, id 8 gives 1; a moment that is not in the list, or one without a
    // comment array, gives -1.
    for (const Record &moment : moments) {
        if (json::getString(moment, "id") != momentId)
            continue;
        const Record comments = json::valueOrNull(moment, "comments");
        if (!comments.is_array())
            return -1;
        for (size_t i = 0; i < comments.size(); ++i) {
            if (json::getInt(comments[i], "id", -1) == commentId)
                return int(i);
        }
    }
    return -1;
}

} // namespace

// Ignored without a toast until start-up is done. The manager's answer picks the message: true is
// told as liked, false as like taken back.
QCoro::Task<void> MomentsPageState::_toggleLike(QString momentId)
{
    if (!m_isInitialized)
        co_return;
    const auto alive = m_lifetime.guard();
    // Held by the coroutine so that the manager outlives the wait even if the page does not.
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    try {
        auto toggling = manager->toggleLike(momentId);
        const bool liked = co_await std::move(toggling);
        if (alive)
            info(liked ? T::pick("点赞成功", "Like success") : T::pick("已取消点赞", "Like canceled"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "切换点赞状态失败: " << describeError(e);
        if (alive)
            error(T::pick("操作失败，请重试", "Operation failed, please try again"));
    }
}

// The text is wrapped in an optional that has a value, so even an empty string means an edit and
// never a deletion.
QCoro::Task<void> MomentsPageState::_saveEditedComment(QString momentId, qint64 commentId, QString text)
{
    auto editing = changeComment(std::move(momentId), commentId, std::move(text));
    co_await std::move(editing);
}

QCoro::Task<void> MomentsPageState::_deleteComment(QString momentId, qint64 commentId)
{
    // The missing text is what tells changeComment to delete.
    auto deleting = changeComment(std::move(momentId), commentId, std::nullopt);
    co_await std::move(deleting);
}

QCoro::Task<void> MomentsPageState::changeComment(QString momentId, qint64 commentId,
                                                  std::optional<QString> text)
{
    // Without start-up there may be no manager to call, so the method stops here and says so.
    if (!m_isInitialized) {
        error(T::pick("系统未初始化，请重试", "System not initialized, please try again"));
        co_return;
    }
    const bool remove = !text.has_value();
    const auto alive = m_lifetime.guard();
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    try {
        // The text is read only in the edit branch; on a deletion the optional is empty and must
        // not be dereferenced.
        auto changing = remove ? manager->deleteCommentById(momentId, commentId)
                               : manager->updateCommentById(momentId, commentId, *text);
        const bool found = co_await std::move(changing);
        if (!alive)
            co_return;
        // False means the manager found no such comment, for example because it was deleted while
        // the dialog stood open. That is told apart from a failed change, which arrives as an
        // exception.
        if (!found)
            error(T::pick("评论不存在", "Comment does not exist"));
        else
            info(remove ? T::pick("评论删除成功", "Comment deleted success")
                        : T::pick("评论编辑成功", "Comment edited success"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace()
            << (remove ? "删除评论失败: " : "编辑评论失败: ") << describeError(e);
        if (alive)
            error(remove ? T::pick("评论删除失败，请重试", "Comment deleted failed, please try again")
                         : T::pick("评论编辑失败，请重试", "Comment edited failed, please try again"));
    }
}

// Turns the row id into the position that _regenerateAIComment expects, just before calling it, so
// there is no wait in which the position could go stale. That method goes back to the row id
// before it asks the model.
QCoro::Task<void> MomentsPageState::regenerateComment(QString momentId, qint64 commentId)
{
    const int index = commentIndexOf(m_moments, momentId, commentId);
    if (index < 0) {
        error(T::pick("评论不存在", "Comment does not exist"));
        co_return;
    }
    auto rewriting = _regenerateAIComment(momentId, index);
    co_await std::move(rewriting);
}

// Does nothing until start-up is done. A failure is both logged and shown with its reason, because
// the user must learn that the moment is still there.
QCoro::Task<void> MomentsPageState::_deleteMoment(QString momentId)
{
    if (!m_isInitialized)
        co_return;
    const auto alive = m_lifetime.guard();
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    try {
        auto deleting = manager->deleteMoment(momentId);
        co_await std::move(deleting);
        if (alive)
            info(T::pick("动态删除成功", "Moment deleted success"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "动态删除失败: " << describeError(e);
        if (alive)
            error(T::pick("动态删除失败: ", "Moment deleted failed: ") + describeError(e));
    }
}

QCoro::Task<void> MomentsPageState::_saveEditedMoment(QString momentId, QString text)
{
    // Spaces and line breaks at both ends are dropped, and the trimmed text is what gets stored: "
    // hello " becomes "hello". Text made only of spaces counts as empty and is refused, so an edit
    // cannot blank a moment.
    const QString trimmed = text.trimmed();
    if (!m_isInitialized || trimmed.isEmpty()) {
        warning(T::pick("请输入动态内容...", "Please enter moment content..."));
        co_return;
    }
    const auto alive = m_lifetime.guard();
    const std::shared_ptr<MomentsManager> manager = m_momentsManager;
    try {
        auto updating = manager->updateMomentContent(momentId, trimmed);
        co_await std::move(updating);
        if (alive)
            info(T::pick("动态编辑成功", "Moment edited success"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "动态编辑失败: " << describeError(e);
        if (alive)
            error(T::pick("动态编辑失败: ", "Moment edited failed: ") + describeError(e));
    }
}

// Success shows no toast; only a failure is told.
QCoro::Task<void> MomentsPageState::_loadMore()
{
    const auto alive = m_lifetime.guard();
    try {
        // Needs the manager but not a finished start-up. Thrown inside the try, so a missing
        // manager ends in the same log line and toast as a failed load.
        if (!m_momentsManager)
            throw VantiError(QString::fromLatin1("the moments are not loaded"));
        const std::shared_ptr<MomentsManager> manager = m_momentsManager;
        auto loading = manager->loadMoreMoments();
        co_await std::move(loading);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote().nospace() << "加载更多动态失败: " << describeError(e);
        if (alive)
            error(T::pick("加载更多失败", "Failed to load more"));
    }
}

QCoro::Task<void> MomentsPageState::updateMomentImage(QString momentId, QString url)
{
    const auto alive = m_lifetime.guard();
    try {
        // The text of this exception becomes the reason shown in the toast below.
        if (!m_momentsManager)
            throw VantiError(T::pick("系统未初始化，请重试", "System not initialized, please try again"));
        const std::shared_ptr<MomentsManager> manager = m_momentsManager;
        // The list holds just the new address, so a moment that had three pictures has one
        // afterwards.
        auto updating = manager->updateMomentImages(momentId, QStringList{url});
        co_await std::move(updating);
        if (alive)
            info(T::pick("配图更新成功", "Attachment image updated success"));
    } catch (const std::exception &e) {
        if (alive)
            error(T::pick("更新配图失败: ", "Update attachment image failed: ") + describeError(e));
    }
}

// Changes the working copy first and stores afterwards, so the header shows the new picture
// without waiting. On failure only the headerImage key is put back, which keeps other changes made
// to the role config in the meantime.
QCoro::Task<void> MomentsPageState::updateHeaderImage(QString url, RoleStore onRoleChanged)
{
    const auto alive = m_lifetime.guard();
    const auto had = m_currentRoleConfig.find("headerImage");
    // Kept for the way back. A null record stands for "there was no picture", whether the key was
    // missing or held null.
    const Record before = had == m_currentRoleConfig.end() ? Record() : *had;
    Record changed = m_currentRoleConfig;
    changed["headerImage"] = toStd(url);
    setCurrentRoleConfig(changed);
    try {
        // An empty function would throw on the call anyway; this gives the failure a readable
        // reason and sends it down the same restore path.
        if (!onRoleChanged)
            throw VantiError(QString::fromLatin1("no one stores the role"));
        // The opener gets a copy of its own, independent of later changes to the working copy.
        auto storing = onRoleChanged(Record(m_currentRoleConfig));
        co_await std::move(storing);
        if (alive)
            info(T::pick("背景图更新成功", "Background image updated success"));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "Storing the moments header failed:" << describeError(e);
        // A closed page has no header to restore and no toast to show.
        if (!alive)
            co_return;
        // The header shows what is stored, unless another choice came meanwhile.
        if (json::getString(m_currentRoleConfig, "headerImage") == url) {
            Record restored = m_currentRoleConfig;
            // The key is removed instead of set to null, so the config again looks like one that
            // never had a picture.
            if (before.is_null())
                restored.erase("headerImage");
            else
                restored["headerImage"] = before;
            setCurrentRoleConfig(restored);
        }
        error(T::pick("更新背景图失败: ", "Update background image failed: ") + describeError(e));
    }
}

} // namespace vanti
