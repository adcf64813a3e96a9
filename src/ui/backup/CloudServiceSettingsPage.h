#pragma once

#include "core/backup/CloudSettingsState.h"

#include <QCoroTask>
#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vanti::ui {

class TextareaWithFullScreen;
class ToggleSwitch;

// "Cloud Service": the service's address and CloudKey, the login that fetches the user id, the
// E2EE password (set once, shown once, then only reset), the chat history sync switch and two
// tools that encrypt and decrypt a text with the stored key. The work lies in
// CloudSettingsState; this page shows its fields and messages.
class CloudServiceSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit CloudServiceSettingsPage(QWidget *parent = nullptr);
    ~CloudServiceSettingsPage() override;

    // Installs the page behind the settings tab's "Cloud Service" tile and the route
    // "/creator/cloud".
    static void install();

    CloudSettingsState &state() { return *m_state; }
    bool isLoading() const { return m_state->loading(); }
    QTabBar *tabBar() const { return m_tabs; }
    QLineEdit *baseUrlField() const { return m_baseUrl; }
    QLineEdit *cloudKeyField() const { return m_cloudKey; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *loginButton() const { return m_loginButton; }
    QPushButton *resetButton() const { return m_resetButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *titleSaveButton() const { return m_titleSave; }
    ToggleSwitch *syncSwitch() const { return m_sync; }
    // 0: not logged in, 1: password entry, 2: reset.
    int accountState() const;

Q_SIGNALS:
    void loaded();
    // A login, save, reset, switch change or tool run ended, whatever its outcome.
    void actionFinished();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> login();
    QCoro::Task<void> save();
    QCoro::Task<void> reset();
    QCoro::Task<void> switchSync(bool on);
    QCoro::Task<void> encrypt();
    QCoro::Task<void> decrypt();
    void runAction(QCoro::Task<void> action);
    void scan();
    void showAccountState();
    void takeFields();
    QWidget *buildAccountTab();
    QWidget *buildServiceTab();
    QWidget *buildToolsTab();
    // The one-time display of a new password: masked until the eye is pressed, its QR code,
    // Copy, "Download as TXT" and Share (the file those two write is owner-only and removed
    // as soon as the share ends).
    void showPasswordDialog(const QString &password);

    std::unique_ptr<CloudSettingsState> m_state;
    QStackedWidget *m_body = nullptr;
    QTabBar *m_tabs = nullptr;
    QPushButton *m_titleSave = nullptr;
    QLabel *m_unavailable = nullptr;
    QLineEdit *m_baseUrl = nullptr;
    QLineEdit *m_cloudKey = nullptr;
    QLineEdit *m_password = nullptr;
    QStackedWidget *m_accountStates = nullptr;
    QPushButton *m_loginButton = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    ToggleSwitch *m_sync = nullptr;
    TextareaWithFullScreen *m_encryptInput = nullptr;
    QLineEdit *m_encryptNonce = nullptr;
    TextareaWithFullScreen *m_encryptResult = nullptr;
    TextareaWithFullScreen *m_decryptInput = nullptr;
    QLineEdit *m_decryptNonce = nullptr;
    TextareaWithFullScreen *m_decryptResult = nullptr;
};

} // namespace vanti::ui
