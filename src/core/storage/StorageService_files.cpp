// Content files: topic archives, event books and stories.
#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/JsonMembers.h"
#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/ContentFiles.h"
#include "core/storage/DbService.h"
#include "core/storage/EventBookFiles.h"
#include "core/storage/PathUtils.h"
#include "core/storage/StorageHelpers.h"
#include "core/storage/StorageService.h"
#include "core/storage/StoryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>

namespace vanti {

using namespace storage_detail;
namespace cf = content_files;

namespace {

const QString kJson = QStringLiteral(".json");

// "chats/<chat id>/history", the chat id checked by the path guard. Not created.
QString historyFolder(const QString &chatId)
{
    return PathUtils::childPath(cf::folder(QStringLiteral("chats")), chatId) +
           QStringLiteral("/history");
}

QString historyPath(const QString &chatId, const QString &historyId)
{
    return cf::idPath(historyFolder(chatId), historyId, kJson);
}

// A value is missing when the key is absent or null; an empty text counts as a value.
const Record *present(const Record &obj, const char *key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Fills name, author, author_link and desp of an event book's meta: its own value, else the
// book's top-level value (the older flat form), else the default.
Record completedMeta(const Record &book, const Record &meta)
{
    Record out = meta.is_object() ? meta : Record::object();
    const std::pair<const char *, QString> fields[] = {
        {"name", T::pick("未命名事件书", "Unnamed Event Book")},
        {"author", QString()},
        {"author_link", QString()},
        {"desp", QString()}};
    for (const auto &[key, fallback] : fields) {
        if (present(out, key))
            continue;
        if (const Record *top = present(book, key))
            out[key] = *top;
        else
            out[key] = toStd(fallback);
    }
    return out;
}

// Completes the book in place and writes {"id", "meta", "events"} to the file of its id.
void writeEventBook(Record &book)
{
    const EventBookFiles::File file = EventBookFiles::fileOf(book);
    cf::writeAtomically(file.path, file.text);
}

} // namespace

EventBookFiles::File EventBookFiles::fileOf(Record &book)
{
    const Record *id = present(book, "id");
    if (!id || !id->is_string())
        throw VantiError(QStringLiteral("event book without a text id"));
    const QString path = cf::idPath(cf::folder(QStringLiteral("eventbooks")),
                                    toQ(id->get_ref<const std::string &>()), kJson);
    book["meta"] = completedMeta(book, book.value("meta", Record()));
    if (!book.contains("events"))
        book["events"] = Record::array();
    Record file = Record::object();
    file["id"] = book["id"];
    file["meta"] = book["meta"];
    file["events"] = book["events"];
    return {path, json::dumpUtf8(file)};
}

// ---- Topic archives ----
// An archive holds a whole topic, thousands of messages: every operation that reads or writes
// one runs on a worker.

namespace {

// The archive, or nothing when there is none; throws VantiError when it exists but cannot be
// read (damaged, too large, or no object).
std::optional<Record> readHistoryFile(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        qCInfo(lcStorage).noquote() << QStringLiteral("历史记录文件不存在: ") + path;
        return std::nullopt;
    }
    QString error;
    auto history = cf::readJson(path, &error);
    if (!history || !history->is_object()) {
        qCWarning(lcStorage).noquote() << QStringLiteral("获取历史记录失败: ") + path +
                                              QStringLiteral(": ") +
                                              (history ? QStringLiteral("not an object") : error);
        throw VantiError(history ? cf::unreadableText() : error);
    }
    return history;
}

// Counts the values a parse builds, those of "messages" (which are passed over, never built)
// apart: past the bound of a content file, the parse ends.
class SummaryValues
{
public:
    struct TooMany
    {
    };

    bool operator()(int depth, Record::parse_event_t event, const Record &parsed)
    {
        using Event = Record::parse_event_t;
        if (depth == 1 && event == Event::key) {
            m_inMessages = parsed == "messages";
            return !m_inMessages;
        }
        if (event == Event::value || event == Event::object_start || event == Event::array_start) {
            if (!(m_inMessages && depth >= 1) && ++m_values > cf::kMaxJsonValues)
                throw TooMany();
        }
        return true;
    }

private:
    bool m_inMessages = false;
    qint64 m_values = 0;
};

// The archive without its "messages": what the topic list shows. The messages are passed
// over by the parser, never built, so an archive too large to open is still listed (and told
// as such when it is opened); the rest holds no more values than a content file may.
std::optional<Record> readHistorySummary(const QString &path, QString *error)
{
    const auto data = cf::readAll(path, error, cf::kMaxJsonBytes);
    if (!data)
        return std::nullopt;
    auto counter = std::make_shared<SummaryValues>();
    const Record::parser_callback_t skipMessages = [counter](int depth, Record::parse_event_t event,
                                                             Record &parsed) {
        return (*counter)(depth, event, parsed);
    };
    std::optional<Record> summary;
    try {
        summary =
            json::tryParse(std::string_view(data->constData(), size_t(data->size())), skipMessages);
    } catch (const SummaryValues::TooMany &) {
        *error = cf::unreadableText();
        return std::nullopt;
    }
    if (!summary || !summary->is_object()) {
        *error = !summary ? QStringLiteral("invalid JSON") : QStringLiteral("not an object");
        return std::nullopt;
    }
    return summary;
}

QList<Record> historySummaries(const QString &folder)
{
    struct Entry
    {
        Record history;
        qint64 createdAt;
    };
    std::vector<Entry> entries;
    for (const QString &name : cf::fileNames(folder, {kJson})) {
        const QString path = folder + QLatin1Char('/') + name;
        QString error;
        auto history = readHistorySummary(path, &error);
        if (!history) {
            qCWarning(lcStorage).noquote()
                << QStringLiteral("Error reading history file ") + path + QStringLiteral(": ") + error;
            continue;
        }
        // Without its date an archive cannot be placed; it is skipped like any damaged file
        // instead of hiding every other archive of the chat.
        const auto created = isotime::parse(json::getString(*history, "created_at"));
        if (!created) {
            qCWarning(lcStorage).noquote() << QStringLiteral("Error reading history file ") + path +
                                                  QStringLiteral(": no valid created_at");
            continue;
        }
        entries.push_back({std::move(*history), created->microsSinceEpoch()});
    }
    // Newest first; archives of the same instant by their ids, the later one first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        const QString ia = json::getString(a.history, "id");
        const QString ib = json::getString(b.history, "id");
        return ia.size() != ib.size() ? ia.size() > ib.size() : ia > ib;
    });
    QList<Record> out;
    out.reserve(qsizetype(entries.size()));
    for (auto &entry : entries)
        out.append(std::move(entry.history));
    return out;
}

// Writes a new archive file named by the saving time in milliseconds; answers its id. Two
// archives in the same millisecond must not share a file: the name is claimed exclusively, and
// a taken one moves to the next free millisecond.
QString writeNewHistory(const QString &folder, const QString &chatId, const QList<Record> &messages,
                        const QString &title, qint64 ms, const QString &createdAt)
{
    QString path;
    for (int attempt = 0;; ++attempt, ++ms) {
        path = cf::idPath(folder, QString::number(ms), kJson);
        QFile claim(path);
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly, AtomicFile::ownerOnly()))
            break;
        if (!claim.exists() || attempt > 1000)
            throw VantiError(T::pick("无法创建历史记录文件: ", "Cannot create the history file: ") +
                             claim.errorString());
    }
    const QString id = QString::number(ms);
    Record history = Record::object();
    history["id"] = toStd(id);
    history["chat_id"] = toStd(chatId);
    history["title"] = toStd(title);
    history["created_at"] = toStd(createdAt);
    history["message_count"] = messages.size();
    history["messages"] = toArray(messages);
    try {
        cf::writeAtomically(path, json::dumpUtf8(history));
    } catch (...) {
        QFile::remove(path); // give the claimed name back
        throw;
    }
    return id;
}

// The messages of an archive file; throws when it is missing or cannot be read.
QList<Record> archivedMessages(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw VantiError(QStringLiteral("History file not found"));
    QString error;
    const auto history = cf::readJson(path, &error);
    if (!history || !history->is_object())
        throw VantiError(history ? cf::unreadableText() : error);
    return messageObjects(history->value("messages", Record::array()));
}

} // namespace

QCoro::Task<QString> StorageService::saveChatHistory(QString chatId, QList<Record> messages,
                                                    QString title)
{
    try {
        const QString folder = historyFolder(chatId);
        if (!AppPaths::makeOwnerOnlyFolder(folder))
            throw VantiError(T::pick("无法创建文件夹: ", "Cannot create the folder: ") + folder);
        const qint64 ms = Clock::nowMs();
        const QString createdAt = Clock::nowIso();
        auto work = [=] { return writeNewHistory(folder, chatId, messages, title, ms, createdAt); };
        auto task = worker::run(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error saving chat history: ") + toQ(e.what());
        throw;
    }
}

QCoro::Task<std::optional<Record>> StorageService::getChatHistory(QString chatId,
                                                                  QString historyId) const
{
    QString path;
    try {
        path = historyPath(chatId, historyId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("获取历史记录失败: ") + toQ(e.what());
        co_return std::nullopt;
    }
    // A damaged archive throws through: the user is told it cannot be read, not that it is
    // missing.
    auto work = [path] { return readHistoryFile(path); };
    auto task = worker::run(std::move(work));
    co_return co_await task;
}

QCoro::Task<QList<Record>> StorageService::getChatHistories(QString chatId) const
{
    try {
        const QString folder = historyFolder(chatId);
        if (!QFileInfo(folder).isDir())
            co_return QList<Record>();
        auto work = [folder] { return historySummaries(folder); };
        auto task = worker::run(std::move(work));
        co_return co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error getting chat histories: ") + toQ(e.what());
        co_return QList<Record>();
    }
}

void StorageService::deleteChatHistory(const QString &chatId, const QString &historyId)
{
    try {
        cf::removeIfExists(historyPath(chatId, historyId));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error deleting chat history: ") + toQ(e.what());
        throw;
    }
}

QCoro::Task<void> StorageService::updateChatHistoryTitle(QString chatId, QString historyId,
                                                         QString title)
{
    try {
        const QString path = historyPath(chatId, historyId);
        const QString notFound = T::pick("历史记录不存在", "History record not found");
        const QString unreadable = T::pick("历史记录无法读取: ", "History record cannot be read: ");
        auto work = [=] {
            if (!QFileInfo::exists(path))
                throw VantiError(notFound);
            QString error;
            auto history = cf::readJson(path, &error);
            if (!history || !history->is_object())
                throw VantiError(unreadable + (history ? cf::unreadableText() : error));
            (*history)["title"] = toStd(title);
            cf::writeAtomically(path, json::dumpUtf8(*history));
        };
        auto task = worker::run(std::move(work));
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("更新历史记录标题失败: ") + toQ(e.what());
        throw;
    }
}

QCoro::Task<void> StorageService::loadChatHistory(QString chatId, QString historyId)
{
    co_await mergeArchive(chatId, historyId, false);
}

QCoro::Task<void> StorageService::replaceMessagesWithChatHistory(QString chatId, QString historyId)
{
    co_await mergeArchive(chatId, historyId, true);
}

QCoro::Task<void> StorageService::mergeArchive(QString chatId, QString historyId, bool replace)
{
    try {
        const QString path = historyPath(chatId, historyId);
        co_await ensureDatabaseInitialized();
        // Read, decoded and merged on a worker. The merge matches archived messages by uuid
        // (else timestamp), so reloading a topic twice updates the rows the first reload wrote
        // instead of adding them again. A replace reads the archive before anything is
        // touched, then clears the chat and merges in one transaction: a missing or damaged
        // archive, or a failing write, leaves the conversation as it was.
        auto work = [path, chatId, replace](Database &db) {
            const QList<Record> messages = archivedMessages(path);
            if (replace)
                DbService::replaceChatMessages(db, chatId, messages);
            else if (!messages.isEmpty())
                DbService::mergeChatMessages(db, chatId, messages);
        };
        auto task = dbService().onWorker(std::move(work));
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error loading chat history: ") + toQ(e.what());
        throw;
    }
}

void StorageService::clearAllChatHistories(const QString &chatId)
{
    QString folder;
    try {
        folder = historyFolder(chatId);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error clearing all chat histories: ") + toQ(e.what());
        throw;
    }
    if (!QFileInfo(folder).isDir()) {
        qCInfo(lcStorage).noquote()
            << QStringLiteral("Chat history directory does not exist: ") + folder;
        return;
    }
    int count = 0;
    for (const QString &name : cf::fileNames(folder, {kJson})) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        if (file.remove())
            ++count;
        else
            qCWarning(lcStorage).noquote() << QStringLiteral("Error deleting history file ") +
                                                  path + QStringLiteral(": ") + file.errorString();
    }
    qCInfo(lcStorage).noquote() << QStringLiteral("Cleared all chat histories for chat ") + chatId +
                                       QStringLiteral(": ") + QString::number(count) +
                                       QStringLiteral(" files deleted");
}

// ---- Event books ----

namespace {

// Runs one change of the event book store: logged with `failure` and answered when it throws.
template <typename Change>
EventBookStoreResult eventBookChange(const QString &failure, Change change)
{
    try {
        change();
        return EventBookStoreResult{true, {}};
    } catch (const std::exception &e) {
        const QString error = toQ(e.what());
        qCWarning(lcStorage).noquote() << failure + error;
        return EventBookStoreResult{false, error};
    }
}

} // namespace

EventBookStoreResult StorageService::saveEventBook(Record &book)
{
    return eventBookChange(QStringLiteral("保存事件书失败: "), [&book] { writeEventBook(book); });
}

EventBookStoreResult StorageService::updateEventBook(Record &book)
{
    return eventBookChange(QStringLiteral("更新事件书失败: "), [&book] { writeEventBook(book); });
}

QList<Record> StorageService::getEventBooks() const
{
    QList<Record> out;
    for (ListedEventBook &listed : EventBookFiles::list())
        out.append(std::move(listed.book));
    return out;
}

QList<ListedEventBook> EventBookFiles::list()
{
    QList<ListedEventBook> out;
    try {
        const QString folder = cf::folder(QStringLiteral("eventbooks"));
        for (const QString &name : cf::fileNames(folder, {kJson})) {
            const QString path = folder + QLatin1Char('/') + name;
            QString error;
            auto book = cf::readJson(path, &error);
            if (!book || !book->is_object()) {
                qCWarning(lcStorage).noquote()
                    << QStringLiteral("读取事件书文件失败: ") + path + QStringLiteral(": ") +
                           (error.isEmpty() ? QStringLiteral("not an object") : error);
                continue;
            }
            Record entry = Record::object();
            // The text id inside the file names the book; a file without one is known by its
            // name.
            const Record *id = present(*book, "id");
            entry["id"] = id && id->is_string() ? *id : Record(toStd(name.chopped(kJson.size())));
            const Record *meta = present(*book, "meta");
            entry["meta"] = meta ? *meta : completedMeta(*book, Record());
            const Record *events = present(*book, "events");
            entry["events"] = events ? *events : Record::array();
            out.append(ListedEventBook{std::move(entry), name});
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << QStringLiteral("获取事件书列表失败: ") + toQ(e.what());
        return {};
    }
    return out;
}

EventBookStoreResult EventBookFiles::removeFile(const QString &fileName)
{
    return eventBookChange(QStringLiteral("删除事件书失败: "), [&fileName] {
        if (!fileName.endsWith(kJson))
            throw VantiError(QStringLiteral("not an event book file: ") + fileName);
        // The guard keeps the name inside the folder, as for an id.
        cf::removeIfExists(cf::idPath(cf::folder(QStringLiteral("eventbooks")),
                                      fileName.chopped(kJson.size()), kJson));
    });
}

EventBookStoreResult StorageService::deleteEventBook(const QString &id)
{
    return eventBookChange(QStringLiteral("删除事件书失败: "), [&id] {
        cf::removeIfExists(cf::idPath(cf::folder(QStringLiteral("eventbooks")), id, kJson));
    });
}

EventBookStoreResult StorageService::clearEventBooks()
{
    return eventBookChange(QStringLiteral("清空事件书失败: "), [] {
        const QString folder = cf::folder(QStringLiteral("eventbooks"));
        if (!QDir(folder).removeRecursively())
            throw VantiError(QStringLiteral("cannot remove ") + folder);
        if (!QDir().mkpath(folder))
            throw VantiError(QStringLiteral("cannot create ") + folder);
    });
}

// ---- Stories ----

void StorageService::addStoryConfig(const Record &config)
{
    try {
        const Record *idValue = present(config, "id");
        const QString id = idValue ? json::toText(*idValue) : QString::number(Clock::nowMs());
        const Record *content = present(config, "content");
        const QString text = content ? json::toText(*content) : QStringLiteral("{}");
        cf::writeAtomically(cf::idPath(cf::folder(QStringLiteral("stories")), id, kJson),
                            text.toUtf8());
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error adding story config: ") + toQ(e.what());
        throw;
    }
}

QList<Record> story_files::readConfigs(QList<Record> *roles)
{
    QList<Record> out;
    QList<Record> rolesOut;
    try {
        const QString folder = cf::folder(QStringLiteral("stories"));
        for (const QString &name : cf::fileNames(folder, {kJson})) {
            const QString path = folder + QLatin1Char('/') + name;
            QString error;
            const auto data = cf::readAll(path, &error, cf::kMaxJsonBytes);
            const std::string_view text =
                data ? std::string_view(data->constData(), size_t(data->size())) : std::string_view();
            // A story file is mostly its talks, which the list does not show: they are checked
            // and counted as a content file's values are, never built.
            json::Refusal why = json::Refusal::Malformed;
            std::optional<Record> story =
                !data   ? std::nullopt
                : roles ? json::tryParseMembers(text,
                                                {"meta", "title", "author", "description", "roles"},
                                                cf::kMaxJsonValues, &why)
                        : json::tryParseMembers(text, {"meta", "title", "author", "description"},
                                                cf::kMaxJsonValues, &why);
            if (data && !story)
                error = why == json::Refusal::TooLarge ? cf::unreadableText()
                                                       : QStringLiteral("invalid JSON");
            else if (story && !story->is_object())
                error = QStringLiteral("not an object");
            else if (story && story->contains("meta") && !(*story)["meta"].is_object() &&
                     !(*story)["meta"].is_null())
                error = QStringLiteral("meta is not an object");
            if (!error.isEmpty()) {
                qCWarning(lcStorage).noquote() << QStringLiteral("Error reading story file ") +
                                                      path + QStringLiteral(": ") + error;
                continue;
            }
            const Record meta = story->value("meta", Record::object());
            auto pick = [&](const char *metaKey, const char *topKey) {
                if (const Record *v = present(meta, metaKey))
                    return toStd(json::toText(*v));
                if (const Record *v = present(*story, topKey))
                    return toStd(json::toText(*v));
                return std::string();
            };
            Record entry = Record::object();
            // Only the final suffix goes: the file of an id "a.json" is "a.json.json", and the
            // listed id must name that file again when the story is saved.
            entry["id"] = toStd(name.chopped(kJson.size()));
            // Valid JSON is valid UTF-8: the text is kept as it was read.
            entry["content"] = std::string(text);
            entry["title"] = pick("name", "title");
            entry["author"] = pick("author", "author");
            entry["description"] = pick("detail", "description");
            out.append(std::move(entry));
            if (roles)
                rolesOut.append(story->value("roles", Record()));
        }
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error getting story configs: ") + toQ(e.what());
        return {};
    }
    if (roles)
        *roles = std::move(rolesOut);
    return out;
}

QList<Record> StorageService::getStoryConfigs() const
{
    return story_files::readConfigs();
}

void StorageService::deleteStoryConfig(const Record &config)
{
    try {
        const Record *id = present(config, "id");
        if (!id)
            throw VantiError(QStringLiteral("Story ID is null"));
        cf::removeIfExists(
            cf::idPath(cf::folder(QStringLiteral("stories")), json::toText(*id), kJson));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("Error deleting story config: ") + toQ(e.what());
        throw;
    }
}

} // namespace vanti
