/*
 * Runs the count, rebuild and clear operations on one chat's memory index as coroutines and
 * reports through signals and toasts. Each operation takes a guard on the object's lifetime before
 * its first wait and tests it afterwards, because the object can be destroyed meanwhile. rebuild,
 * and clear once it has succeeded, refresh the number through loadCount, which swallows its own
 * failures and so does not alter their answer.
 */
#include "core/chatsettings/MemoryIndexState.h"

#include "core/chat/MessageManager.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"

#include <optional>

namespace vanti {

namespace {

QString rebuildFailedPrefix()
{
    return T::pick("重建索引失败: ", "Rebuild persistent memory index failed: ");
}

} // namespace

MemoryIndexState::MemoryIndexState(QString chatId, QObject *parent)
    : QObject(parent), m_chatId(std::move(chatId))
{
}

MemoryIndexState::~MemoryIndexState() = default;

QString MemoryIndexState::preparingText(int count)
{
    return T::pick("正在准备重建索引... ", "Preparing to rebuild index... ") +
           QString::number(count) + T::pick(" 条消息", " messages");
}

QString MemoryIndexState::progressText(int done, int total)
{
    return T::pick("正在准备重建索引... ", "Preparing to rebuild index... ") +
           QString::number(done) + QLatin1Char('/') + QString::number(total) +
           T::pick(" 条消息", " messages");
}

QString MemoryIndexState::clearButtonText(int count)
{
    return T::pick("清空索引 (", "Clear index (") + QString::number(count) +
           T::pick("条)", ")");
}

QString MemoryIndexState::clearConfirmationText(int count)
{
    return T::pick("确定要清空当前对话的永久记忆索引吗？这将删除 ",
                   "Are you sure you want to clear the permanent memory index of the current "
                   "conversation? This will delete ") +
           QString::number(count) +
           T::pick(" 条索引记录。\n\n清空后可以通过\"重建索引\"重新建立索引。\n\n注意：这只会清空索引，"
                   "不会删除聊天消息。",
                   " index records.\n\nAfter clearing, you can rebuild the index by \"rebuild "
                   "index\".\n\nNote: This will only clear the index, not delete chat messages.");
}

// Like the three setters below, this stores first and emits second, so a slot that calls the
// getter sees the new value. The signal goes out even when the value is unchanged.
void MemoryIndexState::setCount(int count)
{
    m_count = count;
    Q_EMIT countChanged(count);
}

void MemoryIndexState::setLoading(bool loading)
{
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void MemoryIndexState::setProgress(const QString &text)
{
    m_progress = text;
    Q_EMIT progressTextChanged(text);
}

void MemoryIndexState::setRebuilding(bool rebuilding)
{
    m_rebuilding = rebuilding;
    Q_EMIT rebuildingChanged(rebuilding);
}

QCoro::Task<void> MemoryIndexState::loadCountAsync()
{
    const auto alive = m_lifetime.guard();
    setLoading(true);
    // Stays empty on failure, which keeps a failed load apart from a count of 0. Statistics
    // without "indexed_messages" do count as 0.
    std::optional<int> count;
    try {
        auto manager = MessageManager::forChat(m_chatId);
        const Record stats = co_await manager->getPersistentMemoryStats();
        count = int(json::getInt(stats, "indexed_messages", 0));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "The index count could not be loaded:" << describeError(e);
    }
    if (!alive)
        co_return;
    // The count goes out before the loading flag falls, so a listener reacting to the end of
    // loading reads the new number. The flag falls after a failed load too.
    if (count)
        setCount(*count);
    setLoading(false);
}

QCoro::Task<void> MemoryIndexState::loadCount()
{
    const auto alive = m_lifetime.guard();
    try {
        auto manager = MessageManager::forChat(m_chatId);
        const Record stats = co_await manager->getPersistentMemoryStats();
        if (alive)
            setCount(int(json::getInt(stats, "indexed_messages", 0)));
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "The index count could not be loaded:" << describeError(e);
    }
}

QCoro::Task<bool> MemoryIndexState::rebuild()
{
    const auto alive = m_lifetime.guard();
    const QString chatId = m_chatId; // read after the owner may be gone
    // Emptied before the rebuild is announced, so a dialog opened by rebuildingChanged does not
    // start with the last run's text.
    setProgress(QString());
    setRebuilding(true);
    // The outcome of the index service: its failures are answered, not thrown.
    IndexRebuildOutcome outcome;
    try {
        auto manager = MessageManager::forChat(chatId);
        manager->setPersistentMemoryEnabled();
        const int count = co_await manager->getMessagesCount();
        if (!alive)
            co_return false;
        setProgress(preparingText(count));
        // A named callback: a temporary bound to a coroutine's parameter is not safe here.
        const MessageManager::Progress onProgress = [this, alive](int done, int total,
                                                                  const QString &) {
            // The rebuild can outlast this object, so the callback holds its own copy of the guard
            // and tests it before using this.
            if (alive)
                setProgress(progressText(done, total));
        };
        auto rebuilding = manager->rebuildPersistentMemoryIndexWithProgress(onProgress);
        outcome = co_await std::move(rebuilding);
    } catch (const std::exception &e) {
        // Exceptions become a Failed outcome, so a throw and a reported failure share the path
        // below, and the rebuilding flag is lowered for both.
        outcome = IndexRebuildOutcome{IndexRebuildOutcome::Kind::Failed, describeError(e)};
    }
    // Logged before the lifetime test and from the local chatId, so a failure is recorded even
    // when the owner is gone.
    if (!outcome.ok())
        qCWarning(lcStorage).noquote() << "The index of chat" << chatId
                                       << "was not rebuilt:" << outcome.reason();
    if (!alive)
        co_return false;
    // The count is reloaded after a failure as well, and the rebuilding flag stays up until that
    // is done.
    co_await loadCount();
    if (!alive)
        co_return false;
    setRebuilding(false);
    if (outcome.ok())
        ToastUtils::showInfo(T::pick("永久记忆索引重建完成", "Rebuild persistent memory index success"));
    else
        ToastUtils::showError(rebuildFailedPrefix() + outcome.reason());
    co_return outcome.ok();
}

QCoro::Task<bool> MemoryIndexState::clear()
{
    const auto alive = m_lifetime.guard();
    const QString chatId = m_chatId;
    try {
        auto manager = MessageManager::forChat(chatId);
        manager->setPersistentMemoryEnabled();
        co_await manager->clearPersistentMemoryIndex();
    } catch (const std::exception &e) {
        // The log line is written in either case, the toast only for a living owner. A failed
        // clear returns without reloading, so the shown count stays.
        qCWarning(lcStorage).noquote() << "The index of chat" << chatId
                                       << "was not cleared:" << describeError(e);
        if (alive)
            ToastUtils::showError(T::pick("清空索引失败: ", "Clear index failed: ") +
                                  describeError(e));
        co_return false;
    }
    if (!alive)
        co_return false;
    // A failed reload is swallowed by loadCount, so the toast and the answer true still follow.
    co_await loadCount();
    if (!alive)
        co_return false;
    ToastUtils::showInfo(T::pick("永久记忆索引已清空", "Permanent memory index cleared"));
    co_return true;
}

} // namespace vanti
