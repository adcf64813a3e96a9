/*
 * Turns a backup archive into one JSON record that describes its contents, so that a user can
 * choose what to restore. The archive is read once from end to end: small summaries stay in
 * memory, and the main database, if there is one, is extracted to a work folder. The index is then
 * checked, and a series of sections fills the record from the index, the summaries and the
 * database. Damage to the index, or an error while reading the archive, ends the preview, whereas
 * a failed section is only logged. Chats must be gathered before memories, which borrow their
 * titles, and the warnings come last.
 */
#include "core/backup/BackupPreview.h"

#include "core/backup/BackupSupport.h"
#include "core/backup/BackupZipReader.h"
#include "core/backup/RestoreSelection.h"
#include "core/platform/AppPaths.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/Database.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <set>
#include <variant>
#include <vector>

namespace vanti {

using backup::log;
using backup::present;
using backup::warn;

namespace {

// A made-up root that is never created here. Layout targets begin with it, and cutting it off with
// the slash after it gives the relative path: "/backup-root/chats/a.json" becomes "chats/a.json".
const QString kVirtualRoot = QStringLiteral("/backup-root");

// Chooses the wording of placeholders that go into the preview. It returns a Record so that the
// result can serve directly as a fallback for textOr.
struct Lang
{
    bool zh = false;
    Record pick(const char *chinese, const char *english) const
    {
        return zh ? chinese : english;
    }
};

// Gives the fallback when the key is missing or holds something other than text. An empty string
// is still a string and is kept, so a title of "" does not turn into the placeholder.
Record textOr(const Record &object, const char *key, const Record &fallback)
{
    const Record *value = present(object, key);
    return value && value->is_string() ? *value : fallback;
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is the name.
QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// What the preview keeps of a decoded JSON file: the item it makes, or why it could not.
struct Decoded
{
    // Empty when the entry was refused; `error` then says why. A caller must test this before
    // using the value.
    std::optional<Record> value; // the decoded file
    QString error;
};

// An entry decoded whole, within the bounds of a backup's JSON file (see BackupSupport).
Decoded decodeEntry(const BackupZipReader &reader, qint64 index, quint64 size)
{
    Decoded out;
    // The size bound is tested before any decoding. An oversized entry is still read through with
    // its bytes dropped, so that a damaged one is noticed like any other, and only then refused.
    if (size > quint64(backup::kMaxJsonBytes)) {
        reader.read(index, [](const char *, qint64) {}); // still checked
        out.error = QStringLiteral("file too large");
        return out;
    }
    // Starts as Malformed, so that is the reason reported unless the reader puts another one here.
    json::Refusal why = json::Refusal::Malformed;
    const auto refused = [&out, &why] {
        out.error = why == json::Refusal::TooLarge ? QStringLiteral("too many values")
                                                   : QStringLiteral("not valid JSON");
        return out;
    };
    // A larger entry must first pass readsJson under the same value limit, and only then goes to
    // readJson. This costs a second read of the entry, but one that breaks the limit is refused
    // before its tree is made.
    if (size > quint64(backup::kCheckFirstBytes) &&
        !reader.readsJson(index, backup::kMaxJsonValues, &why))
        return refused();
    backup::treeBuilt(reader.entry(index).name);
    out.value = reader.readJson(index, backup::kMaxJsonValues, &why);
    if (!out.value)
        return refused();
    return out;
}

// The few facts the preview shows of a chat file. The decoded file is dropped as soon as these are
// taken, so the messages of many chats are not held at the same time.
struct ChatFile
{
    QString id;
    Record title, roleName;
    qint64 messageCount = 0;
};

// The archive's entries as an extraction would lay them out, with what each section needs.
struct Contents
{
    std::optional<Decoded> index; // the last entry placed at "index.json"
    // Set by any entry at or below "database", even a bare folder. It can therefore be true while
    // databaseFile is empty, and build() handles that case separately.
    bool hasDatabase = false;
    QString databaseFile;                      // the extracted "database/vanti_chat.db"
    // Keyed by the path relative to the backup root, the same form placed() gives for a path from
    // the index; stories, memories and vectorBookSizes use such keys too. An error is stored in
    // place of the summary, so that one bad file does not stop the reading and can be reported
    // later.
    std::map<QString, std::variant<ChatFile, QString>> chats; // a summary or an error
    std::map<QString, std::variant<Record, QString>> stories; // a story item or an error
    std::map<QString, std::variant<qint64, QString>> memories; // a count or an error
    std::map<QString, std::variant<Record, QString>> eventBooks; // by file name
    // Sizes in bytes of the files below "vectorBook/"; their contents are read but not kept.
    std::map<QString, quint64> vectorBookSizes;
    BackupZipReader::Skipped skipped; // entries the extraction leaves out
};

// A missing key or a value that is not a list counts as 0 rather than as an error.
qint64 listLength(const Record &object, const char *key)
{
    const Record *value = present(object, key);
    return value && value->is_array() ? qint64(value->size()) : 0;
}

// Sorts each placed entry by its relative path into the matching part of Contents. JSON that
// cannot be decoded is recorded as an error for that path, but an exception from the reader is not
// caught here and ends the whole preview. When two entries land on the same path, the later one
// replaces the earlier in these maps.
Contents readArchive(const QString &archivePath, const std::optional<QString> &password,
                     const QString &workFolder, const Lang &lang)
{
    Contents c;
    BackupZipReader reader(archivePath, password);
    // Entries the extraction leaves out are never read.
    const BackupZipReader::Layout layout = reader.layout(kVirtualRoot);
    c.skipped = layout.skipped;
    for (const BackupZipReader::Placed &entry : layout.entries) {
        // The index addresses the entry inside the archive, while the target is where it would be
        // placed. The sections are chosen by the target, not by the raw name in the archive.
        const qint64 i = entry.index;
        const QString rel = entry.target.mid(kVirtualRoot.size() + 1);
        // Tested before folders are skipped below, since a folder entry alone is enough to say
        // that the backup has a database part.
        if (rel == QLatin1String("database") || rel.startsWith(QLatin1String("database/")))
            c.hasDatabase = true;
        if (entry.folder)
            continue;

        const bool isJson = rel.endsWith(QLatin1String(".json"));
        if (rel == QLatin1String("index.json")) {
            c.index = decodeEntry(reader, i, entry.size);
        } else if (rel == QLatin1String("database/vanti_chat.db")) {
            // The database is the one entry written to disk, because it has to be opened as a
            // file. Its folder is made first with access for the owner only, as the file holds the
            // user's chats.
            c.databaseFile = workFolder + QStringLiteral("/database/vanti_chat.db");
            if (!AppPaths::makeOwnerOnlyFolder(workFolder + QStringLiteral("/database")))
                throw VantiError(QStringLiteral("cannot create ") + workFolder);
            reader.extractTo(i, c.databaseFile);
        } else if (isJson && rel.startsWith(QLatin1String("chats/"))) {
            const Decoded d = decodeEntry(reader, i, entry.size);
            if (!d.value) {
                c.chats[rel] = d.error;
                continue;
            }
            ChatFile chat;
            const Record *id = present(*d.value, "id");
            // The id is turned into text so that it can be compared with the ids from the
            // database. A missing id becomes an empty string, and the chat section passes over
            // such a file.
            chat.id = id ? json::toText(*id) : QString();
            chat.title = textOr(*d.value, "title", lang.pick("未知聊天", "Unknown Chat"));
            const Record *role = present(*d.value, "role");
            chat.roleName = role ? textOr(*role, "name", lang.pick("未知角色", "Unknown role"))
                                 : lang.pick("未知角色", "Unknown role");
            chat.messageCount = listLength(*d.value, "messages");
            c.chats[rel] = chat;
        } else if (isJson && rel.startsWith(QLatin1String("stories/"))) {
            const Decoded d = decodeEntry(reader, i, entry.size);
            if (!d.value || !d.value->is_object()) {
                c.stories[rel] = d.value ? QStringLiteral("not a JSON object") : d.error;
                continue;
            }
            // Stories written by this app keep their texts in "meta" and have no top-level id:
            // the item takes the id the restore takes from the file name.
            const Record *meta = present(*d.value, "meta");
            // Looks for a text at the top level first, then in "meta", and gives the fallback
            // last. The null record marks "no text found", so an empty string at the top level
            // still wins over "meta".
            auto field = [&](const char *key, const Record &fallback) {
                const Record top = textOr(*d.value, key, Record());
                if (!top.is_null())
                    return top;
                return meta ? textOr(*meta, key, fallback) : fallback;
            };
            Record item = Record::object();
            item["id"] = toStd(RestoreSelection::extractIdFromFileName(fileNameOf(rel)));
            item["title"] = field("title", lang.pick("未命名故事", "Unnamed Story"));
            item["author"] = field("author", lang.pick("未知作者", "Unknown Author"));
            item["description"] = field("description", "");
            c.stories[rel] = item;
        } else if (isJson && rel.startsWith(QLatin1String("memories/"))) {
            const Decoded d = decodeEntry(reader, i, entry.size);
            if (!d.value)
                c.memories[rel] = d.error;
            else
                c.memories[rel] = d.value->is_array() ? qint64(d.value->size()) : qint64(0);
        } else if (isJson && rel.startsWith(QLatin1String("eventbooks/")) &&
                   rel.count(QLatin1Char('/')) == 1) {
            // Only files directly in "eventbooks/" get here, since the path must hold exactly one
            // slash. "eventbooks/x/y.json" goes to the last branch, where it is read through but
            // not listed.
            const QString name = fileNameOf(rel);
            const Decoded d = decodeEntry(reader, i, entry.size);
            if (!d.value) {
                c.eventBooks[name] = d.error;
                continue;
            }
            const Record *meta = present(*d.value, "meta");
            Record item = Record::object();
            // Cuts the five characters of ".json", which the test on the path has made sure are
            // there: "ab12.json" gives "ab12".
            item["id"] = toStd(name.chopped(5));
            item["name"] = meta ? textOr(*meta, "name", lang.pick("未命名事件书", "Unnamed Event Book"))
                                : lang.pick("未命名事件书", "Unnamed Event Book");
            item["description"] = meta ? textOr(*meta, "desp", "") : Record("");
            item["author"] = meta ? textOr(*meta, "author", "") : Record("");
            item["eventCount"] = listLength(*d.value, "events");
            c.eventBooks[name] = item;
        } else {
            // Read through all the same, so that a damaged entry fails the preview.
            reader.read(i, [](const char *, qint64) {});
            if (rel.startsWith(QLatin1String("vectorBook/")))
                c.vectorBookSizes[rel] = entry.size;
        }
    }
    return c;
}

// A relative path as the extraction would place it, or empty when it leaves the folder.
QString placed(const QString &path)
{
    // Paths named by the index go through the same placement as the archive's entries, so both
    // sides of a lookup have one form. The empty result for a path that leaves the folder makes
    // the lookup miss.
    const QString target = BackupZipReader::targetPath(kVirtualRoot, path);
    return target.isEmpty() ? QString() : target.mid(kVirtualRoot.size() + 1);
}

// The value of a preference entry of the index when it is a map with a non-null "value".
Record prefsValue(const Record &preferences, const char *key, const Record &fallback)
{
    // The fallback stands in for a missing entry, for an entry that is not a map and for one
    // without a usable "value". A value that is there is passed on with whatever type it has.
    const Record *entry = present(preferences, key);
    if (!entry || !entry->is_object())
        return fallback;
    const Record *value = present(*entry, "value");
    return value ? *value : fallback;
}

// The preference's value decoded, when it is a non-empty text holding JSON.
std::optional<Record> decodedPreference(const Record &index, const char *key)
{
    // Such a preference is JSON stored as text inside the index, so it needs a second decoding
    // with its own limit on values. Nothing to decode gives nullopt, which callers take as "leave
    // the empty list"; text that does not decode raises, so that the surrounding section logs it.
    const Record *preferences = present(index, "shared_preferences");
    if (!preferences)
        return std::nullopt;
    const Record *entry = present(*preferences, key);
    if (!entry)
        return std::nullopt;
    const Record *value = present(*entry, "value");
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        return std::nullopt;
    auto decoded = json::tryParseBounded(std::string_view(value->get_ref<const std::string &>()),
                                         backup::kMaxJsonValues);
    if (!decoded)
        throw VantiError(QStringLiteral("not valid JSON or too large"));
    return decoded;
}

// Runs one section; its failure is logged with the section's text and the preview goes on.
template <typename Work>
void section(const char *failureLog, Work work)
{
    // Keeps sections independent of one another. Most results are assigned to the preview at the
    // end of a section's work, so a failure on the way leaves the empty list set at the start
    // instead of a half-filled one.
    try {
        work();
    } catch (const std::exception &e) {
        warn(QString::fromUtf8(failureLog) + describeError(e));
    }
}

// The paths the index claims to contain. Elements that are not text are dropped, and a missing or
// wrongly typed list gives an empty result. Being listed does not prove that a file is in the
// archive, so each section looks it up again.
QStringList filesOf(const Record &index)
{
    QStringList out;
    const Record *files = present(index, "files");
    if (files && files->is_array())
        for (const Record &f : *files)
            if (f.is_string())
                out.append(toQ(f.get_ref<const std::string &>()));
    return out;
}

} // namespace

// Raises when the archive is missing, the work folder cannot be made, reading fails, or the index
// is absent or unusable; problems in single sections are logged instead. The work folder is erased
// both before and after, so it must be one kept for this purpose, and the archive must not lie
// inside it.
Record BackupPreview::build(const QString &archivePath, const std::optional<QString> &password,
                            const QString &workFolder, bool chinese)
{
    const Lang lang{chinese};
    const QFileInfo archive(archivePath);
    if (!archive.isFile())
        throw VantiError((chinese ? QStringLiteral("备份文件不存在: ")
                                  : QStringLiteral("Backup file not found: ")) +
                         archivePath);

    // Clears what an earlier run may have left, so that an old database cannot be mistaken for the
    // one in this archive.
    QDir(workFolder).removeRecursively();
    if (!AppPaths::makeOwnerOnlyFolder(workFolder))
        throw VantiError(QStringLiteral("cannot create ") + workFolder);
    // The extracted database holds every chat and key of the backup: it never outlives the
    // preview, whatever the outcome.
    struct Remove
    {
        QString folder;
        ~Remove() { QDir(folder).removeRecursively(); }
    } remove{workFolder};

    // The reading is complete before any section starts. From here on the sections need only these
    // contents and the extracted database.
    const Contents c = readArchive(archivePath, password, workFolder, lang);
    if (!c.index)
        throw VantiError(chinese ? QStringLiteral("无效的备份文件：缺少索引文件")
                                 : QStringLiteral("Invalid backup file: no index file"));
    // No password helps past here: the index was read and is damaged (or too large to hold).
    if (!c.index->value) {
        warn(QStringLiteral("备份预览 - 无法读取索引文件: ") + c.index->error);
        throw BackupUnreadableError(backup::unreadableIndexText(chinese));
    }
    if (!c.index->value->is_object())
        throw BackupUnreadableError(
            chinese ? QStringLiteral("无效的备份文件：索引文件格式错误")
                    : QStringLiteral("Invalid backup file: the index is not a JSON object"));
    const Record &index = *c.index->value;

    // Declared after `remove`, so it is destroyed first and the database is let go before its
    // folder is deleted; some platforms refuse to delete a file that is still open. When it stays
    // null, because there is no database or it failed to open, the preview is built from the files
    // alone.
    std::unique_ptr<Database> db;
    if (c.hasDatabase && !c.databaseFile.isEmpty()) {
        try {
            db = std::make_unique<Database>(c.databaseFile, Database::Access::Untrusted);
        } catch (const std::exception &e) {
            warn(QStringLiteral("备份预览 - 检查数据库聊天记录失败: ") + describeError(e));
        }
    } else if (c.hasDatabase) {
        log(QStringLiteral("备份预览 - 数据库文件不存在: database/vanti_chat.db"));
    }

    qint64 dbChatCount = 0;
    Record dbChatIds = Record::array();
    if (db) {
        try {
            if (db->tableExists(QStringLiteral("chats"))) {
                Statement countQuery(*db, "SELECT COUNT(*) as count FROM chats");
                // COUNT(*) yields one row even for an empty table; without a usable row the count
                // stays 0.
                if (countQuery.step() && !countQuery.isNull(0))
                    dbChatCount = countQuery.int64(0);
                Statement ids(*db, "SELECT id FROM chats");
                while (ids.step())
                    dbChatIds.push_back(toStd(ids.text(0)));
            }
            log(QStringLiteral("备份预览 - 数据库中发现 ") + QString::number(dbChatCount) +
                QStringLiteral(" 条聊天记录"));
        } catch (const std::exception &e) {
            warn(QStringLiteral("备份预览 - 查询数据库聊天记录失败: ") + describeError(e));
        }
    }

    Record preview = Record::object();
    // The time is when the archive file was last modified, not a date read from the index.
    preview["timestamp"] = toStd(isotime::format(archive.lastModified()));
    preview["size"] = qint64(archive.size());
    preview["hasDatabase"] = c.hasDatabase;
    preview["dbChatCount"] = dbChatCount;
    preview["dbChatIds"] = dbChatIds;
    // Gives these keys an empty list up front, so that they exist even if their section finds
    // nothing or fails. "fileChatIds", "missingChats", "momentsConfigs" and "warnings" are not
    // among them, so a reader of the preview must allow for their absence.
    for (const char *key : {"apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories",
                            "knowledgeBooks", "mediaFiles", "memories", "injectedPrompts",
                            "eventBooks", "kvdata", "homeSettings"})
        preview[key] = Record::array();

    // Three preferences with the same shape: a list that is passed on unchanged under another key.
    // Each runs as its own section, so a damaged role list does not cost the user the API list.
    const struct
    {
        const char *preference, *key, *failureLog;
    } lists[] = {{"api_configs", "apiConfigs", "解析API配置失败: "},
                 {"role_configs", "roleConfigs", "解析角色配置失败: "},
                 {"mask_configs", "maskConfigs", "解析面具配置失败: "}};
    for (const auto &l : lists) {
        section(l.failureLog, [&] {
            const auto decoded = decodedPreference(index, l.preference);
            if (!decoded)
                return;
            if (!decoded->is_array())
                throw VantiError(QStringLiteral("not a list"));
            preview[l.key] = *decoded;
        });
    }
    section("解析提示词注入配置失败: ", [&] {
        const auto decoded = decodedPreference(index, "injected_prompts");
        if (!decoded)
            return;
        if (!decoded->is_array())
            throw VantiError(QStringLiteral("not a list"));
        // Works on a copy, since the decoded value is const. Prompts without a "name" take their
        // "title" or the placeholder, while a "name" that is there is left alone even if it is
        // null.
        Record prompts = *decoded;
        for (Record &prompt : prompts)
            if (prompt.is_object() && !prompt.contains("name"))
                prompt["name"] = textOr(prompt, "title", lang.pick("未命名提示词", "Unnamed Prompt"));
        preview["injectedPrompts"] = prompts;
    });

    // Chats, stories and knowledge books in files are listed from the index, as are memories
    // unless the index holds them itself. A file that is in the archive but not named here does
    // not appear.
    const QStringList files = filesOf(index);
    // JSON files of the backup that could not be decoded, to be told with the preview.
    QStringList unreadable;
    // Rows from the database come first, then chats from files whose id has not been seen. With a
    // and b in the database and b and c in files, the list is a, b, c, with b marked as coming
    // from the database; "fileChatIds" is b, c and "missingChats" is a.
    section("扫描聊天记录失败: ", [&] {
        Record items = Record::array();
        Record fileChatIds = Record::array();
        std::set<std::string> seen;
        if (db && !dbChatIds.empty() && db->tableExists(QStringLiteral("chats"))) {
            // Message counts in one pass; only a real table is counted.
            std::map<std::string, qint64> counts;
            if (db->tableExists(QStringLiteral("messages"))) {
                // The is_deleted column is optional. Where it exists, only messages with 0 in it
                // are counted; naming it without this check would make the statement fail on a
                // table that lacks it.
                const bool deletedColumn =
                    db->columnExists(QStringLiteral("messages"), QStringLiteral("is_deleted"));
                Statement st(*db, deletedColumn ? "SELECT chat_id, COUNT(*) FROM messages "
                                                  "WHERE is_deleted = 0 GROUP BY chat_id"
                                                : "SELECT chat_id, COUNT(*) FROM messages "
                                                  "GROUP BY chat_id");
                while (st.step())
                    counts[st.textUtf8(0)] = st.int64(1);
            }
            Statement rows(*db, "SELECT id, title, data FROM chats");
            while (rows.step()) {
                // Caught for each row, so that one chat with bad data is logged and left out while
                // the rest are still listed.
                try {
                    const std::string id = rows.textUtf8(0);
                    seen.insert(id);
                    Record data = Record::object();
                    // A null data column is no error: the empty object sends the title to the
                    // title column and the role to its placeholder.
                    if (!rows.isNull(2)) {
                        auto decoded = json::tryParseBounded(std::string_view(rows.textUtf8(2)),
                                                             backup::kMaxJsonValues);
                        if (!decoded)
                            throw VantiError(
                                QStringLiteral("chat data is not valid JSON or too large"));
                        data = std::move(*decoded);
                    }
                    Record item = Record::object();
                    item["id"] = id;
                    // The title inside the data goes before the title column, and the placeholder
                    // is used only when neither holds one.
                    Record title = textOr(data, "title", Record());
                    if (title.is_null())
                        title = rows.isNull(1) ? lang.pick("未知聊天", "Unknown Chat")
                                               : Record(rows.textUtf8(1));
                    item["title"] = title;
                    const Record *role = present(data, "role");
                    item["roleName"] = role ? textOr(*role, "name", lang.pick("未知角色", "Unknown role"))
                                            : lang.pick("未知角色", "Unknown role");
                    // GROUP BY gives no row for a chat without messages, so an id missing from the
                    // map means 0.
                    const auto count = counts.find(id);
                    item["messageCount"] = count == counts.end() ? 0 : count->second;
                    item["fromDatabase"] = true;
                    items.push_back(std::move(item));
                } catch (const std::exception &e) {
                    warn(QStringLiteral("备份预览 - 处理数据库聊天记录时出错: ") + describeError(e));
                }
            }
        }
        for (const QString &path : files) {
            if (!path.startsWith(QLatin1String("chats/")) || !path.endsWith(QLatin1String(".json")))
                continue;
            const auto found = c.chats.find(placed(path));
            if (found == c.chats.end()) {
                log(QStringLiteral("备份预览 - 聊天文件不存在: ") + path);
                continue;
            }
            // The index names this file and the archive has it, but it could not be decoded. It is
            // noted for the warning at the end as well as logged, so that the user hears of it.
            if (const auto *error = std::get_if<QString>(&found->second)) {
                warn(QStringLiteral("解析聊天记录文件失败: ") + path + QStringLiteral(", ") + *error);
                unreadable.append(path);
                continue;
            }
            const ChatFile &chat = std::get<ChatFile>(found->second);
            if (chat.id.isEmpty())
                continue;
            // Recorded before the test for duplicates. A chat found both in the database and in a
            // file must count as present in the files, or it would be reported under
            // "missingChats".
            fileChatIds.push_back(toStd(chat.id));
            if (!seen.insert(toStd(chat.id)).second) {
                log(QStringLiteral("备份预览 - 跳过已处理的聊天记录: ") + chat.id);
                continue;
            }
            Record item = Record::object();
            item["id"] = toStd(chat.id);
            item["title"] = chat.title;
            item["roleName"] = chat.roleName;
            item["messageCount"] = chat.messageCount;
            item["fromFile"] = true;
            items.push_back(std::move(item));
        }
        preview["chats"] = std::move(items);
        preview["fileChatIds"] = fileChatIds;
        if (c.hasDatabase && !dbChatIds.empty()) {
            // Lists the database chats that have no file of their own. The key is set only when
            // there is at least one.
            std::set<std::string> inFiles;
            for (const Record &id : fileChatIds)
                inFiles.insert(id.get<std::string>());
            Record missing = Record::array();
            for (const Record &id : dbChatIds)
                if (!inFiles.count(id.get<std::string>()))
                    missing.push_back(id);
            if (!missing.empty())
                preview["missingChats"] = std::move(missing);
        }
    });

    section("扫描故事文件失败: ", [&] {
        Record items = Record::array();
        for (const QString &path : files) {
            if (!path.startsWith(QLatin1String("stories/")) || !path.endsWith(QLatin1String(".json")))
                continue;
            const auto found = c.stories.find(placed(path));
            if (found == c.stories.end())
                continue;
            if (const auto *error = std::get_if<QString>(&found->second)) {
                warn(QStringLiteral("解析故事文件失败: ") + path + QStringLiteral(", ") + *error);
                // A story that is valid JSON but not an object is counted here too, since it was
                // stored as an error while reading.
                unreadable.append(path);
                continue;
            }
            items.push_back(std::get<Record>(found->second));
        }
        preview["stories"] = std::move(items);
    });

    section("扫描知识库文件失败: ", [&] {
        Record items = Record::array();
        const QLatin1String vectorSuffix(".vector.json");
        for (const QString &path : files) {
            if (!path.startsWith(QLatin1String("vectorBook/")))
                continue;
            // Lookup by the placed path; a book the index names but the archive does not hold is
            // left out without a message.
            const auto found = c.vectorBookSizes.find(placed(path));
            if (found == c.vectorBookSizes.end())
                continue;
            // A book's vector file is restored with its book: it is no book of its own.
            if (path.endsWith(vectorSuffix) &&
                c.vectorBookSizes.count(placed(path.chopped(vectorSuffix.size()))) != 0 &&
                files.contains(path.chopped(vectorSuffix.size())))
                continue;
            const QString name = fileNameOf(path);
            // The type is what follows the last dot: "notes.txt" gives "txt", and a name without a
            // dot gives an empty type.
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            Record item = Record::object();
            // The id the restore takes from the file name, so that the item selects its file.
            item["id"] = toStd(RestoreSelection::extractIdFromFileName(name));
            item["fileName"] = toStd(name);
            item["type"] = dot >= 0 ? toStd(name.mid(dot + 1)) : std::string();
            // The size is text with two decimals, in units of 1024 bytes: 1536 becomes "1.50 KB".
            item["size"] = toStd(QString::number(double(found->second) / 1024.0, 'f', 2) +
                                 QStringLiteral(" KB"));
            items.push_back(std::move(item));
        }
        preview["knowledgeBooks"] = std::move(items);
    });

    section("扫描事件书文件失败: ", [&] {
        Record items = Record::array();
        log(QStringLiteral("事件书目录是否存在: ") +
            (c.eventBooks.empty() ? QStringLiteral("false") : QStringLiteral("true")));
        // Goes through the files found in the archive, not those named by the index, so an event
        // book the index does not list is still shown. The map keeps them in order of file name.
        for (const auto &[name, book] : c.eventBooks) {
            if (const auto *error = std::get_if<QString>(&book)) {
                warn(QStringLiteral("解析事件书文件失败: eventbooks/") + name +
                     QStringLiteral(", 错误: ") + *error);
                unreadable.append(QStringLiteral("eventbooks/") + name);
                continue;
            }
            items.push_back(std::get<Record>(book));
        }
        preview["eventBooks"] = std::move(items);
    });

    section("处理长期记忆文件失败: ", [&] {
        // A list in the index itself is taken as it stands and the memory files are not looked at.
        // Only without one are items made from the files, with a count and a path.
        const Record *memories = present(index, "memories");
        if (memories && memories->is_array()) {
            preview["memories"] = *memories;
            return;
        }
        Record items = Record::array();
        for (const QString &path : files) {
            if (!path.startsWith(QLatin1String("memories/")) || !path.endsWith(QLatin1String(".json")))
                continue;
            const auto found = c.memories.find(placed(path));
            if (found == c.memories.end())
                continue;
            if (const auto *error = std::get_if<QString>(&found->second)) {
                warn(QStringLiteral("解析长期记忆文件失败: ") + path + QStringLiteral(", ") + *error);
                unreadable.append(path);
                continue;
            }
            const QString name = fileNameOf(path);
            // The file name without ".json" is the chat id: "memories/42.json" belongs to chat
            // "42".
            const QString chatId = name.chopped(5);
            Record title = lang.pick("未知聊天", "Unknown Chat");
            // Relies on the chat section having run already. If that section failed or the chat is
            // not listed, the title stays at the placeholder.
            for (const Record &chat : preview["chats"])
                if (json::getString(chat, "id") == chatId) {
                    title = json::valueOrNull(chat, "title");
                    break;
                }
            Record item = Record::object();
            item["chatId"] = toStd(chatId);
            item["chatTitle"] = title;
            item["fileName"] = toStd(name);
            item["count"] = std::get<qint64>(found->second);
            item["path"] = toStd(path);
            items.push_back(std::move(item));
        }
        preview["memories"] = std::move(items);
    });

    section("扫描朋友圈配置失败: ", [&] {
        Record items = Record::array();
        const Record *preferences = present(index, "shared_preferences");
        if (preferences) {
            // One item for the settings, made whenever the index has preferences at all. Settings
            // that are missing show the defaults given here, such as 20 for the number of chat
            // records.
            Record item = Record::object();
            item["id"] = "moments_config";
            item["name"] = lang.pick("朋友圈配置", "Moments Config");
            item["maxChatRecords"] = prefsValue(*preferences, "moments_max_chat_records", 20);
            item["enableImageGeneration"] =
                prefsValue(*preferences, "moments_enable_image_generation", false);
            item["unsplashAccessKey"] = prefsValue(*preferences, "moments_unsplash_access_key", "");
            item["selectedApiId"] = prefsValue(*preferences, "moments_selected_api_id", "");
            items.push_back(std::move(item));
        }
        if (db) {
            // An inner catch, so that a database failure does not lose the settings item made
            // above: the list is still stored after it.
            try {
                if (db->tableExists(QStringLiteral("moments"))) {
                    Statement total(*db, "SELECT COUNT(*) as count FROM moments");
                    const qint64 totalMoments = total.step() ? total.int64(0) : 0;
                    Record roleStats = Record::array();
                    // Grouped by id and name together, so a role stored under two names gives two
                    // lines, each with its own count. The role with the most entries comes first.
                    Statement stats(*db, "SELECT role_id, role_name, COUNT(*) as moment_count "
                                         "FROM moments GROUP BY role_id, role_name "
                                         "ORDER BY moment_count DESC");
                    while (stats.step())
                        roleStats.push_back(Record{{"roleId", stats.json(0)},
                                                   {"roleName", stats.json(1)},
                                                   {"momentCount", stats.int64(2)}});
                    log(QStringLiteral("朋友圈数据统计: 总计 ") + QString::number(totalMoments) +
                        QStringLiteral(" 条动态，涉及 ") + QString::number(roleStats.size()) +
                        QStringLiteral(" 个角色"));
                    Record item = Record::object();
                    item["id"] = "moments_data";
                    item["name"] = lang.pick("朋友圈配置", "Moments Config");
                    item["totalMoments"] = totalMoments;
                    item["roleStats"] = std::move(roleStats);
                    items.push_back(std::move(item));
                }
                if (db->tableExists(QStringLiteral("kvdata"))) {
                    Record kv = Record::array();
                    // Selecting every column avoids naming them, so a table that lacks one, such
                    // as updated_at, can still be read.
                    Statement rows(*db, "SELECT * FROM kvdata");
                    while (rows.step()) {
                        try {
                            const Record row = rows.row();
                            const Record *key = present(row, "key");
                            Record item = Record::object();
                            item["id"] = json::valueOrNull(row, "id");
                            item["name"] = key ? *key : lang.pick("未命名键", "Unknown key");
                            item["key"] = key ? *key : Record("未知键");
                            const Record *value = present(row, "value");
                            item["value"] = value ? *value : Record("");
                            item["created_at"] = json::valueOrNull(row, "created_at");
                            item["updated_at"] = json::valueOrNull(row, "updated_at");
                            kv.push_back(std::move(item));
                        } catch (const std::exception &e) {
                            warn(QStringLiteral("解析记事本数据项失败: ") + describeError(e));
                        }
                    }
                    preview["kvdata"] = std::move(kv);
                }
            } catch (const std::exception &e) {
                warn(QStringLiteral("分析朋友圈数据失败: ") + describeError(e));
            }
        }
        preview["momentsConfigs"] = std::move(items);
    });

    section("解析发现页设置失败: ", [&] {
        const auto decoded = decodedPreference(index, "home_api_urls");
        if (!decoded)
            return;
        if (!decoded->is_array())
            throw VantiError(QStringLiteral("not a list"));
        Record items = Record::array();
        for (size_t i = 0; i < decoded->size(); ++i) {
            const Record &element = (*decoded)[i];
            Record item = Record::object();
            // These entries get their position in the list as id, "0" for the first. It points at
            // the right entry only as long as the order stays the same.
            item["id"] = std::to_string(i);
            const Record *name = present(element, "name");
            item["name"] = name ? *name : lang.pick("未命名API", "Unnamed API");
            const Record *url = present(element, "url");
            item["url"] = url ? *url : Record("");
            items.push_back(std::move(item));
        }
        preview["homeSettings"] = std::move(items);
    });

    // What the restore would leave out, told before the user chooses.
    Record warnings = Record::array();
    // The key is added only when there is something to tell. This has to follow the sections
    // above, because they fill `unreadable` as they go.
    if (c.skipped.total() > 0)
        warnings.push_back(toStd(c.skipped.text()));
    if (!unreadable.isEmpty())
        warnings.push_back(toStd(backup::unreadableFilesText(unreadable, chinese)));
    if (!warnings.empty())
        preview["warnings"] = std::move(warnings);
    return preview;
}

} // namespace vanti
