#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

namespace vanti {

// The data of the chat list page, without widgets: the chat record summaries in display
// order, the loading and error states, the search query, and the actions that change chats
// (pin, delete). Everything it shows comes from ChatMetaManager: while it lives it holds the
// manager's one change listener, and it empties that slot when it goes.
//
// Asynchronous steps may outlive the object: each one stops at its next step once the object
// is gone.
class ChatListState : public QObject
{
    Q_OBJECT
public:
    explicit ChatListState(QObject *parent = nullptr);
    ~ChatListState() override;

    const QList<Record> &chatRecords() const { return _chatRecords; }
    bool isInitialized() const { return _isInitialized; }
    bool isLoading() const { return _isLoading; }
    bool hasError() const { return _hasError; }
    const QString &errorMessage() const { return _errorMessage; }
    const QString &searchQuery() const { return _searchQuery; }
    // The preference "cloud_chat_sync_enabled", read by each initialisation and reload.
    bool cloudSyncEnabled() const { return _cloudSyncEnabled; }
    void setSearchQuery(const QString &query);

    // The summaries the search keeps, as positions in chatRecords(), and as records.
    QList<int> filteredRows() const;
    QList<Record> _getFilteredChats() const;
    bool hasChat(const QString &chatId) const;
    // Whether this object holds the manager's listener slot now.
    bool holdsListener() const;

    // Once: installs the listener and loads the sorted list ("初始化失败: " on failure).
    QCoro::Task<void> _initServices();
    // Reload: initialises when needed, then loads the sorted list again ("刷新列表失败: ").
    QCoro::Task<void> _refreshChatList();
    // The reload, started without waiting. While a load is running it is held and runs once
    // that load has ended (so that a burst of reasons to reload costs one more load).
    void refreshList();
    // Flips the chat's pin: only that key of the stored record is written (with a new change
    // time, so the chat also becomes the newest of its part). Failures are logged only.
    QCoro::Task<void> _togglePinChat(QString chatId);
    // Deletes a listed chat (recycle bin first); false when no listed chat has this id.
    QCoro::Task<bool> deleteChat(QString chatId);

Q_SIGNALS:
    // The summaries were replaced (by a load or the change listener).
    void recordsChanged();
    // Loading, error or initialisation changed.
    void statusChanged();

private:
    struct Listener;
    void installListener();
    void applyRecords(QList<Record> records);
    void setStatus(bool loading, bool error, const QString &message);
    void runPendingReload();
    void readCloudFlag();

    QList<Record> _chatRecords;
    bool _isInitialized = false;
    bool _isLoading = false;
    bool _hasError = false;
    QString _errorMessage;
    QString _searchQuery;
    bool _cloudSyncEnabled = false;
    bool m_reloadPending = false;
};

} // namespace vanti
