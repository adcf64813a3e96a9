/*
 * Stores each chat's memories as one JSON file and runs all access to these files as jobs on a
 * single shared thread. The public methods gather what a job needs, queue it and await its result;
 * most changes go through runChange() and changeItems(), which read the list, apply an edit and
 * write it back whole. Saving, clearing and setting aside have jobs of their own. Failures inside
 * a job are caught, logged and handed back in the result. A file that exists but holds no memory
 * list is reported as an error, which keeps edits and saves from replacing it.
 */
#include "core/memory/MemoryService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/ThinkingLog.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/ContentFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>

namespace vanti {

namespace cf = content_files;

namespace {

// A chat id that the path guard refuses ends in an exception, so callers build the path inside a
// try block.
QString memoryFilePath(const QString &chatId)
{
    return cf::idPath(cf::folder(QStringLiteral("memories")), chatId, QStringLiteral(".json"));
}

// The memory files are read and written on one worker thread, one job after another in the
// order they were asked for, whichever MemoryService instance asked: a change reads, changes
// and writes its file in one job, so that two changes of a chat never interleave and a read
// sees every change asked for before it.
QThreadPool &memoryFiles()
{
    // The pool is created on first use and never deleted, so no destructor has to wait for its
    // thread when the program ends.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        // The thread stays: a chat reads its memories before every request.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// The sort is stable: memories with equal order numbers keep their order in the file.
void sortByOrder(QList<MemoryItem> &items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const MemoryItem &a, const MemoryItem &b) { return a.order < b.order; });
}

// Replaces the whole file with the given list. Failures are left to the callers, which call this
// inside a try block.
void writeItems(const QString &path, const QList<MemoryItem> &items)
{
    Record array = Record::array();
    for (const MemoryItem &item : items)
        array.push_back(item.toJson());
    cf::writeAtomically(path, json::dumpUtf8(array));
}

struct ReadItems
{
    // Empty whenever error is set, so a half-read list never reaches a caller.
    QList<MemoryItem> items;
    QString error; // set when a file exists but does not hold a memory list
};

// Reads the chat's file, converting (and rewriting) the older array of texts.
ReadItems readItems(const QString &path)
{
    ReadItems out;
    // A missing file is an empty list and no error, which lets the first save create it.
    if (!QFileInfo::exists(path))
        return out;
    QString error;
    const std::optional<Record> parsed = cf::readJson(path, &error);
    if (!parsed || !parsed->is_array()) {
        out.error = parsed ? QStringLiteral("not a list") : error;
        return out;
    }
    const Record &array = *parsed;
    // The first element decides the format. An empty array skips this branch and the loop below,
    // and so is a valid empty list.
    if (!array.empty() && array.front().is_string()) {
        qint64 order = 0;
        for (const Record &element : array) {
            // One wrong element rejects the whole file. Skipping it instead would lose it at the
            // next write, since writes replace the full list.
            if (!element.is_string()) {
                out.error = QStringLiteral("an older entry that is not text");
                out.items.clear();
                return out;
            }
            // Position becomes the order number: ["a", "b"] gives a with order 0 and b with order
            // 1, both enabled.
            out.items.append({toQ(element.get_ref<const std::string &>()), true, order++});
        }
        // A failed rewrite is only logged: the converted items are complete in memory, and the
        // next read finds the older file and converts it again.
        try {
            writeItems(path, out.items);
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote()
                << "MemoryService - rewriting an older memory file failed:" << describeError(e);
        }
        return out;
    }
    for (const Record &element : array) {
        auto item = MemoryItem::fromJson(element);
        if (!item) {
            out.error = QStringLiteral("an entry that is not a memory");
            out.items.clear();
            return out;
        }
        out.items.append(std::move(*item));
    }
    // Callers rely on this order: editFirst() takes the first match, and readers show the list as
    // it comes.
    sortByOrder(out.items);
    return out;
}

// Appends the texts as new memories in one job. Reading and writing have separate try blocks, so
// that the log tells which of the two failed; in both cases saved stays unset and error holds the
// reason.
MemorySaveResult saveItems(const QString &chatId, const QStringList &texts,
                           const QString &suffix, int maxMemories)
{
    MemorySaveResult result;
    QString path;
    QList<MemoryItem> items;
    try {
        path = memoryFilePath(chatId);
        ReadItems read = readItems(path);
        if (!read.error.isEmpty()) {
            // The user's file stays as it is until someone can look at it.
            result.error = read.error;
            qCWarning(lcStorage).noquote()
                << "MemoryService - not saving over an unreadable memory file of" << chatId << ":"
                << read.error;
            return result;
        }
        items = std::move(read.items);
    } catch (const std::exception &e) {
        result.error = describeError(e);
        qCWarning(lcStorage).noquote() << "MemoryService - saving memories failed:" << result.error;
        return result;
    }

    // This only reports that a text was already stored word for word; the text is still appended
    // below.
    for (const QString &text : texts)
        for (const MemoryItem &item : items)
            if (item.content == text)
                result.update = true;

    // New memories go after the highest order number, not after the count, because deletions leave
    // gaps. With orders 0 and 4 the next is 5; the count, 2, would put the new memory before the
    // last one.
    qint64 next = 0;
    for (const MemoryItem &item : items)
        next = std::max(next, item.order + 1);
    for (const QString &text : texts)
        items.append({text + suffix, true, next++});
    // The lowest order numbers go first: 102 memories with a limit of 100 lose the first two. New
    // texts count too, so a long batch can push out its own beginning. A negative limit counts as
    // 0, which keeps the number to remove from exceeding the list's size.
    if (items.size() > maxMemories) {
        sortByOrder(items);
        items.remove(0, items.size() - std::max(0, maxMemories));
    }

    try {
        writeItems(path, items);
        // Set only once the write has returned without an exception.
        result.saved = true;
    } catch (const std::exception &e) {
        result.error = describeError(e);
        qCWarning(lcStorage).noquote()
            << "MemoryService - writing memories failed:" << result.error;
    }
    return result;
}

// Changes the list in place; answers whether anything changed (false: nothing is written, and
// `error` may say why).
using ItemsEdit = std::function<bool(QList<MemoryItem> &items, QString *error)>;

// One change as a job of the memory files' worker: read, edit, write when edited. An
// unreadable file is never written over.
MemoryChangeResult changeItems(const QString &chatId, const char *what, const ItemsEdit &edit)
{
    MemoryChangeResult result;
    try {
        const QString path = memoryFilePath(chatId);
        ReadItems read = readItems(path);
        if (!read.error.isEmpty()) {
            result.error = read.error;
            qCWarning(lcStorage).noquote() << "MemoryService -" << what
                                           << "refused over an unreadable memory file of"
                                           << chatId << ":" << read.error;
            return result;
        }
        // An edit that answers false leaves the file untouched. A reason in error is logged;
        // without one, as when no memory matched, the call ends quietly.
        if (!edit(read.items, &result.error)) {
            if (!result.error.isEmpty())
                qCWarning(lcStorage).noquote()
                    << "MemoryService -" << what << "of" << chatId << "not written:" << result.error;
            return result;
        }
        // The edit changed read.items in place, so this writes its outcome together with the
        // memories it did not touch.
        writeItems(path, read.items);
        result.written = true;
    } catch (const std::exception &e) {
        result.error = describeError(e);
        qCWarning(lcStorage).noquote() << "MemoryService -" << what << "failed:" << result.error;
    }
    return result;
}

// An edit of the first memory with the content, in ascending order (the list is sorted).
ItemsEdit editFirst(QString content, std::function<void(MemoryItem &item)> change)
{
    // The content and the change are moved into the closure because it runs later on the worker,
    // after the caller's arguments are gone. A match counts as a change even when the new value
    // equals the old one, so the file is then written again.
    return [content = std::move(content), change = std::move(change)](QList<MemoryItem> &items,
                                                                     QString *) {
        for (MemoryItem &item : items)
            if (item.content == content) {
                change(item);
                return true;
            }
        return false;
    };
}

// The service's file jobs all pass through here. A job started on another pool would lose the
// ordering that the single thread gives.
template <typename Work>
auto onMemoryFiles(Work work)
{
    return worker::run(std::move(work), &memoryFiles());
}

// A change as one job of the memory files' worker.
QCoro::Task<MemoryChangeResult> runChange(QString chatId, const char *what, ItemsEdit edit)
{
    // The parameters are taken by value so that they live in the coroutine while it waits. Only
    // the pointer is kept of what, so it must be a string that outlives the job, such as a
    // literal.
    auto changing = onMemoryFiles([chatId, what, edit] { return changeItems(chatId, what, edit); });
    co_return co_await changing;
}

} // namespace

// Builds the note appended to a memory's text, in the form " ( Recorded at real world time:
// <date>)". The leading space sets it off from the text, and label and date follow the same
// language choice. It becomes part of the content, so later lookups by content must include it.
QString MemoryService::timeSuffix()
{
    const bool chinese = T::isChinese();
    const QString label = chinese ? QStringLiteral("记录于现实世界时间：")
                                  : QStringLiteral("Recorded at real world time: ");
    const QString date = chinese ? AppLocalizationsZh().formatPromptDateTime(Clock::now())
                                 : AppLocalizationsEn().formatPromptDateTime(Clock::now());
    return QStringLiteral(" ( ") + label + date + QLatin1Char(')');
}

// Tells two failures apart: a file that holds no memory list sets unreadable and error, while an
// exception is logged and leaves an empty list with unreadable unset. Neither reaches the caller
// as an exception.
QCoro::Task<MemoryReadResult> MemoryService::readMemoryItems(QString chatId)
{
    MemoryReadResult out;
    try {
        auto reading = onMemoryFiles([chatId] { return readItems(memoryFilePath(chatId)); });
        ReadItems read = co_await reading;
        if (!read.error.isEmpty()) {
            qCWarning(lcStorage).noquote()
                << "MemoryService - unreadable memory file of" << chatId << ":" << read.error;
            out.unreadable = true;
            out.error = read.error;
        }
        out.items = std::move(read.items);
    } catch (const std::exception &e) {
        // An id the path guard refuses: the chat has no file of its own.
        qCWarning(lcStorage).noquote()
            << "MemoryService - reading memories failed:" << describeError(e);
    }
    co_return out;
}

// Gives the list alone, so an unreadable file looks the same as a chat without memories;
// readMemoryItems() tells them apart.
QCoro::Task<QList<MemoryItem>> MemoryService::getMemoryItems(QString chatId)
{
    auto reading = readMemoryItems(std::move(chatId));
    MemoryReadResult read = co_await reading;
    co_return std::move(read.items);
}

// The contents of the enabled memories in ascending order, with repeated contents kept.
QCoro::Task<QStringList> MemoryService::getEnabledMemories(QString chatId)
{
    auto reading = getMemoryItems(chatId);
    const QList<MemoryItem> items = co_await std::move(reading);
    QStringList texts;
    for (const MemoryItem &item : items)
        if (item.enabled)
            texts << item.content;
    co_return texts;
}

// Unlike getEnabledMemories(), this includes the memories that are switched off.
QCoro::Task<QStringList> MemoryService::getMemories(QString chatId)
{
    auto reading = getMemoryItems(chatId);
    const QList<MemoryItem> items = co_await std::move(reading);
    QStringList texts;
    for (const MemoryItem &item : items)
        texts << item.content;
    co_return texts;
}

QCoro::Task<MemorySaveResult> MemoryService::saveMemory(QString chatId, QStringList texts,
                                                        bool addTime, int maxMemories)
{
    // The time and the language are read here, on the caller's thread.
    const QString suffix = addTime ? timeSuffix() : QString();
    // Everything is captured by value, since the job runs on the worker thread.
    auto saving = onMemoryFiles([chatId, texts, suffix, maxMemories] {
        return saveItems(chatId, texts, suffix, maxMemories);
    });
    co_return co_await saving;
}

QCoro::Task<MemoryChangeResult> MemoryService::updateMemory(QString chatId, QString oldContent,
                                                            QString newContent)
{
    // When no memory has the old content, nothing is written and no error is set. Position and
    // enabled flag stay as they were, because the change touches only the text.
    return runChange(std::move(chatId), "updating a memory",
                     editFirst(std::move(oldContent),
                               [newContent](MemoryItem &item) { item.content = newContent; }));
}

QCoro::Task<MemoryChangeResult> MemoryService::updateMemoryEnabled(QString chatId,
                                                                   QString content, bool enabled)
{
    // With several memories of one content, only the first in ascending order is switched.
    return runChange(std::move(chatId), "switching a memory",
                     editFirst(std::move(content),
                               [enabled](MemoryItem &item) { item.enabled = enabled; }));
}

QCoro::Task<MemoryChangeResult> MemoryService::updateMemoryOrder(QString chatId,
                                                                 QStringList contents)
{
    // The list is rebuilt from contents alone, so contents must name every memory that is to stay.
    return runChange(
        std::move(chatId), "reordering memories",
        [contents = std::move(contents)](QList<MemoryItem> &items, QString *error) {
            // Nothing is listed and nothing is stored, so no file gets created for an empty list.
            if (contents.isEmpty() && items.isEmpty())
                return false;
            // Memories of one content are taken one after another, so that two of them keep
            // their own flags; a content listed more often than stored repeats its first
            // memory.
            QList<bool> taken(items.size(), false);
            QList<MemoryItem> reordered;
            reordered.reserve(contents.size());
            for (const QString &content : contents) {
                qsizetype match = -1;
                // Finds the first memory with this content that is not yet taken, keeping the very
                // first match as a fallback. With A on and A off stored, the contents A, A take
                // index 0 and then index 1, so the flags stay on and off; a third A finds both
                // taken and falls back to index 0.
                for (qsizetype i = 0; i < items.size(); ++i) {
                    if (items[i].content != content)
                        continue;
                    if (match < 0)
                        match = i;
                    if (!taken[i]) {
                        match = i;
                        break;
                    }
                }
                if (match < 0) {
                    *error = QStringLiteral("a memory to reorder is no longer stored");
                    // Leaving here drops the partly built list; items is still unchanged, and
                    // changeItems() does not write.
                    return false;
                }
                taken[match] = true;
                // The size before the append is the new order number, so the stored numbers run 0,
                // 1, 2 without gaps, whatever they were before.
                reordered.append({content, items[match].enabled, reordered.size()});
            }
            items = std::move(reordered);
            return true;
        });
}

QCoro::Task<MemoryChangeResult> MemoryService::deleteMemory(QString chatId, QString content)
{
    return runChange(std::move(chatId), "deleting a memory",
                     [content = std::move(content)](QList<MemoryItem> &items, QString *) {
                         // Every memory with the content goes, where editFirst() would touch just
                         // one. A count of 0 answers false, so the file is not written.
                         return items.removeIf([&](const MemoryItem &item) {
                                    return item.content == content;
                                }) > 0;
                     });
}

QCoro::Task<MemoryChangeResult> MemoryService::clearMemories(QString chatId)
{
    // The file is removed rather than written as an empty list; readItems() takes a missing file
    // as no memories.
    auto clearing = onMemoryFiles([chatId] {
        MemoryChangeResult result;
        try {
            const QString path = memoryFilePath(chatId);
            // Without a file there is nothing to clear: neither written nor error is set.
            if (!QFileInfo::exists(path))
                return result;
            cf::removeIfExists(path);
            result.written = true;
        } catch (const std::exception &e) {
            result.error = describeError(e);
            qCWarning(lcStorage).noquote()
                << "MemoryService - clearing memories failed:" << result.error;
        }
        return result;
    });
    co_return co_await clearing;
}

QCoro::Task<MemoryChangeResult> MemoryService::setAsideUnreadable(QString chatId)
{
    // The clock is read on the caller's thread, and the job gets the value.
    const qint64 now = Clock::nowMs();
    // The job answers the aside file's name (empty when nothing was moved) with its result.
    auto settingAside = onMemoryFiles([chatId, now] {
        std::pair<MemoryChangeResult, QString> out;
        MemoryChangeResult &result = out.first;
        try {
            const QString path = memoryFilePath(chatId);
            // The file is read again inside the job, because an earlier job may have replaced or
            // removed it since the page saw it as unreadable. A missing or readable file stays
            // where it is.
            if (!QFileInfo::exists(path) || readItems(path).error.isEmpty())
                return out;
            QString aside;
            // Looks for a free name by counting up: if the name ending in 1000 exists, 1001 is
            // tried next. QFile::rename does not overwrite, so a taken name would make the move
            // fail.
            for (qint64 ms = now;; ++ms) {
                aside = path + QStringLiteral(".unreadable-") + QString::number(ms);
                if (!QFileInfo::exists(aside))
                    break;
            }
            if (!QFile::rename(path, aside)) {
                result.error = QStringLiteral("could not rename the file to ") + aside;
                qCWarning(lcStorage).noquote()
                    << "MemoryService - setting an unreadable memory file aside failed:"
                    << result.error;
                return out;
            }
            qCInfo(lcStorage).noquote() << "MemoryService - the unreadable memory file of"
                                        << chatId << "was kept as" << aside;
            // The chat's path is free from here on, so the next read gives an empty list and a
            // save can start a new file.
            result.written = true;
            out.second = QFileInfo(aside).fileName();
        } catch (const std::exception &e) {
            result.error = describeError(e);
            qCWarning(lcStorage).noquote()
                << "MemoryService - setting an unreadable memory file aside failed:"
                << result.error;
        }
        return out;
    });
    const std::pair<MemoryChangeResult, QString> out = co_await settingAside;
    // The name is filled in whenever written is set, so the log line has a file to point to.
    if (out.first.written)
        ThinkingLog::log(QStringLiteral("Unreadable memory file kept aside as ") + out.second);
    co_return out.first;
}

} // namespace vanti
