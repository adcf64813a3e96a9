#pragma once

#include "core/backup/BackupPageState.h"
#include "ui/backup/BackupPreviewView.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vanti {
class BackupService;
class StorageService;
} // namespace vanti

namespace vanti::ui {

// "Backup & Restore": creates a backup of all the app's data (with an optional password, then
// shared or shown in the file manager), picks a backup file and shows what it holds, and
// restores the chosen categories and items. The flows and the choices live in
// BackupPageState; this page asks its questions and shows its fields. The archive work runs
// on workers, so the window stays responsive; a closed page receives nothing late, while a
// restore it started runs to its end.
class BackupSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit BackupSettingsPage(QWidget *parent = nullptr);
    ~BackupSettingsPage() override;

    // Installs the page behind the settings tab's "Backup & Restore" tile.
    static void install();

    BackupPageState &state() { return *m_state; }
    QPushButton *createButton() const { return m_createButton; }
    QPushButton *pickButton() const { return m_pickButton; }
    // The preview view while a preview is loaded, else null.
    BackupPreviewView *previewView() const { return m_preview; }
    QWidget *startView() const { return m_startView; }
    // The status line and bar under the content while a create or restore runs.
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *progressBar() const { return m_progress; }
    // The spinner's text while a picked file is analysed.
    QLabel *loadingLabel() const { return m_loadingText; }
    bool isShowingSpinner() const;

    // The password question of the create and pick flows: the trimmed text (possibly empty),
    // nothing when cancelled. Named "backupPasswordDialog" with the field "passwordField".
    static QCoro::Task<std::optional<QString>> askPassword(QWidget *parent,
                                                           BackupPageState::PasswordUse use);

Q_SIGNALS:
    // A create, pick or restore flow ended, whatever its outcome.
    void flowFinished();

private:
    void refresh();
    void runFlow(QCoro::Task<void> flow);

    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<BackupService> m_service;
    std::unique_ptr<BackupPageState> m_state;
    quint64 m_previewSerial = 0;
    QStackedWidget *m_body = nullptr;
    QLabel *m_loadingText = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_startView = nullptr;
    QPointer<BackupPreviewView> m_preview;
    QWidget *m_progressArea = nullptr;
    QLabel *m_status = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_createButton = nullptr;
    QPushButton *m_pickButton = nullptr;
};

} // namespace vanti::ui
