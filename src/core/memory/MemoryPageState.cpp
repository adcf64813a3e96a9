/*
 * Holds one chat's memory page: a copy of the stored list plus view state that lives only here. A
 * change goes to the service and then through load(), so the page ends up with what the file holds
 * even when the service refused the change; reorder() moves its own copy first and skips that
 * read. Selecting all and exporting go through visibleMemories(), while moveRow() works on the
 * full list.
 */
#include "core/memory/MemoryPageState.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"

namespace vanti {

// A null service is replaced by a new one, so the methods call m_service unchecked.
MemoryPageState::MemoryPageState(QString chatId, std::shared_ptr<MemoryService> service)
    : m_chatId(std::move(chatId)),
      m_service(service ? std::move(service) : std::make_shared<MemoryService>())
{
}

QCoro::Task<void> MemoryPageState::load()
{
    auto reading = m_service->readMemoryItems(m_chatId);
    MemoryReadResult read = co_await reading;
    m_memories = std::move(read.items);
    m_unreadable = read.unreadable;
    m_loaded = true;
}

QList<MemoryItem> MemoryPageState::visibleMemories() const
{
    const QString needle = m_searchText.trimmed().toLower();
    // moveRow() counts rows in m_memories, so reorder mode ignores the filter: shown and stored
    // positions stay the same.
    if (m_mode == Mode::Reorder || needle.isEmpty())
        return m_memories;
    QList<MemoryItem> out;
    for (const MemoryItem &item : m_memories)
        if (item.content.toLower().contains(needle))
            out.append(item);
    return out;
}

void MemoryPageState::toggleMultiSelectMode()
{
    m_mode = m_mode == Mode::MultiSelect ? Mode::Normal : Mode::MultiSelect;
    m_selected.clear();
}

void MemoryPageState::toggleReorderMode()
{
    m_mode = m_mode == Mode::Reorder ? Mode::Normal : Mode::Reorder;
    m_selected.clear();
}

void MemoryPageState::closeMode()
{
    if (m_mode == Mode::MultiSelect)
        toggleMultiSelectMode();
    else if (m_mode == Mode::Reorder)
        toggleReorderMode();
}

void MemoryPageState::toggleSelection(const QString &content)
{
    // remove() answers whether the content was there; only when it was not does the toggle insert
    // it.
    if (!m_selected.remove(content))
        m_selected.insert(content);
}

void MemoryPageState::selectAll()
{
    // Rows selected earlier but now hidden by the search drop out.
    m_selected.clear();
    for (const MemoryItem &item : visibleMemories())
        m_selected.insert(item.content);
}

void MemoryPageState::toggleExpand(const QString &content)
{
    if (!m_expanded.remove(content))
        m_expanded.insert(content);
}

QStringList MemoryPageState::moveRow(int from, int to)
{
    const int count = int(m_memories.size());
    if (from < 0 || from >= count || to < 0 || to > count)
        return {};
    // Taking the row out shifts the later ones up by one. With A, B, C, a move from 0 to 3 becomes
    // 0 to 2 and gives B, C, A; this also brings a drop at the end back into the valid range.
    if (from < to)
        --to;
    m_memories.move(from, to);
    QStringList contents;
    for (const MemoryItem &item : m_memories)
        contents << item.content;
    return contents;
}

QStringList MemoryPageState::splitAddText(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line;
    return lines;
}

QStringList MemoryPageState::exportContents() const
{
    QStringList contents;
    // Selection is by content, so two visible rows with the same text are both exported.
    for (const MemoryItem &item : visibleMemories())
        if (m_selected.contains(item.content))
            contents << item.content;
    return contents;
}

QByteArray MemoryPageState::exportText(const QStringList &contents)
{
    return contents.join(QLatin1Char('\n')).toUtf8();
}

QString MemoryPageState::exportPath(qint64 msSinceEpoch)
{
    return AppPaths::temporaryDir() + QStringLiteral("/memories_") +
           QString::number(msSinceEpoch) + QStringLiteral(".txt");
}

QCoro::Task<QString> MemoryPageState::writeExport() const
{
    const QStringList contents = exportContents();
    if (contents.isEmpty())
        throw VantiError(T::pick("请至少选择一条记忆", "Please select at least one memory"));
    const QString path = exportPath(Clock::nowMs());
    // The job runs on another thread, so it gets its own path and data rather than a reference to
    // this object.
    auto writing = worker::run([path, data = exportText(contents)] {
        QString error;
        if (!AtomicFile::write(path, data, std::nullopt, &error))
            throw VantiError(error);
        return path;
    });
    co_return co_await writing;
}

QCoro::Task<void> MemoryPageState::add(QString text, bool addTime)
{
    const QStringList lines = splitAddText(text);
    // Blank text ends here, with no save and no read.
    if (lines.isEmpty())
        co_return;
    auto saving = m_service->saveMemory(m_chatId, lines, addTime);
    co_await saving;
    co_await load();
}

QCoro::Task<void> MemoryPageState::edit(QString oldContent, QString newText, bool addTime)
{
    if (newText.isEmpty())
        co_return;
    if (addTime)
        newText += MemoryService::timeSuffix();
    auto updating = m_service->updateMemory(m_chatId, oldContent, newText);
    co_await updating;
    co_await load();
}

QCoro::Task<void> MemoryPageState::setEnabled(QString content, bool enabled)
{
    // The switch shows the new state at once; the read that follows shows what was stored.
    for (MemoryItem &item : m_memories)
        if (item.content == content) {
            // Only the first match is switched, as editFirst() does in the service.
            item.enabled = enabled;
            break;
        }
    auto updating = m_service->updateMemoryEnabled(m_chatId, content, enabled);
    co_await updating;
    co_await load();
}

QCoro::Task<void> MemoryPageState::remove(QString content)
{
    auto deleting = m_service->deleteMemory(m_chatId, content);
    co_await deleting;
    co_await load();
}

QCoro::Task<void> MemoryPageState::removeSelected()
{
    // The loop works on a copy: the page can change m_selected while a deletion is awaited, which
    // would invalidate the iterators.
    const QList<QString> selected(m_selected.begin(), m_selected.end());
    for (const QString &content : selected) {
        auto deleting = m_service->deleteMemory(m_chatId, content);
        co_await deleting;
    }
    m_selected.clear();
    if (m_mode == Mode::MultiSelect)
        m_mode = Mode::Normal;
    co_await load();
}

QCoro::Task<void> MemoryPageState::clearAll()
{
    auto clearing = m_service->clearMemories(m_chatId);
    co_await clearing;
    co_await load();
}

QCoro::Task<void> MemoryPageState::reorder(int from, int to)
{
    const QStringList contents = moveRow(from, to);
    // An index out of range has moved nothing, so nothing is stored.
    if (contents.isEmpty())
        co_return;
    // The items in m_memories keep their old order numbers until the next load(); the page goes by
    // list position.
    auto storing = m_service->updateMemoryOrder(m_chatId, contents);
    co_await storing;
}

QCoro::Task<bool> MemoryPageState::setAsideUnreadable()
{
    auto settingAside = m_service->setAsideUnreadable(m_chatId);
    co_await settingAside;
    co_await load();
    // load() has just refreshed the flag, so the answer reflects the file and not the rename's
    // result.
    co_return !m_unreadable;
}

} // namespace vanti
