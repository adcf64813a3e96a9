/*
 * Keeps the chat list in step with ChatMetaManager along two paths: loads awaited by _initServices
 * and _refreshChatList, and the listener the manager calls on changes. Both end in applyRecords,
 * which swaps the list and signals the views. setStatus moves the loading flag that refreshList
 * tests, and a reload asked for meanwhile waits in m_reloadPending until runPendingReload picks it
 * up. Coroutines that touch members after a wait check a QPointer first.
 */
#include "core/chatlist/ChatListState.h"

#include "core/chatlist/ChatListLogic.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/storage/ChatMetaManager.h"
#include "core/storage/StorageService.h"

#include <QPointer>

namespace vanti {

namespace {

// Kept out of the coroutine bodies (GCC 12 mishandles QStringLiteral's storage there). Both
// messages exist in Chinese only.
QString initFailedMessage(const std::exception &e)
{
    return QStringLiteral("初始化失败: ") + describeError(e);
}

QString reloadFailedMessage(const std::exception &e)
{
    return QStringLiteral("刷新列表失败: ") + describeError(e);
}

} // namespace

// The manager's listener while this object holds the slot; it knows its owner so that the
// owner can tell whether the slot is still its own.
struct ChatListState::Listener
{
    // Turns null when the object is destroyed, so a late call does nothing.
    QPointer<ChatListState> state;
    // Only compared, never dereferenced, so it does no harm if it outlives the object.
    const ChatListState *owner = nullptr;

    void operator()(const QList<Record> &records) const
    {
        if (state)
            state->applyRecords(ChatListLogic::order(records));
    }
};

ChatListState::ChatListState(QObject *parent) : QObject(parent) {}

ChatListState::~ChatListState()
{
    // Another ChatListState may have taken the slot since; clearing it without this test would cut
    // that one off from changes.
    if (holdsListener())
        ChatMetaManager::instance().onRecordsChanged = nullptr;
}

bool ChatListState::holdsListener() const
{
    if (!ChatMetaManager::hasInstance())
        return false;
    // target gives null when the slot is empty or holds some other kind of callable.
    const auto *listener = ChatMetaManager::instance().onRecordsChanged.target<Listener>();
    return listener && listener->owner == this;
}

void ChatListState::installListener()
{
    // Assigning replaces the listener that was there, so the object initialised last receives the
    // changes.
    ChatMetaManager::instance().onRecordsChanged = Listener{QPointer<ChatListState>(this), this};
}

void ChatListState::setSearchQuery(const QString &query)
{
    if (query == _searchQuery)
        return;
    _searchQuery = query;
    // The records are the same, but the filtered rows differ, so views must read them again.
    Q_EMIT recordsChanged();
}

QList<int> ChatListState::filteredRows() const
{
    // The positions fit the current list only. They go stale once applyRecords replaces it, so
    // fetch them anew on recordsChanged.
    return ChatListLogic::filterRows(_chatRecords, _searchQuery);
}

QList<Record> ChatListState::_getFilteredChats() const
{
    return ChatListLogic::filter(_chatRecords, _searchQuery);
}

bool ChatListState::hasChat(const QString &chatId) const
{
    for (const Record &summary : _chatRecords)
        if (json::getString(summary, "id") == chatId)
            return true;
    return false;
}

void ChatListState::applyRecords(QList<Record> records)
{
    _chatRecords = std::move(records);
    Q_EMIT recordsChanged();
}

void ChatListState::setStatus(bool loading, bool error, const QString &message)
{
    // All three fields are set before the single signal, so a slot never sees a mix of old and new
    // status.
    _isLoading = loading;
    _hasError = error;
    _errorMessage = message;
    Q_EMIT statusChanged();
}

void ChatListState::readCloudFlag()
{
    // A failure keeps the flag as it was: the reload goes on.
    try {
        _cloudSyncEnabled = StorageService().getCloudChatSyncEnabled();
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatListState - the cloud sync flag cannot be read:" << e.what();
    }
}

void ChatListState::runPendingReload()
{
    // The flag is cleared before the reload starts. Otherwise the reload's own call at its end
    // would find it set and start another, without end.
    if (!std::exchange(m_reloadPending, false))
        return;
    // A dropped task runs on to its end; it catches its own failures.
    auto reload = _refreshChatList();
    Q_UNUSED(reload);
}

QCoro::Task<void> ChatListState::_initServices()
{
    if (_isInitialized)
        co_return;
    QPointer<ChatListState> self(this);
    setStatus(true, false, QString());
    try {
        readCloudFlag();
        ChatMetaManager &manager = ChatMetaManager::instance();
        // Installed before the load begins, so a change made during the wait still reaches this
        // object.
        installListener();
        // One load, sorted (the manager's own first load is awaited inside).
        auto loading = manager.getSortedChatRecords();
        QList<Record> sorted = co_await std::move(loading);
        if (!self)
            co_return;
        // Set only after the load has succeeded, so a failed initialisation is tried again by the
        // next call.
        _isInitialized = true;
        applyRecords(std::move(sorted));
        setStatus(false, false, QString());
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatListState - init failed:" << e.what();
        // The exception may surface after the wait, when the object is already gone, so the
        // pointer is checked here too.
        if (self)
            setStatus(false, true, initFailedMessage(e));
    }
    // Reached after success and failure alike, so a held reload is not lost when this load fails.
    if (self)
        runPendingReload();
}

QCoro::Task<void> ChatListState::_refreshChatList()
{
    QPointer<ChatListState> self(this);
    setStatus(true, false, QString());
    try {
        // Returns at once when already initialised. It catches its own failures, so the reload
        // below goes on even after a failed initialisation.
        auto init = _initServices();
        co_await std::move(init);
        if (!self)
            co_return;
        readCloudFlag();
        auto loading = ChatMetaManager::instance().getSortedChatRecords();
        QList<Record> sorted = co_await std::move(loading);
        if (!self)
            co_return;
        applyRecords(std::move(sorted));
        setStatus(false, false, QString());
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatListState - reload failed:" << e.what();
        if (self)
            setStatus(false, true, reloadFailedMessage(e));
    }
    if (self)
        runPendingReload();
}

void ChatListState::refreshList()
{
    // _refreshChatList sets the loading flag before its first wait, so a second call right after
    // the first already lands here.
    if (_isLoading) {
        m_reloadPending = true;
        return;
    }
    // A dropped task runs on to its end; it catches its own failures.
    auto reload = _refreshChatList();
    Q_UNUSED(reload);
}

QCoro::Task<void> ChatListState::_togglePinChat(QString chatId)
{
    try {
        // pinToggle works on the stored record, not on the summary shown here. No member is
        // touched after the wait, so no pointer check is needed.
        auto writing = ChatMetaManager::instance().updateChatKeys(chatId, &ChatListLogic::pinToggle);
        const bool written = co_await std::move(writing);
        if (!written)
            qCWarning(lcUi) << "ChatListState - no stored chat to pin:" << chatId;
    } catch (const std::exception &e) {
        qCWarning(lcUi) << "ChatListState - pin failed:" << chatId << e.what();
    }
}

QCoro::Task<bool> ChatListState::deleteChat(QString chatId)
{
    // The whole list is searched, so a chat hidden by the search query can be deleted too. A
    // storage failure is passed on to the caller, unlike in _togglePinChat.
    if (!hasChat(chatId))
        co_return false;
    auto deleting = ChatMetaManager::instance().deleteChatRecord(chatId);
    co_await std::move(deleting);
    co_return true;
}

} // namespace vanti
