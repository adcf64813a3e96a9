/*
 * Builds the clipboard text of a chat and carries cloud chats from a listing into storage. For the
 * import, cloudEntries turns the listing into entries, chosenEntries keeps the ticked ones,
 * anyExists tells whether one of them is already local, and importCloudChats writes them. The
 * steps share no state but the entry's keys, so a renamed key must change in each of them.
 */
#include "core/chatlist/ChatListQuickActions.h"

#include "core/platform/Clock.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkTagFilter.h"
#include "core/storage/StorageService.h"

namespace vanti::ChatListQuickActions {

namespace {

// A role outside the three known ones is shown as it is stored, and an empty role leaves an empty
// label.
QString senderLabel(const QString &role)
{
    if (role == QLatin1String("user"))
        return QStringLiteral("用户");
    if (role == QLatin1String("assistant"))
        return QStringLiteral("AI助手");
    if (role == QLatin1String("system"))
        return QStringLiteral("系统");
    return role;
}

bool entryFlag(const Record &entry, const char *key)
{
    const auto it = entry.find(key);
    // The type is tested before get, which throws on a value that is not a boolean. A missing key
    // or the text "true" reads as false.
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QString copyText(const QString &title, const QList<Record> &messages, const QDateTime &now)
{
    QString text;
    text += QStringLiteral("=== ") + title + QStringLiteral(" ===\n");
    text += QStringLiteral("最后%1条聊天记录：\n").arg(messages.size());
    text += u'\n';
    for (const Record &m : messages) {
        const QString label = senderLabel(json::getString(m, "role"));
        const QString stamp = json::getString(m, "timestamp");
        // A missing or unreadable timestamp drops the whole bracket, so a user's message then
        // starts with just "用户：".
        const std::optional<isotime::Parsed> parsed =
            stamp.isEmpty() ? std::nullopt : isotime::parse(stamp);
        if (parsed)
            text += u'[' + parsed->time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
                    QStringLiteral("] ") + label + QStringLiteral("：\n");
        else
            text += label + QStringLiteral("：\n");
        // A message that is empty after filtering still gets its block, so the number of blocks
        // matches the count in the heading.
        text += ThinkTagFilter::filter(json::getString(m, "content")) + u'\n';
        text += u'\n';
    }
    text += QStringLiteral("--- 复制于 ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
            QStringLiteral(" ---\n");
    return text;
}

QString copiedToast(qsizetype count)
{
    return QStringLiteral("已复制最后%1条聊天记录到剪贴板").arg(count);
}

QList<Record> cloudEntries(const QList<Record> &listed, const QSet<QString> &localIds)
{
    QList<Record> entries;
    for (const Record &chat : listed) {
        const auto idIt = chat.find("id");
        // A missing or null id becomes an empty text, which importCloudChats later skips.
        const QString id = idIt == chat.end() || idIt->is_null() ? QString() : json::toText(*idIt);
        QString title = json::getString(chat, "title");
        if (title.isEmpty())
            title = QStringLiteral("New Chat");
        // Anything but an object is replaced by a null record, which the import recognises as
        // nothing to store.
        const auto record = chat.find("record");
        Record entry{{"id", toStd(id)},
                     {"title", toStd(title)},
                     {"exists", localIds.contains(id)},
                     {"record", record != chat.end() && record->is_object() ? *record : Record()}};
        entries.append(std::move(entry));
    }
    return entries;
}

QList<Record> chosenEntries(const QList<Record> &entries, const QSet<QString> &chosen)
{
    QList<Record> out;
    // The walk goes over the entries because a QSet has no order of its own.
    for (const Record &e : entries) {
        if (chosen.contains(json::getString(e, "id")))
            out.append(e);
    }
    return out;
}

bool anyExists(const QList<Record> &entries)
{
    return std::any_of(entries.begin(), entries.end(),
                       [](const Record &e) { return entryFlag(e, "exists"); });
}

// The list is taken by value so that it lives in the coroutine across its waits. The storage is
// only referenced and must outlive the task.
QCoro::Task<int> importCloudChats(StorageService &storage, QList<Record> chosen)
{
    int stored = 0;
    for (const Record &entry : chosen) {
        const auto recordIt = entry.find("record");
        if (recordIt == entry.end() || !recordIt->is_object())
            continue;
        // An entry the cloud listed without an id names no chat to store the record under.
        if (json::getString(entry, "id").isEmpty())
            continue;
        Record record = *recordIt;
        // The chat is the one the user ticked, whatever id the stored record carries.
        record["id"] = entry["id"];
        // The flag dates from when cloudEntries compared the ids; storage is not asked again here.
        if (entryFlag(entry, "exists"))
            co_await storage.updateChatConfig(record);
        else
            co_await storage.saveChatRecord(record);
        // Counted after the write has returned, so a write that throws is not included.
        ++stored;
    }
    co_return stored;
}

} // namespace vanti::ChatListQuickActions
