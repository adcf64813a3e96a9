#include "core/livepages/LivePageManager.h"

#include "core/platform/Log.h"
#include "core/storage/StorageService.h"

#include <exception>

namespace vanti {

QCoro::Task<QList<LivePageConfig>> LivePageManager::getAllLivePages()
{
    QList<LivePageConfig> pages;
    try {
        const QList<Record> rows = co_await m_storage.getLivePages();
        pages.reserve(rows.size());
        for (const Record &row : rows)
            pages.append(LivePageConfig::fromJson(row));
    } catch (const std::exception &error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("LivePageManager.getAllLivePages - 获取LivePage失败: ") +
                   QString::fromUtf8(error.what());
        pages.clear();
    }
    co_return pages;
}

QCoro::Task<std::optional<LivePageConfig>> LivePageManager::getLivePageBySlug(QString slug)
{
    try {
        const std::optional<Record> row = co_await m_storage.getLivePageBySlug(slug);
        if (!row)
            co_return std::nullopt;
        co_return LivePageConfig::fromJson(*row);
    } catch (const std::exception &error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("LivePageManager.getLivePageBySlug - 获取LivePage失败: ") +
                   QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

} // namespace vanti
