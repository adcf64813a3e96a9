#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class CloudSyncService;
class SecureStore;

// The four manual operations of a chat's Sync tab between its stored messages and the cloud
// chat-sync service (full and incremental upload, full and incremental download), with what
// the tab shows of them: which one runs, the progress of a full upload, the last sync time and
// the log of the last requests. No widgets: the tab listens to the signals. At most one
// operation runs at a time; a second press only warns. Results and failures are told by
// toasts. Keep it in a std::shared_ptr when operations are started with start(): a running
// operation keeps it alive after its page has gone, and then only finishes quietly.
class ChatSyncOperations : public QObject, public std::enable_shared_from_this<ChatSyncOperations>
{
    Q_OBJECT
public:
    enum class Operation { None, FullUpload, IncrementalUpload, FullDownload, IncrementalDownload };

    static constexpr int kBatchSize = 10;
    static constexpr const char *kDefaultSince = "2020-01-01T00:00:00Z";

    // The record the page was opened with; its "last_sync_time" is the first shown value.
    explicit ChatSyncOperations(Record chatRecord, SecureStore *store = nullptr);
    ~ChatSyncOperations() override;

    QString chatId() const;
    bool isSyncing() const { return m_isSyncing; }
    Operation running() const { return m_running; }
    // The page's value: stored, or the time of the last successful operation here. It reaches
    // the record only when the whole page is saved.
    std::optional<QString> lastSyncTime() const { return m_lastSyncTime; }

    // Whether the page is still shown; when it is gone, a running operation ends quietly
    // (no further batches, no dialog).
    void setShown(bool shown) { m_shown = shown; }
    bool isShown() const { return m_shown; }

    // Starts an operation without waiting (the buttons).
    void start(Operation operation);
    QCoro::Task<void> perform(Operation operation);
    QCoro::Task<void> performFullUpload();
    QCoro::Task<void> performIncrementalUpload();
    QCoro::Task<void> performFullDownload();
    QCoro::Task<void> performIncrementalDownload();

    // The log page.
    void setLastRawSyncRequest(const QString &path, const Record &data);
    void clearLastRawSyncRequests();
    void setLastSyncRequestLog(const QString &text) { m_lastSyncRequestLog = text; }
    // The recorded upload requests reduced to their ciphertexts, else the last download's
    // summary; nullopt when there is neither.
    std::optional<QString> getLastSyncRequestLog() const;
    const QList<Record> &lastRawSyncRequests() const { return m_lastRawSyncRequests; }

    // The newest stored message time of the chat (deleted ones included), as text; the
    // default when there is none or the query fails.
    static QCoro::Task<QString> newestLocalTimestamp(QString chatId);

Q_SIGNALS:
    // The running operation or the last sync time changed.
    void stateChanged();
    // The progress of a full upload: shown (or updated) and closed. Closed at every stop.
    void progressShown(int synced, int total);
    void progressClosed();

private:
    struct Stop;
    // The common frame: guard, flags, service set-up, the exception toast.
    QCoro::Task<void> run(Operation operation);
    QCoro::Task<bool> fullUpload(CloudSyncService &cloud);
    QCoro::Task<bool> incrementalUpload(CloudSyncService &cloud);
    QCoro::Task<bool> download(CloudSyncService &cloud, bool incremental);
    static QCoro::Task<void> refreshManager(QString chatId);
    void finish(bool withTime);
    void closeProgress();

    Record m_record;
    SecureStore *m_store;
    bool m_shown = true;
    bool m_isSyncing = false;
    bool m_progressOpen = false;
    Operation m_running = Operation::None;
    std::optional<QString> m_lastSyncTime;
    std::optional<QString> m_lastSyncRequestLog;
    QList<Record> m_lastRawSyncRequests;
};

} // namespace vanti
