/*
 * Searches one chat and opens the messages around a hit. search returns the hits and texts are
 * formatted by the small helpers; ChatSearchWindow::open then loads a page that ends at the chosen
 * hit, and newer extends it forwards. The caller passes the lastId of each answer to the next
 * newer call. Counts, lastId and hasMoreNewer are taken from the stored rows, while the messages
 * to show pass through filterContinueMessages and may be fewer.
 */
#include "core/chatlist/ChatSearch.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/share/SharedConversation.h"
#include "core/storage/StorageService.h"

namespace vanti {

namespace ChatSearch {

QString roleDisplayName(const QString &roleName)
{
    return roleName.isEmpty() ? QStringLiteral("AI") : roleName;
}

QString userDisplayName(const QString &userName)
{
    // The default name counts as no name, so it too is shown as "我" or "ME".
    if (!userName.isEmpty() && userName != T::pick("用户", "User"))
        return userName;
    return T::pick("我", "ME");
}

QString senderName(const Record &message, const QString &userName, const QString &roleName)
{
    // Every role but "user" gets the role name, system messages included.
    return json::getString(message, "role") == QLatin1String("user") ? userName : roleName;
}

QString preview(const QString &content)
{
    constexpr qsizetype kPreviewLength = 100;
    // A text of 100 units stays whole; one of 101 becomes its first 100 and the dots.
    if (content.size() <= kPreviewLength)
        return content;
    return content.left(kPreviewLength) + QStringLiteral("...");
}

QString timeText(const Record &message)
{
    const auto it = message.find("timestamp");
    if (it == message.end() || it->is_null())
        return {};
    // A timestamp that is not text is taken as its JSON form. Whatever cannot be parsed is shown
    // raw instead of being hidden.
    const QString raw = it->is_string() ? json::getString(message, "timestamp")
                                        : QString::fromStdString(it->dump());
    const std::optional<isotime::Parsed> parsed = isotime::parse(raw);
    return parsed ? parsed->time.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : raw;
}

QString countText(qsizetype count)
{
    if (count == 0)
        return T::pick("未找到匹配的消息", "No matching messages found");
    return T::pick(QStringLiteral("找到 %1 条匹配消息"), QStringLiteral("Found %1 matching messages"))
        .arg(count);
}

bool isBlankKeyword(const QString &keyword)
{
    return keyword.trimmed().isEmpty();
}

QCoro::Task<Hits> search(StorageService &storage, const QString &chatId, const QString &keyword)
{
    // The parameters are references that may be gone after the first wait, so copies are kept in
    // the coroutine.
    const QString chat = chatId;
    const QString typed = keyword;
    QList<Record> found = co_await storage.searchChatMessages(chat, typed);
    // Saved only once the search has returned, so a failed one leaves no history, but one without
    // hits does. Blank keywords are not refused here; isBlankKeyword is there for the caller.
    storage.saveSearchKeywordHistory(typed);
    Hits hits;
    hits.found = found.size();
    hits.shown = SharedConversation::filterContinueMessages(found);
    co_return hits;
}

} // namespace ChatSearch

namespace {

std::optional<qint64> rowId(const QString &id)
{
    bool ok = false;
    // The whole text must be a number in range: an empty text or "12a" gives no id.
    const qint64 value = id.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString messageIdText(const Record &message)
{
    return json::getString(message, "id");
}

} // namespace

QCoro::Task<ChatSearchWindow::Opened> ChatSearchWindow::open(StorageService &storage,
                                                             QString chatId, QString targetId,
                                                             int pageSize)
{
    Opened opened;
    const std::optional<qint64> target = rowId(targetId);
    if (!target)
        co_return opened;
    std::optional<Record> hit = co_await storage.getVisibleMessage(chatId, *target);
    if (!hit)
        co_return opened;
    const int size = std::max(1, pageSize);
    QList<Record> window;
    // The hit takes one place of the page: with a page size of 20, up to 19 earlier messages are
    // read and the hit is appended last. A size of 1 needs no read.
    if (size > 1)
        window = co_await storage.getChatMessagesPaginated(chatId, size - 1, *target);
    window.append(*hit);
    // One row is enough to learn whether anything newer exists; its content is not used.
    const QList<Record> next = co_await storage.getChatMessagesAfter(chatId, 1, *target);
    opened.found = true;
    opened.hasMoreNewer = !next.isEmpty();
    opened.lastId = messageIdText(*hit);
    opened.messages = SharedConversation::filterContinueMessages(window);
    co_return opened;
}

QCoro::Task<ChatSearchWindow::Newer> ChatSearchWindow::newer(StorageService &storage,
                                                             QString chatId, QString lastId,
                                                             int pageSize)
{
    Newer newer;
    const std::optional<qint64> anchor = rowId(lastId);
    std::optional<Record> last;
    if (anchor)
        last = co_await storage.getVisibleMessage(chatId, *anchor);
    // The anchor is looked up again on each call, so a message that is no longer visible is told
    // apart from the end of the chat. An id that is not a number ends here too.
    if (!last) {
        newer.outcome = Outcome::AnchorLost;
        co_return newer;
    }
    const int size = std::max(1, pageSize);
    // One row more than the page is requested as a probe. With a size of 20, a result of 21 means
    // more follow and the last is dropped; 20 or fewer means the end.
    QList<Record> page = co_await storage.getChatMessagesAfter(chatId, size + 1, *anchor);
    if (page.isEmpty()) {
        newer.outcome = Outcome::NoMore;
        co_return newer;
    }
    newer.outcome = Outcome::Appended;
    newer.hasMoreNewer = page.size() > size;
    if (newer.hasMoreNewer)
        page.removeLast();
    // Taken after the probe row is removed; otherwise the next call would start behind that row
    // and skip it.
    newer.lastId = messageIdText(page.last());
    newer.messages = SharedConversation::filterContinueMessages(page);
    co_return newer;
}

} // namespace vanti
