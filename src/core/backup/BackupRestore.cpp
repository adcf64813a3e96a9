#include "core/backup/BackupRestore.h"

#include "core/backup/BackupSupport.h"
#include "core/backup/BackupZipReader.h"
#include "core/backup/JsonMerge.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFileBatch.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/Database.h"
#include "core/storage/DbService.h"
#include "core/storage/EventBookFiles.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <vector>

namespace vanti {

namespace cf = content_files;
using backup::log;
using backup::present;
using backup::raise;
using backup::warn;

namespace {

const QString kJson = QStringLiteral(".json");
const QString kVectorJson = QStringLiteral(".vector.json");
const QString kEventBooks = QStringLiteral("eventbooks");

bool chosen(const BackupRestore::Plan &plan, const char *category)
{
    return RestoreSelection::isCategoryChosen(plan.options, category);
}

std::optional<Record> itemMap(const BackupRestore::Plan &plan, const char *category)
{
    return RestoreSelection::itemMap(plan.detailedOptions, category);
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A regular file (not a link) inside folder. The link test comes first: it looks at the path
// without following it, and for anything but a link that one look also answers the rest.
bool isRegularInside(const QString &folder, const QString &path)
{
    if (!PathUtils::isInside(folder, path))
        return false;
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

// A JSON file decoded while it is read, within the bounds of a backup's JSON file (see
// BackupSupport). Throws VantiError when it cannot be read, is too large or is no JSON; in the
// last two cases *refused tells which.
Record readJsonFile(const QString &path, std::optional<json::Refusal> *refused = nullptr,
                    qint64 maxValues = backup::kMaxJsonValues)
{
    QString error;
    std::optional<json::Refusal> why;
    auto decoded = cf::readJson(path, &error, maxValues, &why);
    if (decoded)
        return std::move(*decoded);
    if (refused)
        *refused = why;
    if (!why)
        raise("无法读取文件: ", "Cannot read the file: ", path + QStringLiteral(": ") + error);
    if (*why == json::Refusal::TooLarge)
        raise("文件过大: ", "File too large: ", path);
    raise("不是有效的 JSON: ", "Not valid JSON: ", path);
}

// Whether the file reads as the app reads it (cf::readJson with maxValues), building nothing:
// a yes or no needs no tree. False, with a log line, when it cannot be read, is damaged or
// holds more than maxValues values.
bool readsAsJson(const QString &path, qint64 maxValues)
{
    const bool reads = cf::fileReadsAsContent(path, maxValues);
    if (!reads)
        warn(QStringLiteral("无法读取 JSON 文件: ") + path);
    return reads;
}

// The file decoded, or nothing (with a log line) when it cannot be read, is damaged or holds
// more than maxValues values. A large file is read through first (see kCheckFirstBytes).
std::optional<Record> readableJson(const QString &path, qint64 maxValues)
{
    if (QFileInfo(path).size() > backup::kCheckFirstBytes && !readsAsJson(path, maxValues))
        return std::nullopt;
    backup::treeBuilt(path);
    QString error;
    auto decoded = cf::readJson(path, &error, maxValues);
    if (!decoded)
        warn(QStringLiteral("无法读取 JSON 文件: ") + path + QStringLiteral(", ") + error);
    return decoded;
}

// The files of the file steps are staged in one batch and made durable together when the steps
// end: the old targets stay whole until then, and the restore waits for the disk once instead
// of once per file. The batch makes a missing folder owner-only, and looks for it only when
// a file cannot be made there.

// Compact JSON, when the app reads it again with maxValues (see cf::readsAsContent): a merge
// holds the values of both files, and compact text earns fewer values than the text they were
// read from. False, with nothing written, when it would not be read.
bool writeReadable(AtomicFileBatch &batch, const QString &path, const Record &value,
                   qint64 maxValues)
{
    const QByteArray text = json::dumpUtf8(value);
    if (!cf::readsAsContent(text, maxValues)) {
        warn(QStringLiteral("合并后的文件无法被读取，保留本机文件: ") + path);
        return false;
    }
    QString error;
    if (!batch.write(path, text, &error))
        raise("无法写入文件: ", "Cannot write the file: ", path + QStringLiteral(": ") + error);
    return true;
}

// The unpacked files are each restored once and removed when the restore ends, so they are
// moved into place rather than copied: a large backup is not written a second time, and the
// removal of the unpacked folder finds little left.
void moveOver(AtomicFileBatch &batch, const QString &source, const QString &target)
{
    QString error;
    if (!batch.move(source, target, &error))
        raise("无法写入文件: ", "Cannot write the file: ", target + QStringLiteral(": ") + error);
}

// Whether target exists, counting what the batch staged for it.
bool targetExists(const AtomicFileBatch &batch, const QString &target)
{
    return QFileInfo::exists(batch.current(target));
}

QString idText(const Record &book)
{
    const Record *id = present(book, "id");
    if (!id)
        return {};
    if (!id->is_string())
        raise("事件书的 id 不是文本", "The event book's id is not a text");
    return json::toText(*id);
}

// The local book with the backup's events merged in by "id"; every other member stays.
Record withMergedEvents(Record local, const Record &incoming)
{
    const Record *base = present(local, "events");
    const Record *more = present(incoming, "events");
    const Record baseList = base && base->is_array() ? *base : Record::array();
    const Record moreList = more && more->is_array() ? *more : Record::array();
    local["events"] = json_merge::mergeListById(baseList, moreList);
    return local;
}

// What became of a file of the backup that would join or replace one of the user's.
enum class Placing {
    Done,             // put in place, merged or beside the user's
    BackupUnreadable, // damaged or too large to read: left out
    NotMerged,        // the user's file cannot be read or merged: it stays as it is
    KindsDiffer,      // both read, but one is an object and the other a list
};

// An event book file named by "files": merged into the local book of the same id, added
// beside a local file of another id, or copied; each as the app reads its event books. Throws
// VantiError when an id is no text.
Placing restoreEventBookFile(AtomicFileBatch &batch, const QString &source, const QString &target)
{
    const qint64 values = cf::maxValuesIn(kEventBooks);
    if (!targetExists(batch, target)) {
        // Put in place as it is: whether the app reads it is all there is to know.
        if (!readsAsJson(source, values))
            return Placing::BackupUnreadable;
        moveOver(batch, source, target);
        return Placing::Done;
    }
    const std::optional<Record> incoming = readableJson(source, values);
    if (!incoming)
        return Placing::BackupUnreadable;
    const QString id = idText(*incoming);
    const std::optional<Record> local = readableJson(batch.current(target), values);
    if (!local)
        return Placing::NotMerged;
    if (idText(*local) == id) {
        return writeReadable(batch, target, withMergedEvents(*local, *incoming), values)
                   ? Placing::Done
                   : Placing::NotMerged;
    }
    const QString name = QString::number(Clock::now().toMSecsSinceEpoch()) + QLatin1Char('_') +
                         lastComponent(target);
    moveOver(batch, source, PathUtils::childPath(QFileInfo(target).absolutePath(), name));
    return Placing::Done;
}

// Step 3 of a content file, over a user's file that exists; both are read, and the merge is
// written, as the app reads the folder's files (maxValues). A merge that cannot be made keeps
// the user's file: it is never replaced by the backup's because the merge was refused.
Placing mergeJsonFile(AtomicFileBatch &batch, const QString &path, const QString &source,
                      const QString &target, qint64 maxValues)
{
    const std::optional<Record> incoming = readableJson(source, maxValues);
    if (!incoming)
        return Placing::BackupUnreadable;
    const auto written = [&](const Record &merged) {
        return writeReadable(batch, target, merged, maxValues) ? Placing::Done : Placing::NotMerged;
    };
    try {
        const std::optional<Record> local = readableJson(batch.current(target), maxValues);
        if (!local)
            return Placing::NotMerged;
        if (path.startsWith(QLatin1String("eventbooks/")) && incoming->is_object() &&
            local->is_object() && incoming->contains("events") && local->contains("events"))
            return written(withMergedEvents(*local, *incoming));
        if (incoming->is_object() && local->is_object())
            return written(json_merge::mergeObject(*local, *incoming));
        if (incoming->is_array() && local->is_array())
            return written(json_merge::mergeListById(*local, *incoming));
    } catch (const std::exception &e) {
        warn(QStringLiteral("合并 JSON 文件失败，保留本机文件: ") + path + QStringLiteral(", ") +
             describeError(e));
        return Placing::NotMerged;
    }
    return Placing::KindsDiffer;
}

void restoreFilesOfType(AtomicFileBatch &batch, const QStringList &files,
                        const BackupRestore::Plan &plan, const QString &prefix,
                        const std::optional<Record> &map, BackupRestore::Told &told)
{
    const std::optional<QSet<QString>> ids = RestoreSelection::contentFileIds(map);
    const QSet<QString> offered = RestoreSelection::offeredIds(map);
    const bool eventBooks = prefix == QLatin1String("eventbooks");
    // What is put in place is read as the app reads the folder's files.
    const qint64 values = cf::maxValuesIn(prefix);
    const QString folder = prefix + QLatin1Char('/');
    int restored = 0;
    // A file is put in place when it was (merged, or moved); what cannot be is told.
    const auto placed = [&](const QString &path, Placing placing) {
        if (placing == Placing::BackupUnreadable)
            told.unreadable.append(path);
        else if (placing == Placing::NotMerged)
            told.notMerged.append(path);
        else
            ++restored;
    };
    for (const QString &listed : files) {
        if (!listed.startsWith(folder))
            continue;
        const std::optional<QString> path = BackupRestore::checkedContentPath(listed, prefix);
        if (!path) {
            warn(QStringLiteral("跳过不安全的备份路径: ") + listed);
            continue;
        }
        const QString source = plan.extraction + QLatin1Char('/') + *path;
        const QString target = plan.documents + QLatin1Char('/') + *path;
        if (!isRegularInside(plan.extraction, source) ||
            !PathUtils::isInside(plan.documents, target)) {
            warn(QStringLiteral("备份中没有这个文件，已跳过: ") + *path);
            continue;
        }
        if (eventBooks) {
            // A book the scan of the event books could not read was told already: it is not
            // read again.
            if (told.unreadable.contains(*path))
                continue;
            try {
                placed(*path, restoreEventBookFile(batch, source, target));
                continue;
            } catch (const std::exception &e) {
                warn(QStringLiteral("恢复事件书文件失败: ") + *path + QStringLiteral(", ") +
                     describeError(e));
            }
        }
        const bool history = path->contains(QLatin1String("/history/"));
        if (ids) {
            // The ids the file is known by: its chat's for a topic archive, else its name's (a
            // vector file's, its book's too).
            QStringList knownBy;
            const QStringList parts = path->split(QLatin1Char('/'));
            if (history && parts.size() >= 4) {
                knownBy << parts[1];
            } else {
                const QString name = parts.last();
                knownBy << RestoreSelection::extractIdFromFileName(name);
                if (name.endsWith(kVectorJson))
                    knownBy << RestoreSelection::extractIdFromFileName(
                        name.chopped(kVectorJson.size()));
            }
            const auto any = [&](const QSet<QString> &set) {
                return std::any_of(knownBy.begin(), knownBy.end(),
                                   [&](const QString &id) { return set.contains(id); });
            };
            if (!any(*ids)) {
                // Not chosen. A file the preview could not read was never offered: when the
                // app could not read it either, it is told with the rest.
                if (!any(offered) && path->endsWith(kJson) && !readsAsJson(source, values))
                    told.unreadable.append(*path);
                continue;
            }
        }
        if (path->endsWith(kJson)) {
            if (!history && targetExists(batch, target)) {
                const Placing merged = mergeJsonFile(batch, *path, source, target, values);
                if (merged != Placing::KindsDiffer) {
                    placed(*path, merged);
                    continue;
                }
            }
            if (!readsAsJson(source, values)) {
                // The app could not open it either: it is not put in place.
                placed(*path, Placing::BackupUnreadable);
                continue;
            }
        } else if (prefix == QLatin1String("vectorBook") &&
                   QFileInfo(source).size() > cf::kMaxBookBytes) {
            // A knowledge book's text past what the library opens.
            warn(QStringLiteral("知识库文件过大，未恢复: ") + *path);
            placed(*path, Placing::BackupUnreadable);
            continue;
        }
        moveOver(batch, source, target);
        ++restored;
    }
    log(QStringLiteral("恢复 ") + prefix + QStringLiteral(" 文件: ") + QString::number(restored));
}

struct ScannedBook
{
    QString file;
    QString id;
    QString name;
    Record data;
};

std::vector<ScannedBook> scanBackupEventBooks(const BackupRestore::Plan &plan,
                                              BackupRestore::Told &told)
{
    std::vector<ScannedBook> out;
    try {
        const QString folder = plan.extraction + QStringLiteral("/eventbooks");
        if (!QFileInfo(folder).isDir())
            return out;
        for (const QString &file : cf::fileNames(folder, {kJson})) {
            const QString path = folder + QLatin1Char('/') + file;
            try {
                if (!isRegularInside(folder, path))
                    raise("不是普通文件: ", "Not a regular file: ", path);
                std::optional<Record> decoded = readableJson(path, cf::maxValuesIn(kEventBooks));
                if (!decoded) {
                    told.unreadable.append(QStringLiteral("eventbooks/") + file);
                    continue;
                }
                Record book = std::move(*decoded);
                if (!book.is_object())
                    raise("不是 JSON 对象: ", "Not a JSON object: ", path);
                const QString id = idText(book);
                QString name = plan.chinese ? QStringLiteral("未命名事件书")
                                            : QStringLiteral("Unnamed Event Book");
                if (const Record *meta = present(book, "meta")) {
                    if (const Record *n = present(*meta, "name")) {
                        if (!n->is_string())
                            raise("事件书名称不是文本", "The event book's name is not a text");
                        name = json::toText(*n);
                    }
                }
                out.push_back(
                    {file, id.isEmpty() ? file.chopped(kJson.size()) : id, name, std::move(book)});
            } catch (const std::exception &e) {
                warn(QStringLiteral("跳过无法读取的事件书: ") + file + QStringLiteral(", ") +
                     describeError(e));
            }
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("扫描备份事件书失败: ") + describeError(e));
        out.clear();
    }
    return out;
}

// The local event books whole (every member), by the id they are known by, and the names of
// the files that cannot be read.
struct LocalBooks
{
    std::vector<std::pair<QString, Record>> books;
    QSet<QString> unreadable;
};

LocalBooks localEventBooks()
{
    LocalBooks out;
    const QString folder = cf::folder(QStringLiteral("eventbooks"));
    for (const QString &file : cf::fileNames(folder, {kJson})) {
        QString error;
        auto book = cf::readJson(folder + QLatin1Char('/') + file, &error);
        if (!book || !book->is_object()) {
            out.unreadable.insert(file);
            continue;
        }
        const Record *id = present(*book, "id");
        out.books.emplace_back(id ? json::toText(*id) : file.chopped(kJson.size()),
                               std::move(*book));
    }
    return out;
}

void mergeEventBooks(const std::vector<ScannedBook> &scanned, BackupRestore::Told &told)
{
    const LocalBooks local = localEventBooks();
    for (const ScannedBook &book : scanned) {
        try {
            // A book of the user's that cannot be read is kept as it is, not written over.
            const QString file = book.id + kJson;
            if (local.unreadable.contains(file)) {
                warn(QStringLiteral("本机事件书无法读取，未合并: ") + file);
                told.notMerged.append(QStringLiteral("eventbooks/") + file);
                continue;
            }
            Record merged = book.data;
            bool mergedWithLocal = false;
            for (const auto &[id, data] : local.books) {
                if (id == book.id) {
                    merged = withMergedEvents(data, book.data);
                    mergedWithLocal = true;
                    break;
                }
            }
            // The path guard of the book file refuses an id that is no safe file name. The
            // file is written as a save writes it, when the app reads it again: else the
            // user's book stays as it was, or the backup's is left out.
            const EventBookFiles::File stored = EventBookFiles::fileOf(merged);
            if (!cf::readsAsContent(stored.text, cf::maxValuesIn(kEventBooks))) {
                warn(QStringLiteral("合并后的事件书无法被读取，未恢复: ") + book.file);
                if (mergedWithLocal)
                    told.notMerged.append(QStringLiteral("eventbooks/") + file);
                else
                    told.unreadable.append(QStringLiteral("eventbooks/") + book.file);
                continue;
            }
            cf::writeAtomically(stored.path, stored.text);
            log(QStringLiteral("恢复事件书: ") + book.name + QStringLiteral(" (") + book.id +
                QStringLiteral(")"));
        } catch (const std::exception &e) {
            warn(QStringLiteral("保存事件书失败: ") + book.file + QStringLiteral(", ") +
                 describeError(e));
        }
    }
}

void restoreMemoriesData(AtomicFileBatch &batch, const BackupRestore::Plan &plan,
                         BackupRestore::Told &told)
{
    try {
        const QString folder = plan.extraction + QStringLiteral("/memories");
        if (!QFileInfo(folder).isDir())
            return;
        const QString target = plan.documents + QStringLiteral("/memories");
        if (!QFileInfo(target).isDir() && !AppPaths::makeOwnerOnlyFolder(target))
            raise("无法创建文件夹: ", "Cannot create the folder: ", target);
        const QStringList listing = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        const std::optional<Record> chats = itemMap(plan, "chats");
        const auto names = RestoreSelection::memoryFileNames(chats);
        const QSet<QString> offered = RestoreSelection::offeredIds(chats);
        const qint64 values = cf::maxValuesIn(QStringLiteral("memories"));
        int copied = 0;
        for (const QString &name : listing) {
            if (!PathUtils::isSafeName(name))
                continue;
            const QString source = folder + QLatin1Char('/') + name;
            if (!isRegularInside(folder, source))
                continue;
            const auto unreadable = [&] {
                return name.endsWith(kJson) && !readsAsJson(source, values);
            };
            if (names && !names->contains(name)) {
                // Not chosen; told when never offered and unreadable (see restoreFilesOfType).
                // Only a JSON file is known by a chat's id: any other name ("a") is no id.
                if (name.endsWith(kJson) && !offered.contains(name.chopped(kJson.size())) &&
                    unreadable())
                    told.unreadable.append(QStringLiteral("memories/") + name);
                continue;
            }
            if (unreadable()) {
                told.unreadable.append(QStringLiteral("memories/") + name);
                continue;
            }
            moveOver(batch, source, target + QLatin1Char('/') + name);
            ++copied;
        }
        log(QStringLiteral("恢复长期记忆文件: ") + QString::number(copied));
    } catch (const std::exception &e) {
        warn(QStringLiteral("恢复长期记忆失败: ") + describeError(e));
    }
}

bool isImage(const QString &path)
{
    for (const char *suffix : {".jpg", ".jpeg", ".png", ".gif"}) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool nameMatches(const QString &name, const QSet<QString> &ids)
{
    for (const QString &id : ids) {
        if (name.startsWith(id) || name.contains(QLatin1Char('_') + id) ||
            name.contains(id + QLatin1Char('.')))
            return true;
    }
    return false;
}

void restoreMediaFilesSelective(AtomicFileBatch &batch, const BackupRestore::Plan &plan)
{
    try {
        const auto ids =
            RestoreSelection::mediaIds(itemMap(plan, "roleConfigs"), itemMap(plan, "maskConfigs"));
        const QString media = plan.extraction + QStringLiteral("/media");
        if (QFileInfo(media).isDir()) {
            const QString target = plan.documents + QStringLiteral("/media");
            try {
                for (const QString &name :
                     QDir(media).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
                    const QString source = media + QLatin1Char('/') + name;
                    if (!isRegularInside(media, source))
                        continue;
                    if (ids && !ids->isEmpty() && !nameMatches(name, *ids))
                        continue;
                    moveOver(batch, source, target + QLatin1Char('/') + name);
                }
            } catch (const std::exception &e) {
                warn(QStringLiteral("恢复媒体文件失败: ") + describeError(e));
            }
        }
        const QStringList listed = BackupRestore::listFilesInDirectory(
            plan.extraction, {QStringLiteral("media/"), QStringLiteral("chats/"),
                              QStringLiteral("stories/"), QStringLiteral("vectorBook/")});
        const bool filtered = ids && !ids->isEmpty();
        for (const QString &path : listed) {
            if (!isImage(path))
                continue;
            if (filtered && !nameMatches(lastComponent(path), *ids) &&
                !path.contains(QLatin1String("avatar_")) &&
                !path.contains(QLatin1String("background_"))) {
                bool inFolder = false;
                for (const QString &id : *ids)
                    inFolder = inFolder || path.contains(QLatin1Char('/') + id + QLatin1Char('/'));
                if (!inFolder)
                    continue;
            }
            const QString target = plan.documents + QLatin1Char('/') + path;
            if (!PathUtils::isInside(plan.documents, target))
                continue;
            moveOver(batch, plan.extraction + QLatin1Char('/') + path, target);
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("恢复媒体文件失败: ") + describeError(e));
    }
}

// ---- Database ----

QString quoted(const QString &identifier)
{
    QString out = identifier;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

bool isTable(Database &db, const QString &name)
{
    Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    st.bind(1, name);
    return st.step();
}

QStringList columnsOf(Database &db, const QString &table)
{
    QStringList out;
    Statement st(db, "SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step())
        out.append(st.text(0));
    return out;
}

// The columns both tables have, in the local table's order; names are the local ones.
QStringList sharedColumns(Database &backup, Database &local, const QString &table)
{
    const QStringList theirs = columnsOf(backup, table);
    QStringList out;
    for (const QString &column : columnsOf(local, table)) {
        if (theirs.contains(column))
            out.append(column);
    }
    return out;
}

QString columnList(const QStringList &columns)
{
    QStringList out;
    for (const QString &c : columns)
        out.append(quoted(c));
    return out.join(QStringLiteral(", "));
}

QString placeholders(qsizetype n)
{
    QStringList out;
    for (qsizetype i = 0; i < n; ++i)
        out.append(QStringLiteral("?"));
    return out.join(QStringLiteral(", "));
}

std::string sql(const QString &text)
{
    return text.toStdString();
}

Record readRow(const Statement &st)
{
    Record row = Record::array();
    for (int i = 0; i < st.columnCount(); ++i)
        row.push_back(st.json(i));
    return row;
}

void bindRow(Statement &st, const Record &values, int first = 1)
{
    for (size_t i = 0; i < values.size(); ++i)
        st.bindJson(first + int(i), values[i]);
}

// Rows of one table of the backup, column by column (their values only).
template <typename Each>
void forEachRow(Database &backup, const QString &table, const QStringList &columns,
                const QString &tail, const std::vector<Record> &args, Each each)
{
    Statement st(backup, sql(QStringLiteral("SELECT ") + columnList(columns) +
                             QStringLiteral(" FROM ") + quoted(table) + tail));
    for (size_t i = 0; i < args.size(); ++i)
        st.bindJson(int(i) + 1, args[i]);
    while (st.step())
        each(readRow(st));
}

// Places one backup row of a table with an integer row id ("id") into the local table:
// - a local row with equal values in every shared column but the id: nothing to do (a second
//   restore adds nothing);
// - the local rows that hold the table's unique key (`unique`) give way to it;
// - the backup's id is kept when it is free locally or its local row belongs to the same entry
//   (`owner` columns equal: the same moment); else the row gets a new id above every id of
//   both tables (`backupMaxId`), so that no local row of another entry is lost and no later
//   backup row finds it under its own id.
void placeRow(Database &local, const QString &table, const QStringList &columns,
              const Record &values, const QStringList &owner, const QStringList &unique,
              std::int64_t backupMaxId)
{
    const qsizetype idAt = columns.indexOf(QStringLiteral("id"));
    QStringList rest;
    Record restValues = Record::array();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i != idAt) {
            rest.append(columns[i]);
            restValues.push_back(values[size_t(i)]);
        }
    }
    if (rest.isEmpty())
        return;
    const auto valueOf = [&](const QString &column) {
        return values[size_t(columns.indexOf(column))];
    };
    {
        QStringList where;
        for (const QString &c : rest)
            where.append(quoted(c) + QStringLiteral(" IS ?"));
        Statement same(local, sql(QStringLiteral("SELECT 1 FROM ") + quoted(table) +
                                  QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "))));
        bindRow(same, restValues);
        if (same.step())
            return;
    }
    if (!unique.isEmpty() && std::all_of(unique.begin(), unique.end(),
                                         [&](const QString &c) { return columns.contains(c); })) {
        QStringList where;
        for (const QString &c : unique)
            where.append(quoted(c) + QStringLiteral(" = ?"));
        Statement drop(local, sql(QStringLiteral("DELETE FROM ") + quoted(table) +
                                  QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "))));
        int i = 1;
        for (const QString &c : unique)
            drop.bindJson(i++, valueOf(c));
        drop.exec();
    }
    bool keepId = idAt >= 0 && values[size_t(idAt)].is_number_integer();
    if (keepId) {
        Statement holder(local, sql(QStringLiteral("SELECT ") + columnList(owner) +
                                    QStringLiteral(" FROM ") + quoted(table) +
                                    QStringLiteral(" WHERE id = ?")));
        holder.bindJson(1, values[size_t(idAt)]);
        if (holder.step()) {
            bool sameOwner = true;
            for (int i = 0; i < owner.size(); ++i)
                sameOwner =
                    sameOwner && columns.contains(owner[i]) && holder.json(i) == valueOf(owner[i]);
            if (sameOwner) {
                Statement drop(local, sql(QStringLiteral("DELETE FROM ") + quoted(table) +
                                          QStringLiteral(" WHERE id = ?")));
                drop.bindJson(1, values[size_t(idAt)]);
                drop.exec();
            } else {
                keepId = false;
            }
        }
    }
    Record written = keepId ? values : restValues;
    QStringList writtenColumns = keepId ? columns : rest;
    if (!keepId && idAt >= 0) {
        Statement top(local, sql(QStringLiteral("SELECT MAX(id) FROM ") + quoted(table)));
        const std::int64_t localMax = top.step() && !top.isNull(0) ? top.int64(0) : 0;
        writtenColumns.append(QStringLiteral("id"));
        written.push_back(std::max(localMax, backupMaxId) + 1);
    }
    Statement insert(local,
                     sql(QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") +
                         columnList(writtenColumns) + QStringLiteral(") VALUES (") +
                         placeholders(writtenColumns.size()) + QStringLiteral(")")));
    bindRow(insert, written);
    insert.exec();
}

// The highest integer row id of a backup table (0 when it has none).
std::int64_t maxId(Database &backup, const QString &table, const QStringList &columns)
{
    if (!columns.contains(QStringLiteral("id")))
        return 0;
    Statement st(backup, sql(QStringLiteral("SELECT MAX(id) FROM ") + quoted(table) +
                             QStringLiteral(" WHERE typeof(id) = 'integer'")));
    return st.step() && !st.isNull(0) ? st.int64(0) : 0;
}

// Rows of chats and messages written between two commits of the chat step. Each commit waits
// for the disk: one per chat made a restore of thousands of chats take minutes.
constexpr int kChatGroupRows = 20000;

// The chosen chats missing locally, each with its messages in timestamp order under new row
// ids. Chats are committed in groups; inside a group each chat is a savepoint of its own, so a
// chat is written whole or not at all. When one fails, it alone is rolled back, the chats
// before it (of its group too) are committed, and the failure ends the step. Answers how many
// chats were inserted.
int restoreChats(Database &backup, Database &local, const QStringList &chatIds,
                 const QStringList &chatColumns, const QStringList &messageColumns)
{
    Statement exists(local, "SELECT 1 FROM chats WHERE id = ?");
    Statement chatRow(backup, sql(QStringLiteral("SELECT ") + columnList(chatColumns) +
                                  QStringLiteral(" FROM chats WHERE id = ?")));
    Statement insertChat(local, sql(QStringLiteral("INSERT OR REPLACE INTO chats (") +
                                    columnList(chatColumns) + QStringLiteral(") VALUES (") +
                                    placeholders(chatColumns.size()) + QStringLiteral(")")));
    std::optional<Statement> messages;
    std::optional<Statement> insertMessage;
    if (!messageColumns.isEmpty()) {
        messages.emplace(backup, sql(QStringLiteral("SELECT ") + columnList(messageColumns) +
                                     QStringLiteral(" FROM messages WHERE chat_id = ? "
                                                    "ORDER BY timestamp ASC, rowid ASC")));
        insertMessage.emplace(local, sql(QStringLiteral("INSERT INTO messages (") +
                                         columnList(messageColumns) +
                                         QStringLiteral(") VALUES (") +
                                         placeholders(messageColumns.size()) +
                                         QStringLiteral(")")));
    }
    const auto copyRow = [](const Statement &from, Statement &to) {
        bindRow(to, readRow(from));
        to.exec();
        to.reset();
    };

    int inserted = 0;
    int rows = 0;
    std::optional<Transaction> group;
    for (const QString &chatId : chatIds) {
        exists.bind(1, chatId);
        const bool present = exists.step();
        exists.reset();
        if (present) {
            log(QStringLiteral("本地已有聊天，跳过: ") + chatId);
            continue;
        }
        chatRow.bind(1, chatId);
        if (!chatRow.step()) {
            chatRow.reset();
            continue;
        }
        if (!group)
            group.emplace(local);
        local.exec("SAVEPOINT restore_chat");
        try {
            copyRow(chatRow, insertChat);
            ++rows;
            if (messages) {
                messages->bind(1, chatId);
                while (messages->step()) {
                    copyRow(*messages, *insertMessage);
                    ++rows;
                }
                messages->reset();
            }
            local.exec("RELEASE restore_chat");
        } catch (...) {
            insertChat.reset();
            if (insertMessage)
                insertMessage->reset();
            try {
                local.exec("ROLLBACK TO restore_chat");
                local.exec("RELEASE restore_chat");
                group->commit();
            } catch (const std::exception &e) {
                // The group is rolled back whole as it ends: no chat is left half-written.
                warn(QStringLiteral("无法保存已恢复的聊天: ") + describeError(e));
            }
            throw;
        }
        chatRow.reset();
        ++inserted;
        if (rows >= kChatGroupRows) {
            group->commit();
            group.reset();
            rows = 0;
        }
    }
    if (group)
        group->commit();
    return inserted;
}

// A database file made fresh with our schema takes the rows (never the schema objects) of every
// table it knows but the chats, the messages and the full-text index.
void copyKnownTables(Database &backup, Database &local)
{
    QStringList tables;
    {
        Statement st(local, "SELECT name FROM sqlite_master WHERE type = 'table' "
                            "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'fts_messages%'");
        while (st.step())
            tables.append(st.text(0));
    }
    Transaction tx(local);
    for (const QString &table : tables) {
        if (table == QLatin1String("chats") || table == QLatin1String("messages") ||
            !isTable(backup, table))
            continue;
        const QStringList columns = sharedColumns(backup, local, table);
        if (columns.isEmpty())
            continue;
        Statement insert(local, sql(QStringLiteral("INSERT OR IGNORE INTO ") + quoted(table) +
                                    QStringLiteral(" (") + columnList(columns) +
                                    QStringLiteral(") VALUES (") + placeholders(columns.size()) +
                                    QStringLiteral(")")));
        forEachRow(backup, table, columns, {}, {}, [&](const Record &row) {
            bindRow(insert, row);
            insert.exec();
            insert.reset();
        });
    }
    tx.commit();
}

void restoreMoments(Database &backup, Database &local)
{
    Transaction tx(local);
    const QStringList columns = sharedColumns(backup, local, QStringLiteral("moments"));
    if (columns.contains(QStringLiteral("id"))) {
        QStringList updates;
        for (const QString &c : columns)
            updates.append(quoted(c) + QStringLiteral(" = excluded.") + quoted(c));
        // An upsert, never a replace: a replaced moment would take its local images, likes and
        // comments with it.
        Statement upsert(local, sql(QStringLiteral("INSERT INTO moments (") + columnList(columns) +
                                    QStringLiteral(") VALUES (") + placeholders(columns.size()) +
                                    QStringLiteral(") ON CONFLICT(id) DO UPDATE SET ") +
                                    updates.join(QStringLiteral(", "))));
        forEachRow(backup, QStringLiteral("moments"), columns, {}, {}, [&](const Record &row) {
            bindRow(upsert, row);
            upsert.exec();
            upsert.reset();
        });
    }
    const QStringList owner{QStringLiteral("moment_id")};
    const struct
    {
        const char *table;
        QStringList unique;
    } children[] = {{"moment_comments", {}},
                    {"moment_likes", {QStringLiteral("moment_id"), QStringLiteral("user_name")}},
                    {"moment_images", {}}};
    for (const auto &child : children) {
        const QString table = QString::fromLatin1(child.table);
        if (!isTable(backup, table) || !isTable(local, table))
            continue;
        const QStringList cols = sharedColumns(backup, local, table);
        if (!cols.contains(QStringLiteral("moment_id")))
            continue;
        const std::int64_t top = maxId(backup, table, cols);
        forEachRow(backup, table, cols, QStringLiteral(" ORDER BY rowid"), {},
                   [&](const Record &row) {
                       placeRow(local, table, cols, row, owner, child.unique, top);
                   });
    }
    tx.commit();
}

void restoreKvData(Database &backup, Database &local, const std::optional<Record> &map)
{
    const QString table = QStringLiteral("kvdata");
    const QStringList columns = sharedColumns(backup, local, table);
    const QStringList key{QStringLiteral("chat_id"), QStringLiteral("category"),
                          QStringLiteral("key")};
    const qsizetype idAt = columns.indexOf(QStringLiteral("id"));
    const std::int64_t top = maxId(backup, table, columns);
    Transaction tx(local);
    int written = 0;
    forEachRow(backup, table, columns, QStringLiteral(" ORDER BY rowid"), {},
               [&](const Record &row) {
                   const QString id = idAt >= 0 && !row[size_t(idAt)].is_null()
                                          ? json::toText(row[size_t(idAt)])
                                          : QString();
                   if (!RestoreSelection::notepadRowChosen(map, id))
                       return;
                   placeRow(local, table, columns, row, key, key, top);
                   ++written;
               });
    tx.commit();
    log(QStringLiteral("恢复记事本数据: ") + QString::number(written));
}

} // namespace

BackupRestore::Extracted BackupRestore::extract(const Plan &plan)
{
    removeExtraction(plan);
    const BackupZipReader::Skipped skipped =
        BackupZipReader::extractToDirectory(plan.archive, plan.extraction, plan.password);
    const QString indexPath = plan.extraction + QStringLiteral("/index.json");
    if (!isRegularInside(plan.extraction, indexPath))
        raise("备份索引文件不存在，无法恢复", "Backup index file not found");
    Record index;
    std::optional<json::Refusal> refused;
    try {
        index = readJsonFile(indexPath, &refused);
    } catch (const VantiError &e) {
        if (!refused)
            throw;
        // Read, but damaged or too large: nothing can be restored from this backup.
        warn(e.message());
        throw VantiError(backup::unreadableIndexText(plan.chinese));
    }
    if (!index.is_object())
        raise("备份索引文件无效", "The backup index is not valid");
    return {std::move(index), skipped};
}

BackupRestore::Told BackupRestore::restoreFiles(const Plan &plan, const Record &index)
{
    const Record *listed = present(index, "files");
    if (!listed || !listed->is_array())
        raise("备份索引缺少文件列表", "The backup index has no list of files");
    QStringList files;
    for (const Record &path : *listed) {
        if (!path.is_string())
            raise("备份索引的文件列表无效", "The backup index's list of files is not valid");
        files.append(json::toText(path));
    }

    Told told;
    AtomicFileBatch batch;
    // What was staged before a failure is still put in place: steps done stay done.
    const auto commit = [&batch] {
        QString error;
        if (!batch.commit(&error))
            raise("无法写入文件: ", "Cannot write the file: ", error);
    };
    try {
        if (chosen(plan, "chats"))
            restoreFilesOfType(batch, files, plan, QStringLiteral("chats"), itemMap(plan, "chats"),
                               told);
        if (chosen(plan, "stories"))
            restoreFilesOfType(batch, files, plan, QStringLiteral("stories"),
                               itemMap(plan, "stories"), told);
        if (chosen(plan, "knowledgeBooks"))
            restoreFilesOfType(batch, files, plan, QStringLiteral("vectorBook"),
                               itemMap(plan, "knowledgeBooks"), told);
        if (chosen(plan, "eventBooks")) {
            const auto scanned = scanBackupEventBooks(plan, told);
            if (!scanned.empty())
                mergeEventBooks(scanned, told);
            else
                restoreFilesOfType(batch, files, plan, QStringLiteral("eventbooks"),
                                   itemMap(plan, "eventBooks"), told);
        }
        if (chosen(plan, "chats"))
            restoreMemoriesData(batch, plan, told);
        restoreMediaFilesSelective(batch, plan);
    } catch (...) {
        try {
            commit();
        } catch (const std::exception &e) {
            warn(describeError(e));
        }
        throw;
    }
    commit();
    // An event book the scan could not read is met again by the file step.
    told.unreadable.removeDuplicates();
    return told;
}

BackupRestore::DatabaseWork BackupRestore::prepareDatabase(const Plan &plan)
{
    DatabaseWork work;
    const bool chats = chosen(plan, "chats");
    const bool moments = chosen(plan, "momentsConfigs");
    const bool kvdata = chosen(plan, "kvdata");
    const QString folder = plan.extraction + QStringLiteral("/database");
    if (!QFileInfo(folder).isDir() || !(chats || moments || kvdata))
        return work;
    work.localExisted = QFileInfo::exists(plan.databasePath);
    const QString file = folder + QStringLiteral("/vanti_chat.db");
    if (!isRegularInside(folder, file))
        return work;
    work.backupFile = file;
    if (chats) {
        const auto ids = RestoreSelection::databaseChatIds(itemMap(plan, "chats"));
        if (ids) {
            work.chatIds = *ids;
        } else {
            Database backup(file, Database::Access::Untrusted);
            if (isTable(backup, QStringLiteral("chats"))) {
                Statement st(backup, "SELECT id FROM chats");
                while (st.step()) {
                    if (!st.isNull(0))
                        work.chatIds.append(st.text(0));
                }
            }
        }
    }
    work.touchesLocal = !work.chatIds.isEmpty() || moments || kvdata;
    return work;
}

void BackupRestore::writeDatabase(const Plan &plan, const DatabaseWork &work)
{
    if (!work.touchesLocal)
        return;
    Database backup(work.backupFile, Database::Access::Untrusted);
    if (!work.localExisted) {
        // A fresh file with our own schema; the shared connection this opens is closed again
        // at once, as the restore leaves it closed.
        DbService::openPath(plan.databasePath)->close();
    }
    Database local(plan.databasePath, Database::Access::Existing);
    if (!work.localExisted)
        copyKnownTables(backup, local);

    if (chosen(plan, "chats") && isTable(backup, QStringLiteral("chats"))) {
        const QStringList chatColumns = sharedColumns(backup, local, QStringLiteral("chats"));
        QStringList messageColumns;
        if (isTable(backup, QStringLiteral("messages")))
            messageColumns = sharedColumns(backup, local, QStringLiteral("messages"));
        messageColumns.removeAll(QStringLiteral("id"));
        const int inserted =
            restoreChats(backup, local, work.chatIds, chatColumns, messageColumns);
        log(QStringLiteral("恢复聊天: ") + QString::number(inserted));
    }
    if (chosen(plan, "momentsConfigs") && isTable(backup, QStringLiteral("moments")))
        restoreMoments(backup, local);
    if (chosen(plan, "kvdata") && isTable(backup, QStringLiteral("kvdata"))) {
        Statement any(backup, "SELECT 1 FROM kvdata LIMIT 1");
        if (any.step())
            restoreKvData(backup, local, itemMap(plan, "kvdata"));
    }
}

void BackupRestore::removeExtraction(const Plan &plan)
{
    if (QFileInfo::exists(plan.extraction) && !QDir(plan.extraction).removeRecursively())
        warn(QStringLiteral("无法删除恢复临时文件夹: ") + plan.extraction);
}

void BackupRestore::finish(const Plan &plan)
{
    removeExtraction(plan);
    if (!chosen(plan, "eventBooks"))
        return;
    try {
        for (const auto &[id, book] : localEventBooks().books) {
            QString name = plan.chinese ? QStringLiteral("未命名事件书")
                                        : QStringLiteral("Unnamed Event Book");
            if (const Record *meta = present(book, "meta")) {
                if (const Record *n = present(*meta, "name"); n && n->is_string())
                    name = json::toText(*n);
            }
            const Record *events = present(book, "events");
            log(QStringLiteral("事件书: ") + name + QStringLiteral(" (") + id +
                QStringLiteral("), ") +
                QString::number(events && events->is_array() ? events->size() : 0) +
                QStringLiteral(" 个事件"));
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("列出事件书失败: ") + describeError(e));
    }
}

QStringList BackupRestore::listFilesInDirectory(const QString &folder, const QStringList &excluded,
                                                const QString &parentPath)
{
    QStringList out;
    // Folders still to list, with their relative paths; a loop, not recursion, as the depth
    // comes from the archive.
    std::vector<std::pair<QString, QString>> pending{{folder, parentPath}};
    try {
        while (!pending.empty()) {
            const auto [dir, parent] = pending.back();
            pending.pop_back();
            const QFileInfoList entries = QDir(dir).entryInfoList(
                QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                QDir::Name | QDir::Reversed);
            for (const QFileInfo &entry : entries) {
                const QString relative = parent.isEmpty()
                                             ? entry.fileName()
                                             : parent + QLatin1Char('/') + entry.fileName();
                const QString probe = entry.isDir() ? relative + QLatin1Char('/') : relative;
                if (std::any_of(excluded.begin(), excluded.end(),
                                [&](const QString &prefix) { return probe.startsWith(prefix); }))
                    continue;
                if (entry.isDir())
                    pending.emplace_back(entry.filePath(), relative);
                else if (entry.isFile())
                    out.append(relative);
            }
        }
    } catch (const std::exception &e) {
        warn(QStringLiteral("列出文件失败: ") + folder + QStringLiteral(", ") + describeError(e));
    }
    return out;
}

std::optional<QString> BackupRestore::checkedContentPath(const QString &path, const QString &prefix)
{
    if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0)) ||
        path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() < 2 || parts.first() != prefix)
        return std::nullopt;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    return path;
}

} // namespace vanti
