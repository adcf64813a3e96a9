#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

class BackupService;

// What the backup page holds and does, without widgets: the flags, the progress and status
// line, the password that last opened a backup, the picked file with its preview, and both
// selection maps (see RestoreSelection); the create, pick, restore and clear flows against
// BackupService. The page answers the questions through Dialogs and redraws on changed().
//
// The flows survive the page: each checks after every wait that this object still exists and
// ends silently when it does not (an operation already started in BackupService runs to its
// end there).
class BackupPageState : public QObject
{
    Q_OBJECT
public:
    // What a password is asked for: the backup about to be created (where none may be given)
    // or the encrypted backup being opened. The dialog words differ.
    enum class PasswordUse { Create, Open };

    // The page's dialogs. Each is awaited; the page (or a test) provides them.
    struct Dialogs
    {
        // The password dialog: the trimmed text (possibly empty), nothing when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(PasswordUse)> password;
        // "Backup completed!": true Share, false Save to download directory, nothing when
        // dismissed.
        std::function<QCoro::Task<std::optional<bool>>()> shareOrSave;
        // The restore confirmation: true only for Confirm.
        std::function<QCoro::Task<bool>()> confirmRestore;
        // The file picker for one "*.zip": nothing when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> pickFile;
        // The restart notice after a restore (not awaited), with what the restore left out of
        // the archive and why (empty when nothing).
        std::function<void(const QString &skipped)> restartNotice;
    };

    BackupPageState(BackupService &service, Dialogs dialogs, QObject *parent = nullptr);

    bool isCreatingBackup() const { return m_creating; }
    bool isRestoring() const { return m_restoring; }
    bool isLoadingPreview() const { return m_loadingPreview; }
    double progress() const { return m_progress; }
    const QString &statusMessage() const { return m_status; }
    const std::optional<QString> &backupPassword() const { return m_password; }
    const std::optional<Record> &backupPreview() const { return m_preview; }
    const std::optional<QString> &selectedBackupFile() const { return m_file; }
    // Changes whenever another preview (or none) takes the place of the shown one, so that a
    // view built for a preview knows when to build itself anew and when only to refresh.
    quint64 previewSerial() const { return m_previewSerial; }
    const Record &restoreOptions() const { return m_options; }
    const Record &detailedOptions() const { return m_detailed; }

    // A switch whose key is missing reads as on.
    bool restoreOption(const QString &category) const;
    void setRestoreOption(const QString &category, bool on);
    // An item whose key is missing from its map reads as chosen.
    bool itemChosen(const QString &category, const QString &itemKey) const;
    void setItemChosen(const QString &category, const QString &itemKey, bool chosen);
    // Every item key of the category's map set to `chosen`.
    void setAllItemsChosen(const QString &category, bool chosen);

    // The per-item selection a pick starts from: every map element of each category's list
    // under its item key, true (equal keys are one entry); other categories empty.
    static Record freshSelection(const Record &preview);

    // The end of a successful pick: the file and its preview are shown with a fresh per-item
    // selection, and the spinner goes. The switches keep their values.
    void showPreview(QString file, Record preview);

    QCoro::Task<void> onCreateBackupPressed();
    QCoro::Task<void> selectBackupFile();
    QCoro::Task<void> restoreBackup();
    void clearSelection();

Q_SIGNALS:
    void changed();

private:
    void setProgress(double progress, const QString &status);

    BackupService &m_service;
    Dialogs m_dialogs;
    bool m_creating = false;
    bool m_restoring = false;
    bool m_loadingPreview = false;
    double m_progress = 0.0;
    QString m_status;
    std::optional<QString> m_password;
    std::optional<Record> m_preview;
    std::optional<QString> m_file;
    quint64 m_previewSerial = 0;
    Record m_options;
    Record m_detailed;
};

} // namespace vanti
