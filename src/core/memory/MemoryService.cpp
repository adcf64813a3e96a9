#include "core/memory/MemoryService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/AppLocalizations.h"
#include "core/storage/ContentFiles.h"

#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>

namespace vanti {

namespace cf = content_files;

namespace {

QString memoryFilePath(const QString &chatId)
{
    return cf::idPath(cf::folder(QStringLiteral("memories")), chatId, QStringLiteral(".json"));
}

// The memory files are read and written on one worker thread: a save reads, changes and writes
// its file in one job, so that two saves of a chat never interleave.
QThreadPool &memoryFiles()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

void sortByOrder(QList<MemoryItem> &items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const MemoryItem &a, const MemoryItem &b) { return a.order < b.order; });
}

void writeItems(const QString &path, const QList<MemoryItem> &items)
{
    Record array = Record::array();
    for (const MemoryItem &item : items)
        array.push_back(item.toJson());
    cf::writeAtomically(path, json::dumpUtf8(array));
}

struct ReadItems
{
    QList<MemoryItem> items;
    QString error; // set when a file exists but does not hold a memory list
};

// Reads the chat's file, converting (and rewriting) the older array of texts.
ReadItems readItems(const QString &path)
{
    ReadItems out;
    if (!QFileInfo::exists(path))
        return out;
    QString error;
    const std::optional<Record> parsed = cf::readJson(path, &error);
    if (!parsed || !parsed->is_array()) {
        out.error = parsed ? QStringLiteral("not a list") : error;
        return out;
    }
    const Record &array = *parsed;
    if (!array.empty() && array.front().is_string()) {
        qint64 order = 0;
        for (const Record &element : array) {
            if (!element.is_string()) {
                out.error = QStringLiteral("an older entry that is not text");
                out.items.clear();
                return out;
            }
            out.items.append({toQ(element.get_ref<const std::string &>()), true, order++});
        }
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
    sortByOrder(out.items);
    return out;
}

} // namespace

QString MemoryService::timeSuffix()
{
    const bool chinese = T::isChinese();
    const QString label = chinese ? QStringLiteral("记录于现实世界时间：")
                                  : QStringLiteral("Recorded at real world time: ");
    const QString date = chinese ? AppLocalizationsZh().formatPromptDateTime(Clock::now())
                                 : AppLocalizationsEn().formatPromptDateTime(Clock::now());
    return QStringLiteral(" ( ") + label + date + QLatin1Char(')');
}

QCoro::Task<QList<MemoryItem>> MemoryService::getMemoryItems(QString chatId)
{
    try {
        auto reading = worker::run([path = memoryFilePath(chatId)] { return readItems(path); },
                                   &memoryFiles());
        ReadItems read = co_await reading;
        if (!read.error.isEmpty())
            qCWarning(lcStorage).noquote()
                << "MemoryService - unreadable memory file of" << chatId << ":" << read.error;
        co_return read.items;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "MemoryService - reading memories failed:" << describeError(e);
        co_return QList<MemoryItem>();
    }
}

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

QCoro::Task<QStringList> MemoryService::getMemories(QString chatId)
{
    auto reading = getMemoryItems(chatId);
    const QList<MemoryItem> items = co_await std::move(reading);
    QStringList texts;
    for (const MemoryItem &item : items)
        texts << item.content;
    co_return texts;
}

namespace {

MemorySaveResult saveItems(const QString &path, const QString &chatId, const QStringList &texts,
                           const QString &suffix, int maxMemories)
{
    MemorySaveResult result;
    QList<MemoryItem> items;
    try {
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

    for (const QString &text : texts)
        for (const MemoryItem &item : items)
            if (item.content == text)
                result.update = true;

    qint64 next = 0;
    for (const MemoryItem &item : items)
        next = std::max(next, item.order + 1);
    for (const QString &text : texts)
        items.append({text + suffix, true, next++});
    if (items.size() > maxMemories) {
        sortByOrder(items);
        items.remove(0, items.size() - std::max(0, maxMemories));
    }

    try {
        writeItems(path, items);
        result.saved = true;
    } catch (const std::exception &e) {
        result.error = describeError(e);
        qCWarning(lcStorage).noquote()
            << "MemoryService - writing memories failed:" << result.error;
    }
    return result;
}

} // namespace

QCoro::Task<MemorySaveResult> MemoryService::saveMemory(QString chatId, QStringList texts,
                                                        bool addTime, int maxMemories)
{
    QString path;
    try {
        path = memoryFilePath(chatId);
    } catch (const std::exception &e) {
        MemorySaveResult result;
        result.error = describeError(e);
        qCWarning(lcStorage).noquote() << "MemoryService - saving memories failed:" << result.error;
        co_return result;
    }
    // The time and the language are read here; the file is read, changed and written on the
    // memory files' worker.
    const QString suffix = addTime ? timeSuffix() : QString();
    auto saving = worker::run(
        [path, chatId, texts, suffix, maxMemories] {
            return saveItems(path, chatId, texts, suffix, maxMemories);
        },
        &memoryFiles());
    co_return co_await saving;
}

} // namespace vanti
