/*
 * Writes preferences, content files, media, event books and a database snapshot into one zip
 * archive, previews such an archive, and restores chosen categories from it. The long operations
 * are coroutines: preferences and configs are handled by the coroutine itself, while disk work
 * goes to a one-thread pool in lambdas that own copies of their inputs. A backup fills a
 * BackupPlan and hands it to writeBackup; a restore awaits extraction, preferences, files and
 * database in that order. These operations hold a BackupRun throughout because their working
 * folders have fixed names. removeLeftovers finds stray files by the names writeBackup gives.
 */
#include "core/backup/BackupService.h"

#include "core/backup/BackupPreview.h"
#include "core/backup/BackupRestore.h"
#include "core/backup/BackupRun.h"
#include "core/backup/BackupSupport.h"
#include "core/backup/BackupZipWriter.h"
#include "core/backup/PreferenceRestore.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <future>
#include <map>
#include <vector>

namespace vanti {

using backup::log;
using backup::raise;
using backup::warn;

namespace {

// The images that role and mask configs reference, in the order they are backed up.
struct MediaReference
{
    // Text put before the entry's name in the log; it does not go into the archive.
    QString logPrefix;
    QString absolutePath;
};

// Everything the worker needs, gathered on the UI thread (preferences and configs live there).
struct BackupPlan
{
    QString documents;
    // The finished archive is placed directly in this folder.
    QString temporary;
    QString databasePath;
    // Already in the shape the index stores: key to an object of "type" and "value", as
    // getPreferencesData builds it.
    Record preferences;
    std::vector<MediaReference> media;
    // Names the archive, in milliseconds since the epoch, and is passed to the zip writer too.
    QDateTime time;
    QString password;
};

// A memory file's whole content is read anyway to count its memories; a limit keeps a stray
// huge file from taking the memory of the process.
constexpr qint64 kMaxMemoryFileBytes = 256LL << 20;
constexpr qint64 kMaxEventBookBytes = 256LL << 20;

// Finds the type by asking each typed getter in turn; the first that answers decides. A key that
// none of them answers for gives nullopt, which getPreferencesData logs and skips.
std::optional<QString> preferenceType(const PreferenceStore &prefs, const QString &key)
{
    if (prefs.getString(key))
        return QStringLiteral("String");
    if (prefs.getBool(key))
        return QStringLiteral("bool");
    if (prefs.getInt(key))
        return QStringLiteral("int");
    if (prefs.getDouble(key))
        return QStringLiteral("double");
    return std::nullopt;
}

// The type must come from preferenceType for the same key with no change to the store in between:
// the getters' optionals are dereferenced unchecked.
Record preferenceValue(const PreferenceStore &prefs, const QString &key, const QString &type)
{
    if (type == QLatin1String("String"))
        return toStd(*prefs.getString(key));
    if (type == QLatin1String("bool"))
        return *prefs.getBool(key);
    if (type == QLatin1String("int"))
        return std::int64_t(*prefs.getInt(key));
    if (type == QLatin1String("double"))
        return *prefs.getDouble(key);
    raise("未知的偏好设置类型: ", "Unknown preference type: ", type);
}

// The files below root, at any depth, as paths relative to root's parent ("chats/a/b.json"),
// sorted. Folders give no entries; only regular files (or links to them) are listed, so a FIFO
// or a device in the folder is never read.
QStringList listFolderFiles(const QString &root)
{
    // The parent is cut off, not the root, so the folder's own name stays in the path: for root
    // "/d/chats" the parent "/d" has 2 characters, and mid(3) turns "/d/chats/a/b.json" into
    // "chats/a/b.json".
    const QString parent = QFileInfo(root).absolutePath();
    QStringList out;
    // Subdirectories without FollowSymlinks: a link to a folder is not descended into, so a link
    // cycle cannot keep the walk going.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).isFile())
            out.append(path.mid(parent.size() + 1));
    }
    // The iterator promises no order; sorting gives the archive and "files" the same order for the
    // same set of files.
    out.sort();
    return out;
}

// The direct files of a folder whose names end with ".json", by name.
QStringList jsonFilesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList({QStringLiteral("*.json")},
                                               QDir::Files | QDir::Hidden, QDir::Name);
    // QFileInfo looks through links, so a link stays in the list only if its target is a regular
    // file.
    names.removeIf([&](const QString &name) {
        return !QFileInfo(folder + QLatin1Char('/') + name).isFile();
    });
    return names;
}

// Returns the whole file or raises; a partial result is never handed back. An empty file gives an
// empty array.
QByteArray readWhole(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        raise("无法读取文件: ", "Cannot read the file: ", path + QStringLiteral(": ") +
                                                              file.errorString());
    // Refuses an oversized file before any memory is spent on it. A sequential device has no
    // meaningful size, so for that the check after the read has to do.
    if (!file.isSequential() && file.size() > maxBytes)
        raise("文件过大: ", "File too large: ", path);
    // Asks for one byte more than allowed: a file that grew after the size check then yields
    // maxBytes + 1 bytes and is refused instead of being cut off silently.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        raise("文件过大: ", "File too large: ", path);
    if (file.error() != QFileDevice::NoError)
        raise("无法读取文件: ", "Cannot read the file: ", path + QStringLiteral(": ") +
                                                              file.errorString());
    return bytes;
}

// The archive itself, written on a worker. Answers the archive's path.
QString writeBackup(const BackupPlan &plan)
{
    log(QStringLiteral("创建备份 - 应用目录: ") + plan.documents);

    // The snapshot holds every chat and API key: it lives only while this backup runs.
    const QString copyFolder = plan.documents + QStringLiteral("/backup_temp");
    // Removes the snapshot on every way out, exceptions included. Locals are destroyed in reverse
    // order, so this must stay declared before the future whose thread writes into the folder. A
    // failed removal is only logged, as a destructor must not throw.
    struct RemoveCopy
    {
        QString folder;
        ~RemoveCopy()
        {
            if (!QDir(folder).removeRecursively())
                qCWarning(lcStorage) << "cannot remove the database copy" << folder;
        }
    } removeCopy{copyFolder};
    // Clears what a run that was killed may have left, so the snapshot starts in an empty folder.
    QDir(copyFolder).removeRecursively();
    if (!AppPaths::makeOwnerOnlyFolder(copyFolder))
        raise("无法创建文件夹: ", "Cannot create the folder: ", copyFolder);

    QString snapshot;
    // The database is copied on a thread of its own while the files are archived, and waited
    // for when its entry is added: the copy reads and writes the whole database, time in which
    // the archive's workers would otherwise have nothing to do. Declared after the copy's
    // folder, so that a backup that fails waits for the copy before the folder is removed.
    std::future<void> snapshotting;
    if (QFileInfo(plan.databasePath).isFile()) {
        const QString folder = copyFolder + QStringLiteral("/database");
        if (!AppPaths::makeOwnerOnlyFolder(folder))
            raise("无法创建文件夹: ", "Cannot create the folder: ", folder);
        snapshot = folder + QLatin1Char('/') + QFileInfo(plan.databasePath).fileName();
        // The lambda owns copies of both paths and shares no local state with this function. An
        // exception in it is kept in the future and comes out at get() below.
        snapshotting = std::async(std::launch::async, [databasePath = plan.databasePath, snapshot] {
            // A connection of its own, read-only: it sees the committed state, the write-ahead
            // log included, while the app goes on writing.
            Database source(databasePath, Database::Access::ReadOnly);
            source.snapshotTo(snapshot);
            log(QStringLiteral("数据库已备份: ") + databasePath);
        });
    }

    // isArchiveName must recognise this name: a change to the prefix, the digits or the suffix
    // here needs the same change in the constants it uses, or removeLeftovers will no longer find
    // old archives.
    const QString archivePath = plan.temporary + QStringLiteral("/vanti_backup_") +
                                QString::number(plan.time.toMSecsSinceEpoch()) +
                                QStringLiteral(".zip");
    BackupZipWriter writer(archivePath, plan.password, plan.time);

    Record index = Record::object();
    index["shared_preferences"] = plan.preferences;
    Record files = Record::array();
    Record memories = Record::array();

    for (const char *name : {"chats", "stories", "vectorBook"}) {
        const QString folder = plan.documents + QLatin1Char('/') + QLatin1String(name);
        if (!QFileInfo(folder).isDir())
            continue;
        for (const QString &relative : listFolderFiles(folder)) {
            // No try block here, unlike for memories and media: an exception while a content file
            // is added ends the whole backup.
            writer.addFile(relative, plan.documents + QLatin1Char('/') + relative);
            files.push_back(toStd(relative));
            log(QStringLiteral("备份文件: ") + relative);
        }
    }

    const QString memoryFolder = plan.documents + QStringLiteral("/memories");
    if (QFileInfo(memoryFolder).isDir()) {
        int copied = 0;
        for (const QString &name : jsonFilesIn(memoryFolder)) {
            const QString path = memoryFolder + QLatin1Char('/') + name;
            // One try per file: a memory file that cannot be read or decoded is logged and left
            // out, and the next one is still tried.
            try {
                // Decoded before it is archived: a file that is not JSON stays out.
                const QByteArray bytes = readWhole(path, kMaxMemoryFileBytes);
                const auto decoded = json::tryParse(bytes);
                if (!decoded)
                    raise("不是有效的 JSON", "not valid JSON");
                // The number of elements of a top-level array, so a file holding three memories
                // counts 3. Any other valid JSON is archived too, with a count of 0.
                const int count = decoded->is_array() ? int(decoded->size()) : 0;
                const QString entry = QStringLiteral("memories/") + name;
                // Added to the archive before it is named in "files" and "memories": if this
                // throws, the index does not mention the entry.
                writer.addData(entry, bytes);
                files.push_back(toStd(entry));
                Record item = Record::object();
                // Drops the 5 characters of ".json": "c1.json" gives the chat id "c1".
                item["chatId"] = toStd(name.chopped(5));
                item["fileName"] = toStd(name);
                item["count"] = count;
                item["path"] = toStd(entry);
                memories.push_back(std::move(item));
                ++copied;
                log(QStringLiteral("备份长期记忆文件: ") + name + QStringLiteral(" (") +
                    QString::number(count) + QStringLiteral("条记忆)"));
            } catch (const std::exception &e) {
                warn(QStringLiteral("备份长期记忆文件失败: ") + path + QStringLiteral(", ") +
                     describeError(e));
            }
        }
        log(QStringLiteral("长期记忆文件已备份: ") + QString::number(copied) +
            QStringLiteral("个文件"));
    }

    // Media: one entry per name (two outside files of one name share "media/<name>", the one
    // named last wins), one line in "files" per reference.
    {
        struct Media
        {
            QString entry;
            QString logPrefix;
        };
        std::vector<Media> references;
        std::vector<QString> order;
        std::map<QString, QString> sourceOf;
        // The trailing slash matters: without it "/docs2/a.png" would count as lying inside
        // "/docs". Both sides go through cleanPath so that "." and ".." parts cannot spoil the
        // comparison.
        const QString docsPrefix = QDir::cleanPath(plan.documents) + QLatin1Char('/');
        for (const MediaReference &ref : plan.media) {
            const QString absolute = QDir::cleanPath(ref.absolutePath);
            // Regular files only: a FIFO or a device would hold or fill the backup.
            if (!QFileInfo(absolute).isFile())
                continue;
            const QString entry = absolute.startsWith(docsPrefix)
                                      ? absolute.mid(docsPrefix.size())
                                      : QStringLiteral("media/") + QFileInfo(absolute).fileName();
            // An entry is queued once, at its first reference, while its source is overwritten
            // each time. With "/p/a.png" and then "/q/a.png", both outside the documents folder,
            // order holds "media/a.png" once and the bytes come from "/q/a.png".
            if (!sourceOf.count(entry))
                order.push_back(entry);
            sourceOf[entry] = absolute;
            references.push_back({entry, ref.logPrefix});
        }
        std::map<QString, bool> written;
        // The first failure ends the loop but not the backup. Entries recorded in written keep
        // their lines in "files"; the rest get none, so the index names no medium that was not
        // added.
        try {
            for (const QString &entry : order) {
                writer.addFile(entry, sourceOf[entry]);
                written[entry] = true;
            }
        } catch (const std::exception &e) {
            warn(QStringLiteral("备份媒体文件失败: ") + describeError(e));
        }
        for (const Media &m : references) {
            if (!written.count(m.entry))
                continue;
            files.push_back(toStd(m.entry));
            log(m.logPrefix + m.entry);
        }
    }

    if (!snapshot.isEmpty()) {
        // Waits for the copy to finish, since the snapshot must be complete before it is archived.
        // A failed copy is rethrown here and fails the backup.
        snapshotting.get();
        const QString entry = QStringLiteral("database/") + QFileInfo(snapshot).fileName();
        writer.addFile(entry, snapshot);
        files.push_back(toStd(entry));
        log(QStringLiteral("数据库文件已加入备份: ") + QFileInfo(snapshot).fileName());
    }

    // Both lists are moved into the index, so everything they are to name must have been pushed by
    // now.
    index["files"] = std::move(files);
    index["memories"] = std::move(memories);
    writer.addData(QStringLiteral("index.json"), json::dumpUtf8(index));
    log(QStringLiteral("备份索引文件已创建: index.json"));

    // Event books come after the index, so that "files" never names them.
    const QString bookFolder = plan.documents + QStringLiteral("/eventbooks");
    if (QFileInfo(bookFolder).isDir()) {
        int copied = 0;
        // One try spans the loop: the first book that fails ends this step, the books already
        // added stay in the archive, and the backup goes on.
        try {
            for (const QString &name : jsonFilesIn(bookFolder)) {
                const QByteArray bytes =
                    readWhole(bookFolder + QLatin1Char('/') + name, kMaxEventBookBytes);
                writer.addData(QStringLiteral("eventbooks/") + name, bytes);
                ++copied;
                log(QStringLiteral("备份事件书文件: eventbooks/") + name);
            }
        } catch (const std::exception &e) {
            warn(QStringLiteral("备份事件书失败: ") + describeError(e));
        }
        log(QStringLiteral("备份了 ") + QString::number(copied) + QStringLiteral(" 个事件书文件"));
    }

    writer.finish();
    log(QStringLiteral("备份压缩包已创建: ") + archivePath);
    return archivePath;
}

// Collects avatars and backgrounds of the roles, then avatars of the masks. The order counts:
// where two outside files share a name, writeBackup keeps the one listed last.
std::vector<MediaReference> mediaReferences(StorageService &storage)
{
    std::vector<MediaReference> out;
    auto add = [&](const Record &config, const char *key, const char *logPrefix) {
        const auto it = config.find(key);
        if (it == config.end() || it->is_null())
            return;
        const QString reference = json::toText(*it);
        if (reference.isEmpty())
            return;
        const QString absolute = PathUtils::getAbsolutePath(reference);
        if (!absolute.isEmpty())
            out.push_back({QString::fromUtf8(logPrefix), absolute});
    };
    // A failure while reading the configs is logged and the references found so far are returned,
    // so missing images do not prevent a backup.
    try {
        for (const Record &role : storage.getRoleConfigs()) {
            add(role, "avatar", "备份角色头像: ");
            add(role, "background", "备份角色背景: ");
        }
        for (const Record &mask : storage.getMaskConfigs())
            add(mask, "avatar", "备份面具头像: ");
    } catch (const std::exception &e) {
        warn(QStringLiteral("备份媒体文件失败: ") + describeError(e));
    }
    return out;
}

} // namespace

BackupService::BackupService(StorageService &storage) : m_storage(storage) {}

// The same folder writeBackup creates for its snapshot and removeLeftovers deletes; the three
// spellings must stay equal.
QString BackupService::databaseCopyFolder()
{
    return AppPaths::documentsDir() + QStringLiteral("/backup_temp");
}

// Builds one entry per key, for example "history_count" to {"type": "int", "value": 20}. A key of
// unknown type or one whose reading throws is logged and left out, and the others still get in.
Record BackupService::getPreferencesData(const PreferenceStore &prefs)
{
    Record out = Record::object();
    for (const QString &key : prefs.keys()) {
        try {
            const auto type = preferenceType(prefs, key);
            if (!type) {
                log(QStringLiteral("跳过未知类型的偏好设置: ") + key);
                continue;
            }
            Record entry = Record::object();
            entry["type"] = toStd(*type);
            entry["value"] = preferenceValue(prefs, key, *type);
            out[toStd(key)] = std::move(entry);
        } catch (const std::exception &e) {
            warn(QStringLiteral("获取偏好设置时出错: ") + key + QStringLiteral(", ") +
                 describeError(e));
        }
    }
    return out;
}

QThreadPool &BackupService::workerPool()
{
    // One operation runs at a time: one thread serves them.
    static QThreadPool *pool = [] {
        // Created once and never deleted, so no pool destructor waits for a running job when the
        // process exits.
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

namespace {

// Compares against '0' to '9' because QChar::isDigit also accepts digits of other scripts, which
// an archive's name never has. The empty check is needed: all_of is true for an empty range.
bool isAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// The six letters or digits that replace "XXXXXX" in a temporary file's name.
bool isTemporaryFill(QStringView text)
{
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c.unicode() < 0x80 && (c.isLetter() || c.isDigit());
           });
}

// These must agree with the file name put together in writeBackup.
constexpr QLatin1StringView kArchivePrefix("vanti_backup_");
constexpr QLatin1StringView kArchiveSuffix(".zip");
constexpr QLatin1StringView kCopySuffix(".part");

} // namespace

// Takes what lies between prefix and suffix and wants digits only: "vanti_backup_1700.zip" passes,
// while "vanti_backup_1700 (1).zip" and "vanti_backup_.zip" do not. Prefix and suffix cannot
// overlap, as one ends with "_" and the other starts with ".", so the slice's length is not
// negative.
bool BackupService::isArchiveName(QStringView name)
{
    return name.startsWith(kArchivePrefix) && name.endsWith(kArchiveSuffix) &&
           isAsciiDigits(name.sliced(kArchivePrefix.size(),
                                     name.size() - kArchivePrefix.size() - kArchiveSuffix.size()));
}

// The last 7 characters are the dot and the fill. "vanti_backup_1700.zip.aB3xY9" has 28
// characters: index 21 is the dot, the last 6 are the fill, and the first 21 must be an archive's
// name.
bool BackupService::isUnfinishedArchiveName(QStringView name)
{
    // The archive's own name, a dot and the fill of the writer's temporary file.
    return name.size() > 7 && name[name.size() - 7] == QLatin1Char('.') &&
           isTemporaryFill(name.last(6)) && isArchiveName(name.first(name.size() - 7));
}

// For ".vanti_backup_1700.zip.aB3xY9.part", 34 characters long, the slice starts at 1 and takes 34
// - 1 - 5 = 28 characters, which isUnfinishedArchiveName then checks.
bool BackupService::isUnfinishedCopyName(QStringView name)
{
    // A dot, the archive's name, a dot, the fill and ".part", as a copy into a folder names it.
    return name.startsWith(QLatin1Char('.')) && name.endsWith(kCopySuffix) &&
           isUnfinishedArchiveName(name.sliced(1, name.size() - 1 - kCopySuffix.size()));
}

// Answers whether the archive is gone, so a file that was already missing counts as success. The
// removal queues behind whatever the pool's one thread is doing.
QCoro::Task<bool> BackupService::discardArchive(QString archive)
{
    auto task = worker::run(
        [archive] {
            if (QFile::remove(archive) || !QFileInfo::exists(archive))
                return true;
            qCWarning(lcStorage) << "cannot remove the backup archive" << archive;
            return false;
        },
        &workerPool());
    co_return co_await task;
}

// Deletes what interrupted operations left and answers how many files and folders went, a folder
// counting as one. It takes no BackupRun, yet removes the folders that backup, preview and restore
// work in, so it must be called while none of them is running.
QCoro::Task<int> BackupService::removeLeftovers(QString temporaryFolder, QString documentsFolder,
                                                QString downloadFolder)
{
    auto task = worker::run(
        [temporaryFolder, documentsFolder, downloadFolder] {
            int removed = 0;
            const auto removeMatching = [&](const QString &folder, auto matches) {
                // QDir takes an empty path for the current directory, whose files must not be
                // searched for deletion.
                if (folder.isEmpty())
                    return;
                const QDir dir(folder);
                const QStringList names =
                    dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
                for (const QString &name : names) {
                    if (!matches(QStringView(name)))
                        continue;
                    if (QFile::remove(dir.filePath(name)))
                        ++removed;
                    else
                        qCWarning(lcStorage) << "cannot remove a backup left over" << name;
                }
            };
            const auto removeFolder = [&](const QString &path) {
                if (!QFileInfo(path).isDir())
                    return;
                if (QDir(path).removeRecursively())
                    ++removed;
                else
                    qCWarning(lcStorage) << "cannot remove a backup left over" << path;
            };
            removeMatching(temporaryFolder, [](QStringView name) {
                return isArchiveName(name) || isUnfinishedArchiveName(name);
            });
            // With an empty folder the paths would become "/preview" and "/restore" at the root of
            // the file system.
            if (!temporaryFolder.isEmpty()) {
                removeFolder(temporaryFolder + QStringLiteral("/preview"));
                removeFolder(temporaryFolder + QStringLiteral("/restore"));
            }
            if (!documentsFolder.isEmpty())
                removeFolder(documentsFolder + QStringLiteral("/backup_temp"));
            // Only unfinished copies are matched here: a finished archive in the download folder
            // is kept.
            removeMatching(downloadFolder,
                           [](QStringView name) { return isUnfinishedCopyName(name); });
            if (removed > 0)
                qCInfo(lcStorage) << "removed" << removed << "backup files left over";
            return removed;
        },
        &workerPool());
    co_return co_await task;
}

QString BackupService::refusedPasswordText()
{
    return T::pick("备份密码只能包含英文字母（A-Z、a-z）、数字、空格和半角英文符号（如 ! @ # $ % - "
                   "_），这样其他 ZIP 工具也能用同一密码打开备份",
                   "Backup password may contain only the letters A-Z and a-z, digits, spaces and "
                   "ASCII symbols (such as ! @ # $ % - _), so that other ZIP tools open the "
                   "backup with the same password");
}

// Gathers the plan, opens the database, then lets a worker write the archive and answers its path.
// Failures are logged and rethrown to the caller. The password is checked before the BackupRun is
// taken, so a refused one is reported even while another operation is running.
QCoro::Task<QString> BackupService::createBackup(QString password)
{
    try {
        // Other ZIP tools derive the key from the UTF-8 bytes of what is typed, this archive
        // from one byte per character: only printable ASCII gives both the same bytes.
        if (!BackupZipWriter::isAcceptedPassword(password))
            throw VantiError(refusedPasswordText());
        const BackupRun run;
        BackupPlan plan;
        plan.documents = AppPaths::documentsDir();
        plan.temporary = AppPaths::temporaryDir();
        plan.databasePath = DbService::getDatabasePath();
        plan.preferences = getPreferencesData(m_storage.prefs());
        plan.media = mediaReferences(m_storage);
        plan.password = password;
        // The database is opened (created or migrated) first, as any use of it would.
        DbService database;
        // Awaited before the worker starts, because writeBackup archives a database only if its
        // file exists by then.
        auto open = database.database();
        co_await open;
        plan.time = Clock::now();
        // The plan is moved into the lambda, so it must be complete here and must not be used
        // afterwards. The BackupRun stays in the coroutine's frame and is held until the worker is
        // done.
        auto task = worker::run([plan = std::move(plan)] { return writeBackup(plan); },
                                &workerPool());
        co_return co_await task;
    } catch (const std::exception &e) {
        warn(QStringLiteral("创建备份失败: ") + describeError(e));
        throw;
    }
}

// Lets a worker build the preview in a folder of its own, "preview", apart from the restore's.
// Failures are logged and rethrown, as in createBackup.
QCoro::Task<Record> BackupService::getBackupPreview(QString file, std::optional<QString> password)
{
    try {
        const BackupRun run;
        // The language is read here and passed along as a value, so the worker need not ask for
        // it.
        const bool chinese = T::isChinese();
        const QString work = AppPaths::temporaryDir() + QStringLiteral("/preview");
        auto task = worker::run(
            [file, password, work, chinese] {
                return BackupPreview::build(file, password, work, chinese);
            },
            &workerPool());
        co_return co_await task;
    } catch (const std::exception &e) {
        warn(QStringLiteral("获取备份预览失败: ") + describeError(e));
        throw;
    }
}

namespace {

// The preference step: each chosen category's keys, in order.
struct PreferenceGroup
{
    // The name under which the restore's options choose this group.
    const char *category;
    std::vector<const char *> keys;
    // Name of the map in the detailed options that selects single items; null for groups whose
    // keys are restored without such a map.
    const char *itemMap = nullptr;
};

const std::vector<PreferenceGroup> &preferenceGroups()
{
    static const std::vector<PreferenceGroup> groups{
        {"apiConfigs", {"api_configs"}},
        {"maskConfigs", {"mask_configs"}, "maskConfigs"},
        {"roleConfigs", {"role_configs"}, "roleConfigs"},
        {"systemPrompt",
         {"system_prompt", "history_count", "max_tokens", "enable_temperature", "temperature"}},
        {"customPrompts", {"custom_prompts"}},
        {"injectedPrompts", {"injected_prompts"}},
        {"momentsConfigs",
         {"moments_max_chat_records", "moments_enable_image_generation",
          "moments_unsplash_access_key", "moments_selected_api_id"}},
        {"homeSettings", {"home_api_urls"}},
    };
    return groups;
}

} // namespace

// Joins the texts about skipped entries, unreadable files and unmerged files with spaces. It is
// empty when there is nothing to tell.
QString BackupService::RestoreResult::notice() const
{
    const bool chinese = T::isChinese();
    QStringList parts;
    if (const QString entries = skipped.text(); !entries.isEmpty())
        parts << entries;
    if (!unreadable.isEmpty())
        parts << backup::unreadableFilesText(unreadable, chinese);
    if (!notMerged.isEmpty())
        parts << backup::notMergedFilesText(notMerged, chinese);
    return parts.join(QLatin1Char(' '));
}

// Reports failure in the result instead of throwing, unlike createBackup and getBackupPreview. The
// steps are not undone together: when a later one fails, preferences or files already written
// stay, and the result still carries what was skipped up to then.
QCoro::Task<BackupService::RestoreResult>
BackupService::restoreBackupSelective(QString file, Record options, Record detailedOptions,
                                      std::optional<QString> password)
{
    BackupRestore::Plan plan;
    plan.archive = file;
    plan.password = password;
    plan.documents = AppPaths::documentsDir();
    plan.extraction = AppPaths::temporaryDir() + QStringLiteral("/restore");
    plan.databasePath = DbService::getDatabasePath();
    // Anything but an object, null included, is replaced by an empty one, so that the steps can
    // look up keys without checking.
    plan.options = options.is_object() ? std::move(options) : Record::object();
    plan.detailedOptions =
        detailedOptions.is_object() ? std::move(detailedOptions) : Record::object();
    plan.chinese = T::isChinese();
    PreferenceStore &prefs = m_storage.prefs();
    RestoreResult result;
    // Declared outside the try so that the code after the catch can tell whether this call got
    // hold of the run, and so that the run is still held during the cleanup.
    std::optional<BackupRun> run;
    try {
        run.emplace();
        log(QStringLiteral("开始选择性恢复: ") + file);
        auto extract = worker::run([plan] { return BackupRestore::extract(plan); },
                                   &workerPool());
        BackupRestore::Extracted extracted = co_await extract;
        result.skipped = extracted.skipped;
        const Record index = std::move(extracted.index);

        // The preferences: what is still waiting to be written goes first, so that the merge
        // reads and replaces what the file holds; the restore's own writes are awaited below.
        if (prefs.hasPendingWrites())
            co_await prefs.flushAsync();
        std::vector<QFuture<bool>> writes;
        for (const PreferenceGroup &group : preferenceGroups()) {
            if (!RestoreSelection::isCategoryChosen(plan.options, group.category))
                continue;
            // A group without an item map passes nullopt, which is not the same as passing a map
            // that selects nothing.
            const std::optional<Record> map =
                group.itemMap ? RestoreSelection::itemMap(plan.detailedOptions, group.itemMap)
                              : std::nullopt;
            for (const char *key : group.keys) {
                if (auto written = PreferenceRestore::restorePreferenceItem(
                        prefs, index, QString::fromLatin1(key), map))
                    writes.push_back(std::move(*written));
            }
        }
        // Only started here; success is judged by the futures gathered above, one for each
        // preference that was changed.
        if (!writes.empty())
            prefs.flushAsync();
        bool prefsWritten = true;
        // The co_await stands on the left of && on purpose: the other way round, one failed write
        // would short-circuit the rest and leave them unawaited.
        for (QFuture<bool> &write : writes)
            prefsWritten = (co_await write) && prefsWritten;
        // Stops the restore before any content file or the database is touched.
        if (!prefsWritten)
            raise("恢复的偏好设置未能写入磁盘", "The restored preferences could not be saved");

        // The worker gets its own copies of plan and index, so nothing it reads lives in this
        // coroutine.
        auto files = worker::run([plan, index] { return BackupRestore::restoreFiles(plan, index); },
                                 &workerPool());
        BackupRestore::Told told = co_await files;
        result.unreadable = std::move(told.unreadable);
        result.notMerged = std::move(told.notMerged);

        auto prepare = worker::run([plan] { return BackupRestore::prepareDatabase(plan); },
                                   &workerPool());
        // Decided while the shared connection is still open, so a restore that does not touch the
        // local database never closes it.
        const BackupRestore::DatabaseWork work = co_await prepare;
        if (work.touchesLocal) {
            // Every holder of the shared connection finds it closed from here on; the restore
            // writes through a connection of its own, and the app is restarted afterwards.
            if (const auto shared = Database::findShared(plan.databasePath))
                shared->close();
            auto write = worker::run([plan, work] { BackupRestore::writeDatabase(plan, work); },
                                     &workerPool());
            co_await write;
        }

        auto finish = worker::run([plan] { BackupRestore::finish(plan); }, &workerPool());
        co_await finish;
        log(QStringLiteral("选择性恢复完成"));
        // Set only after every step, finish included, has ended without an exception.
        result.ok = true;
        co_return result;
    } catch (const std::exception &e) {
        warn(QStringLiteral("选择性恢复失败: ") + describeError(e));
        result.error = describeError(e);
    }
    // Placed after the catch because co_await is not allowed inside a handler. Without a run of
    // its own, this call was refused while another operation was active, and the extraction folder
    // may be that operation's, so it is left alone.
    if (run) {
        // The extraction folder holds the whole backup: it goes on failure too.
        auto cleanup = worker::run([plan] { BackupRestore::removeExtraction(plan); },
                                   &workerPool());
        co_await cleanup;
    }
    co_return result;
}

} // namespace vanti
