#include "core/backup/RecycleBinService.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/FileNameUtils.h"
#include "core/storage/PathUtils.h"
#include "core/storage/RecycleBinHook.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>
#include <optional>
#include <vector>

namespace vanti {

namespace {

// The file at `path` when it is a regular file directly inside the bin (not a link, not in a
// subfolder, not elsewhere); none otherwise. Entries come back from the page, and a stray
// path must never read or remove anything outside the bin.
std::optional<QString> binFile(const QString &binDir, const QString &path)
{
    if (path.isEmpty() || !PathUtils::isInside(binDir, path))
        return std::nullopt;
    const QString name = QFileInfo(path).fileName();
    if (!PathUtils::isSafeName(name))
        return std::nullopt;
    const QString direct = binDir + QLatin1Char('/') + name;
    if (QDir::cleanPath(direct) != QDir::cleanPath(path))
        return std::nullopt;
    const QFileInfo info(direct);
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    return direct;
}

VantiError notFound(const QString &path)
{
    return VantiError(QStringLiteral("Recycle bin file not found: ") + path);
}

// The whole file decoded; throws when it cannot be read or holds no JSON object.
Record readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VantiError(T::pick("无法读取回收站文件: ", "Cannot read recycle bin file: ") +
                         file.errorString());
    const std::optional<Record> value = json::tryParse(file.readAll());
    if (!value || !value->is_object())
        throw VantiError(T::pick("回收站文件已损坏: ", "Recycle bin file is damaged: ") + path);
    return *value;
}

// Takes away what the bin added, and gives an item without an id the current millisecond.
void stripBinMembers(Record &item)
{
    item.erase("deleted_at");
    item.erase("file_path");
    item.erase("type");
    const auto id = item.find("id");
    if (id == item.end() || id->is_null() || json::toText(*id).isEmpty())
        item["id"] = toStd(QString::number(Clock::nowMs()));
}

} // namespace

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

QCoro::Task<QList<Record>> RecycleBinService::getDeletedConversations()
{
    QCoro::Task<Listing> listing = getDeletedItems();
    co_return (co_await listing).conversations;
}

QCoro::Task<QList<Record>> RecycleBinService::getDeletedRoles()
{
    QCoro::Task<Listing> listing = getDeletedItems();
    co_return (co_await listing).roles;
}

QCoro::Task<RecycleBinService::Listing> RecycleBinService::getDeletedItems(bool withMessages)
{
    const QString dir = recycleBinDir();
    // Deleted chats hold all their messages: the files are read and decoded on a worker.
    auto listing = worker::run([dir, withMessages]() -> Listing {
        struct Entry
        {
            Record item;
            qint64 sortKey = 0; // microseconds since the epoch
        };
        std::vector<Entry> conversations;
        std::vector<Entry> roles;
        const QFileInfoList files =
            QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
        for (const QFileInfo &info : files) {
            if (!info.fileName().endsWith(QLatin1String(".json"), Qt::CaseSensitive))
                continue;
            Record item;
            try {
                item = readObject(info.filePath());
            } catch (const std::exception &e) {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("RecycleBinService: skipped ") + info.filePath()
                    << QString::fromUtf8(e.what());
                continue;
            }
            // The kind comes from the content only: names are made for people.
            const auto kind = item.find("type");
            if (kind == item.end() || !kind->is_string())
                continue;
            std::vector<Entry> *list = nullptr;
            if (kind->get_ref<const std::string &>() == "conversation")
                list = &conversations;
            else if (kind->get_ref<const std::string &>() == "role")
                list = &roles;
            else
                continue;
            const QDateTime modified = info.lastModified();
            const qint64 modifiedMicros = modified.toMSecsSinceEpoch() * 1000;
            qint64 sortKey = modifiedMicros;
            const auto deletedAt = item.find("deleted_at");
            if (deletedAt == item.end()) {
                item["deleted_at"] = toStd(isotime::format(modified));
            } else if (deletedAt->is_string()) {
                // A time that does not parse sorts like a missing one instead of emptying
                // the whole listing.
                if (const auto parsed = isotime::parse(toQ(deletedAt->get_ref<const std::string &>())))
                    sortKey = parsed->microsSinceEpoch();
            }
            item["file_path"] = toStd(dir + QLatin1Char('/') + info.fileName());
            if (!withMessages && list == &conversations)
                item.erase("messages");
            list->push_back({std::move(item), sortKey});
        }
        auto newestFirst = [](std::vector<Entry> &entries) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry &a, const Entry &b) { return a.sortKey > b.sortKey; });
            QList<Record> result;
            result.reserve(qsizetype(entries.size()));
            for (Entry &entry : entries)
                result.append(std::move(entry.item));
            return result;
        };
        return Listing{newestFirst(conversations), newestFirst(roles)};
    });
    try {
        co_return co_await listing;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "RecycleBinService: listing failed" << e.what();
        co_return Listing{};
    }
}

QCoro::Task<Record> RecycleBinService::readForRestore(QString filePath)
{
    const QString dir = recycleBinDir();
    auto reading = worker::run([dir, filePath]() -> Record {
        const std::optional<QString> file = binFile(dir, filePath);
        if (!file)
            throw notFound(filePath);
        Record item = readObject(*file);
        stripBinMembers(item);
        return item;
    });
    try {
        co_return co_await reading;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "RecycleBinService: restore failed" << filePath << e.what();
        throw;
    }
}

QCoro::Task<Record> RecycleBinService::restoreConversation(QString filePath)
{
    QCoro::Task<Record> reading = readForRestore(std::move(filePath));
    Record chat = co_await reading;
    // Chat ids are texts; an id stored as another kind comes back as its text.
    if (!chat["id"].is_string())
        chat["id"] = toStd(json::toText(chat["id"]));
    chat["updated_at"] = toStd(Clock::nowIso());
    co_return chat;
}

QCoro::Task<Record> RecycleBinService::restoreRole(QString filePath)
{
    QCoro::Task<Record> reading = readForRestore(std::move(filePath));
    const Record stored = co_await reading;
    // Role configs are maps of text to text.
    Record role = Record::object();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        role[it.key()] = toStd(json::toText(it.value()));
    co_return role;
}

QCoro::Task<void> RecycleBinService::deletePermanently(QString filePath)
{
    const QString dir = recycleBinDir();
    auto removing = worker::run([dir, filePath]() -> QString {
        const std::optional<QString> file = binFile(dir, filePath);
        if (!file)
            return {};
        QFile victim(*file);
        if (!victim.remove() && victim.exists())
            return victim.errorString();
        return {};
    });
    const QString error = co_await removing;
    if (!error.isEmpty()) {
        qCWarning(lcStorage) << "RecycleBinService: delete failed" << filePath << error;
        throw VantiError(error);
    }
}

QCoro::Task<void> RecycleBinService::emptyRecycleBin()
{
    const QString dir = recycleBinDir();
    auto emptying = worker::run([dir]() -> QString {
        const QStringList names =
            QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QString &name : names) {
            QFile victim(dir + QLatin1Char('/') + name);
            if (!victim.remove() && victim.exists())
                return name + QStringLiteral(": ") + victim.errorString();
        }
        return {};
    });
    const QString error = co_await emptying;
    if (!error.isEmpty()) {
        qCWarning(lcStorage) << "RecycleBinService: emptying failed" << error;
        throw VantiError(error);
    }
}

} // namespace vanti
