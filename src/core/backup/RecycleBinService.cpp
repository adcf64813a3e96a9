#include "core/backup/RecycleBinService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/PathUtils.h"
#include "core/storage/RecycleBinHook.h"

namespace vanti {

RecycleBinService &RecycleBinService::instance()
{
    static RecycleBinService service;
    return service;
}

void RecycleBinService::install()
{
    RecycleBinHook::install([](Record item, RecycleBinHook::Kind kind) -> QCoro::Task<void> {
        if (kind == RecycleBinHook::Kind::Role)
            co_await instance().moveRoleToRecycleBin(std::move(item));
        else
            co_await instance().moveToRecycleBin(std::move(item));
    });
}

QString RecycleBinService::recycleBinDir()
{
    return AppPaths::documentsSubdir(QStringLiteral("recycle_bin"));
}

void RecycleBinService::writeCopy(Record item, const QString &type, const QString &namePrefix)
{
    const QString id = json::toText(item.value("id", Record()));
    // The id names the file: it must not reach outside the bin folder.
    if (!PathUtils::isSafeName(id)) {
        qCWarning(lcStorage) << "RecycleBinService: refused id" << id;
        throw VantiError(T::pick("回收站写入失败: 无效的ID", "Recycle bin write failed: invalid id"));
    }
    // Existing members keep their position and take the new value.
    item["deleted_at"] = toStd(Clock::nowIso());
    item["type"] = toStd(type);
    const QString path = PathUtils::childPath(recycleBinDir(), namePrefix + id + QLatin1Char('_') +
                                                                   QString::number(Clock::nowMs()) +
                                                                   QStringLiteral(".json"));
    QString error;
    if (!AtomicFile::write(path, json::dumpUtf8(item), std::nullopt, &error)) {
        qCWarning(lcStorage) << "RecycleBinService: write failed" << path << error;
        throw VantiError(T::pick("回收站写入失败: ", "Recycle bin write failed: ") + error);
    }
}

QCoro::Task<void> RecycleBinService::moveToRecycleBin(Record chatRecord)
{
    writeCopy(std::move(chatRecord), QStringLiteral("conversation"), QString());
    co_return;
}

QCoro::Task<void> RecycleBinService::moveRoleToRecycleBin(Record roleConfig)
{
    writeCopy(std::move(roleConfig), QStringLiteral("role"), QStringLiteral("role_"));
    co_return;
}

} // namespace vanti
