/*
 * Wraps the storage service's live page calls in coroutines that convert rows to and from
 * LivePageConfig and turn exceptions into a logged neutral result. Creating and updating follow
 * one path: ask whether the slug is held, build the row with the current time, then save it. The
 * coroutines reach the storage through this object, so the manager and its storage must outlive a
 * task that is still running. Slug form is tested in isSlugAvailable alone; the other coroutines
 * pass the slug on as it is.
 */
#include "core/livepages/LivePageManager.h"

#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/Log.h"
#include "core/storage/StorageService.h"

#include <exception>

namespace vanti {

namespace {

// The prefixes hold Chinese text, so they are decoded as UTF-8.
void logFailure(const char *prefix, const std::exception &error)
{
    qCWarning(lcStorage).noquote() << QString::fromUtf8(prefix) + QString::fromUtf8(error.what());
}

} // namespace

// Every call below is named before it is awaited: GCC 12 destroys the temporaries of a call
// inside a co_await expression twice.

QCoro::Task<QList<LivePageConfig>> LivePageManager::getAllLivePages()
{
    QList<LivePageConfig> pages;
    try {
        const QList<Record> rows = co_await m_storage.getLivePages();
        pages.reserve(rows.size());
        for (const Record &row : rows)
            pages.append(LivePageConfig::fromJson(row));
    } catch (const std::exception &error) {
        logFailure("LivePageManager.getAllLivePages - 获取LivePage失败: ", error);
        // Drops the rows converted before the failure: if the third of five throws, the caller
        // gets none, not two.
        pages.clear();
    }
    co_return pages;
}

// None can mean no such record or a failed read; only the log tells them apart.
QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageBySlug(QString slug)
{
    try {
        const std::optional<Record> row = co_await m_storage.getLivePageBySlug(slug);
        if (!row)
            co_return std::nullopt;
        co_return LivePageConfig::fromJson(*row);
    } catch (const std::exception &error) {
        logFailure("LivePageManager.getLivePageBySlug - 获取LivePage失败: ", error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageById(QString id)
{
    try {
        const std::optional<Record> row = co_await m_storage.getLivePageById(id);
        if (!row)
            co_return std::nullopt;
        co_return LivePageConfig::fromJson(*row);
    } catch (const std::exception &error) {
        logFailure("LivePageManager.getLivePageById - 获取LivePage失败: ", error);
    }
    co_return std::nullopt;
}

// One time goes into both fields, so a record made here starts with createdAt equal to updatedAt.
LivePageConfig LivePageManager::NewPage::toRecord(QString id, qint64 nowMs) const
{
    LivePageConfig config;
    config.id = std::move(id);
    config.name = name;
    config.slug = slug;
    config.icon = icon;
    config.showIcon = showIcon;
    config.htmlCode = htmlCode;
    config.dataDefine = dataDefine;
    config.dataDemo = dataDemo;
    config.note = note;
    config.createdAt = nowMs;
    config.updatedAt = nowMs;
    return config;
}

QCoro::Task<bool> LivePageManager::createLivePage(NewPage page)
{
    try {
        // Spares a save that would fail and logs the clash as information; the deciding check is
        // the one in the save.
        auto checking = m_storage.livePageSlugExists(page.slug);
        if (co_await std::move(checking)) {
            qCInfo(lcStorage).noquote()
                << QStringLiteral("LivePageManager.createLivePage - slug 已存在: ") + page.slug;
            co_return false;
        }
        const LivePageConfig config = page.toRecord(newUuid(), Clock::nowMs());
        // The store checks the slug again inside its write, so a create that took the slug
        // between the check above and this save makes this one fail instead of replacing it.
        const Record row = config.toJson();
        auto saving = m_storage.saveLivePage(row);
        co_await std::move(saving);
        qCInfo(lcStorage).noquote()
            << QStringLiteral("LivePageManager.createLivePage - 创建成功: ") + page.slug;
        co_return true;
    } catch (const std::exception &error) {
        logFailure("LivePageManager.createLivePage - 创建失败: ", error);
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::updateLivePage(LivePageConfig page)
{
    try {
        // The record's own id is left out of the search, otherwise a page saved with its slug
        // unchanged would clash with itself.
        auto checking = m_storage.livePageSlugExists(page.slug, page.id);
        if (co_await std::move(checking)) {
            qCInfo(lcStorage).noquote()
                << QStringLiteral("LivePageManager.updateLivePage - slug 已被其他LivePage使用: ") +
                       page.slug;
            co_return false;
        }
        LivePageConfig::Changes changes;
        // Replaces whatever update time the caller's page carried.
        changes.updatedAt = Clock::nowMs();
        const Record row = page.copyWith(changes).toJson();
        auto saving = m_storage.saveLivePage(row);
        co_await std::move(saving);
        qCInfo(lcStorage).noquote()
            << QStringLiteral("LivePageManager.updateLivePage - 更新成功: ") + page.slug;
        co_return true;
    } catch (const std::exception &error) {
        logFailure("LivePageManager.updateLivePage - 更新失败: ", error);
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::deleteLivePage(QString id)
{
    try {
        // Nothing is looked up first, so success means that the call did not throw.
        co_await m_storage.deleteLivePage(id);
        qCInfo(lcStorage).noquote()
            << QStringLiteral("LivePageManager.deleteLivePage - 删除成功: ") + id;
        co_return true;
    } catch (const std::exception &error) {
        logFailure("LivePageManager.deleteLivePage - 删除失败: ", error);
    }
    co_return false;
}

QCoro::Task<bool> LivePageManager::isSlugAvailable(QString slug, std::optional<QString> excludeId)
{
    // A malformed slug is refused without asking the storage.
    if (!isValidSlug(slug))
        co_return false;
    try {
        auto checking = m_storage.livePageSlugExists(slug, std::move(excludeId));
        co_return !(co_await std::move(checking));
    } catch (const std::exception &error) {
        logFailure("LivePageManager.isSlugAvailable - 检查失败: ", error);
    }
    // A failed check counts as not available, so false does not prove that a record holds the
    // slug.
    co_return false;
}

bool LivePageManager::isValidSlug(const QString &slug)
{
    if (slug.isEmpty())
        return false;
    // Works on UTF-16 units with ASCII ranges: "my-page_2" passes, "My page" stops at the "M", and
    // a character outside the BMP fails on its first surrogate.
    for (const QChar c : slug) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace vanti
