#include "core/backup/RecycleBinService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/FileNameUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/RecycleBinHook.h"

#include <QCoroFuture>
#include <algorithm>
#include <QCryptographicHash>
#include <QtConcurrent>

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

QString RecycleBinService::fileNameFor(const QString &id)
{
    // Ids come from other devices and older versions and may hold anything, "/" included: the
    // name keeps the readable part and a digest of the whole id, so that the copy is always
    // written (the delete goes on) and two ids never share a name.
    const bool plainId = PathUtils::isSafeName(id) && id.size() <= 128 &&
                         std::all_of(id.cbegin(), id.cend(), [](QChar c) {
                             return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                                    (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u'.';
                         });
    if (plainId)
        return id;
    QString plain = FileNameUtils::sanitizeFileName(id).left(80);
    // A leading dot would hide the copy from the user's file manager.
    while (plain.startsWith(QLatin1Char('.')) || plain.startsWith(QLatin1Char('_')))
        plain.remove(0, 1);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    return (plain.isEmpty() ? QStringLiteral("unnamed") : plain) + QLatin1Char('-') + digest;
}

QCoro::Task<void> RecycleBinService::writeCopy(Record item, QString type, QString namePrefix)
{
    const QString id = json::toText(item.value("id", Record()));
    const std::string deletedAt = toStd(Clock::nowIso());
    const QString path = PathUtils::childPath(recycleBinDir(), namePrefix + fileNameFor(id) +
                                                                   QLatin1Char('_') +
                                                                   QString::number(Clock::nowMs()) +
                                                                   QStringLiteral(".json"));
    // A chat may hold a hundred thousand messages: stamped, encoded and written on a worker
    // (adding a key to a large record can copy all of it).
    QFuture<QString> written = QtConcurrent::run([path, deletedAt, type = toStd(type),
                                                  item = std::move(item)]() mutable -> QString {
        // Existing members keep their position and take the new value.
        item["deleted_at"] = deletedAt;
        item["type"] = type;
        QString error;
        if (!AtomicFile::write(path, json::dumpUtf8(item), AtomicFile::ownerOnly(), &error))
            return error.isEmpty() ? QStringLiteral("unknown error") : error;
        return QString();
    });
    const QString error = co_await written;
    if (!error.isEmpty()) {
        qCWarning(lcStorage) << "RecycleBinService: write failed" << path << error;
        throw VantiError(T::pick("回收站写入失败: ", "Recycle bin write failed: ") + error);
    }
}

QCoro::Task<void> RecycleBinService::moveToRecycleBin(Record chatRecord)
{
    co_await writeCopy(std::move(chatRecord), QStringLiteral("conversation"), QString());
}

QCoro::Task<void> RecycleBinService::moveRoleToRecycleBin(Record roleConfig)
{
    co_await writeCopy(std::move(roleConfig), QStringLiteral("role"), QStringLiteral("role_"));
}

} // namespace vanti
