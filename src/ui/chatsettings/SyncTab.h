#pragma once

#include "core/backup/ChatSyncOperations.h"
#include "core/platform/Json.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QDialog;

namespace vanti {
class SecureStore;
class StorageService;
}

namespace vanti::ui {

class ToggleSwitch;

// The Sync tab of the chat management page: the chat's cloud sync switch (allowed only while
// the app-wide one is on), the four manual operations of ChatSyncOperations with their
// progress, the last sync time, the log of the last requests and the automatic sync switch.
// Both switches are saved at once through the page's immediate-save chain; the last sync time
// goes into the record only with the page's Save (writeInto).
class SyncTab : public QWidget
{
    Q_OBJECT
public:
    // Hands one changed key on to the page's chain of immediate saves (which copies the record
    // of the last immediate save, sets the key, stores it and says so).
    using ImmediateSave = std::function<void(const QString &key, const Record &value)>;

    // `record` is the record the page was opened with. Without a storage service or a secure
    // store the tab uses its own and the app's.
    SyncTab(Record record, StorageService *storage = nullptr, SecureStore *store = nullptr,
            QWidget *parent = nullptr);
    ~SyncTab() override;

    // Where the two switches are saved. Until one is set the tab keeps its own chain, starting
    // from the record it was opened with, and hands each copy to `onSaved`.
    void setImmediateSave(ImmediateSave save) { m_immediateSave = std::move(save); }
    std::function<void(const Record &)> onSaved;

    // The record the page read after showing (the page of a stored chat): the switches and
    // the operations start from it. Ignored while an operation runs.
    void setRecord(Record record);

    // The tab's three keys as the page's Save writes them.
    void writeInto(Record &record) const;

    bool syncEnabled() const { return m_syncEnabled; }
    bool autoSyncEnabled() const { return m_autoSync; }
    ChatSyncOperations &operations() { return *m_operations; }
    ToggleSwitch *syncSwitch() const { return m_syncSwitch; }
    ToggleSwitch *autoSyncSwitch() const { return m_autoSwitch; }
    QPushButton *operationButton(ChatSyncOperations::Operation operation) const;
    QPushButton *logButton() const { return m_logButton; }
    QWidget *controls() const { return m_controls; }
    QDialog *progressDialog() const { return m_progress; }

    // The log page (opened by the log button); shown above the tab.
    QWidget *openLogPage();

    // The tab's own handlers, as the switches run them.
    void handleToggleCloudSync(bool enabled);
    void handleToggleAutoSync(bool enabled);

Q_SIGNALS:
    // One of the three keys of writeInto changed (a switch, or the time of a finished sync).
    void valuesChanged();

private:
    void refresh();
    void connectOperations();
    void saveKey(const QString &key, bool value);
    void showProgress(int synced, int total);
    void closeProgress();
    void spin();

    Record m_lastImmediate;
    SecureStore *m_store;
    StorageService *m_storage;
    std::unique_ptr<StorageService> m_ownStorage;
    ImmediateSave m_immediateSave;
    std::shared_ptr<ChatSyncOperations> m_operations;
    bool m_syncEnabled = false;
    bool m_autoSync = false;

    ToggleSwitch *m_syncSwitch = nullptr;
    ToggleSwitch *m_autoSwitch = nullptr;
    QWidget *m_controls = nullptr;
    QLabel *m_lastSync = nullptr;
    QPushButton *m_buttons[4] = {};
    QPushButton *m_logButton = nullptr;
    QPointer<QDialog> m_progress;
    QLabel *m_progressText = nullptr;
    QProgressBar *m_progressBar = nullptr;
    std::optional<QString> m_shownSyncTime;
    QTimer m_spinner;
    int m_spinAngle = 0;
};

} // namespace vanti::ui
