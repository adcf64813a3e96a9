#include "backup/RecycleBinService.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Bilingual.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/VantiError.h"
#include "storage/PathUtils.h"

namespace vanti {

RecycleBinService &RecycleBinService::instance()
{
    static RecycleBinService service;
    return service;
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
