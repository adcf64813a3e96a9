/*
 * Finds how far back into a chat its context must read, so that older rows can stay in storage.
 * One backward count decides this for both uses: on a history already in memory, and on pages
 * fetched from storage, where it runs again after each page until it is satisfied or a short page
 * shows that the rows have run out. Counting goes newest first, while the lists handed back are
 * oldest first.
 */
#include "core/chat/ContextHistoryTail.h"

#include "core/ai/ContextRows.h"
#include "core/storage/StorageService.h"

#include <algorithm>

namespace vanti {

namespace {

// Rows counted from the newest until both needs are met; all of them when they never are.
qsizetype countBack(const QList<Record> &newestFirst, int historyCount, int recentHistoryCount,
                    bool *satisfied)
{
    int withText = 0;
    const qsizetype window = std::max(0, historyCount);
    // The loop tests only after counting a row, so without this case asking for nothing would
    // still return 1.
    if (window == 0 && recentHistoryCount <= 0) {
        *satisfied = true;
        return 0;
    }
    for (qsizetype i = 0; i < newestFirst.size(); ++i) {
        if (withText < recentHistoryCount && ContextHistoryTail::hasText(newestFirst[i]))
            ++withText;
        // Both needs must hold at the same row. With historyCount 2, recentHistoryCount 2 and
        // newest rows text, blank, text, the window is full at the second row but the result is 3.
        if (i + 1 >= window && withText >= recentHistoryCount) {
            *satisfied = true;
            return i + 1;
        }
    }
    *satisfied = false;
    return newestFirst.size();
}

} // namespace

bool ContextHistoryTail::hasText(const Record &row)
{
    return !context_rows::textAt(row, "content").trimmed().isEmpty();
}

qsizetype ContextHistoryTail::rowsNeeded(const QList<Record> &history, int historyCount,
                                         int recentHistoryCount)
{
    QList<Record> newestFirst(history.crbegin(), history.crend());
    bool satisfied = false;
    return countBack(newestFirst, historyCount, recentHistoryCount, &satisfied);
}

QList<Record> ContextHistoryTail::tailOf(const QList<Record> &history, int historyCount,
                                         int recentHistoryCount)
{
    const qsizetype needed = rowsNeeded(history, historyCount, recentHistoryCount);
    return history.mid(history.size() - needed);
}

QCoro::Task<QList<Record>> ContextHistoryTail::load(std::shared_ptr<StorageService> storage,
                                                    QString chatId, int historyCount,
                                                    int recentHistoryCount)
{
    // The extra 32 leave room for system and blank rows, and keep the page size above zero when
    // historyCount is 0 or negative.
    const int pageSize = std::max(historyCount, 0) + 32;
    QList<Record> newestFirst;
    std::optional<qint64> before;
    while (true) {
        auto reading = storage->getChatMessagesPaginated(chatId, pageSize, before);
        const QList<Record> page = co_await std::move(reading);
        // A page is oldest first, so it is walked from its end to keep newestFirst in order across
        // pages.
        for (qsizetype i = page.size() - 1; i >= 0; --i)
            if (json::getString(page[i], "role") != QLatin1String("system"))
                newestFirst.append(page[i]);
        bool satisfied = false;
        const qsizetype needed =
            countBack(newestFirst, historyCount, recentHistoryCount, &satisfied);
        // The raw page size is compared, because system rows dropped above would make a full page
        // look like the last one.
        if (satisfied || page.size() < pageSize) {
            newestFirst.resize(needed);
            break;
        }
        bool ok = false;
        // The page is not empty here: an empty one is shorter than pageSize and has left the loop.
        const qint64 oldest = json::getString(page.first(), "id").toLongLong(&ok);
        if (!ok)
            break;
        before = oldest;
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    co_return newestFirst;
}

} // namespace vanti
