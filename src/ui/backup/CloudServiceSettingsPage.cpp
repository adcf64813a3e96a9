/*
 * Shows and edits the cloud account, the chat sync switch and a small encryption tool on three
 * tabs, above a state object that does the real work. A click starts a coroutine through
 * runAction; actions that depend on the account fields first copy them into the state with
 * takeFields, then await the state, and afterwards show its answer as toasts. Because the page can
 * be closed during any wait, each action tests a guarded pointer before it touches a member again.
 * After loading, login, save and reset, showAccountState brings the widgets back in line with the
 * state. A password the state wants shown gets a dialog of its own, with a QR code and ways to
 * copy or share it.
 */
#include "ui/backup/CloudServiceSettingsPage.h"

#include "core/apiconfig/QrCodeImage.h"
#include "core/backup/CloudSettingsRules.h"
#include "core/backup/E2eeKeySetup.h"
#include "core/backup/SecureStore.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/EyeButton.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/QRScanPage.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/SettingsHooks.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

using Notice = CloudSettingsState::Notice;

// Picks the toast by the notice's tone. There is no default branch, so a tone added later shows
// nothing until it gets a case here.
void toast(const Notice &notice)
{
    switch (notice.tone) {
    case Notice::Info:
        ToastUtils::showInfo(notice.text);
        break;
    case Notice::Warning:
        ToastUtils::showWarning(notice.text);
        break;
    case Notice::Error:
        ToastUtils::showError(notice.text);
        break;
    }
}

// Starts from the label's own font and changes the weight alone, so family and size follow the
// application's font.
QLabel *cloudHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Returns a row that has no parent yet: the caller appends its buttons and must add the row to a
// layout, which then takes ownership. The stretch of 1 gives the field the width the buttons leave
// over.
QHBoxLayout *fieldRow(QLineEdit *field)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(field, 1);
    return row;
}

// The tooltip is the button's sole text, as it shows nothing but an icon. Callers set the object
// name and connect the click themselves.
QToolButton *iconButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(ShellTheme::icon(icon, ShellTheme::scheme().onSurfaceVariant, 20));
    button->setToolTip(tip);
    return button;
}

// Hands the password file to the share facility and removes it once the share ended,
// whatever its outcome: the file holds the password in clear.
QCoro::Task<void> sharePasswordFile(QString password)
{
    // The password is a parameter by value, so the coroutine frame holds its own copy for as long
    // as the share lasts, even if the dialog that supplied it has closed.
    const QString path = co_await E2eeKeySetup::writePasswordFile(password);
    // C++ does not allow co_await inside a catch block, and the removal below has to be awaited.
    // The exception is therefore stored here, and the cleanup runs after the handler.
    std::exception_ptr failure;
    try {
        ShareOptions options;
        options.subject = T::pick("Vanti备份文件", "Vanti Backup File");
        options.text = T::pick("这是您的 Vanti 端到端加密密码，请妥善保存。",
                               "This is your Vanti end-to-end encryption password. Please keep it safe.");
        const QList<ShareFile> files{ShareFile::fromFile(path)};
        co_await ShareUtils::shareFiles(files, options);
    } catch (...) {
        failure = std::current_exception();
    }
    // The deletion is handed to a worker and awaited before any failure is passed on, so the
    // caller hears of the outcome after the removal has been tried.
    auto removal = worker::run([path] { QFile::remove(path); });
    co_await removal;
    // The stored failure goes on to the caller, which decides whether the user is told: the
    // download button logs it, the share button shows it.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// Builds the complete page at once but keeps it behind the spinner; load then fills the fields and
// switches to the content.
CloudServiceSettingsPage::CloudServiceSettingsPage(QWidget *parent)
    : QWidget(parent), m_state(std::make_unique<CloudSettingsState>(SecureStore::instance()))
{
    setObjectName(QStringLiteral("CloudServiceSettingsPage"));
    setWindowTitle(T::pick("云服务", "Cloud Service"));
    PageTitleBar *bar = nullptr;
    // The layout helper also returns the title bar through its last argument, which is needed to
    // add the Save action beside the title.
    QVBoxLayout *outer = PageTitleBar::layOutPage(this, windowTitle(), &bar);
    m_titleSave = bar->addTextAction(T::pick("保存", "Save"));
    m_titleSave->setObjectName(QStringLiteral("titleSaveButton"));
    connect(m_titleSave, &QPushButton::clicked, this, [this] { runAction(save()); });

    m_body = new QStackedWidget(this);
    outer->addWidget(m_body, 1);
    // The spinner is added first and so becomes index 0; the content added further down becomes
    // index 1, the number load switches to.
    m_body->addWidget(BusySpinner::loadingPage(m_body));

    auto *content = new QWidget(m_body);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = addReadableColumn(contentLayout, content, 720);
    m_tabs = new QTabBar(content);
    m_tabs->setObjectName(QStringLiteral("cloudTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(true);
    m_tabs->addTab(T::pick("账号设置", "Account Settings"));
    m_tabs->addTab(T::pick("服务设置", "Service Settings"));
    m_tabs->addTab(T::pick("加解密测试", "E2EE Test"));
    column->addWidget(m_tabs);
    auto *pages = new QStackedWidget(content);
    // The pages are added in the order of the tabs, since the tab index is used directly as the
    // page index: 0 account, 1 service, 2 tools. The build methods also fill the member pointers
    // that load and showAccountState write to, so they have to run before load starts.
    pages->addWidget(buildAccountTab());
    pages->addWidget(buildServiceTab());
    pages->addWidget(buildToolsTab());
    column->addWidget(pages, 1);
    // The title's Save concerns the account fields, so it is shown on tab 0 and hidden on the
    // other two.
    connect(m_tabs, &QTabBar::currentChanged, this, [this, pages](int index) {
        pages->setCurrentIndex(index);
        m_titleSave->setVisible(index == 0);
    });
    m_body->addWidget(content);
    // Set before load starts. A QCoro task runs at once up to its first suspension, so if load
    // finished without waiting, choosing index 0 after it would bring the spinner back for good.
    m_body->setCurrentIndex(0);
    runDetached(load(), lcUi, QStringLiteral("Opening the cloud settings failed:"));
}

CloudServiceSettingsPage::~CloudServiceSettingsPage() = default;

// Makes the page reachable in two ways, through the settings hook and through a navigator route.
// Each opens a new page, and the route ignores its arguments.
void CloudServiceSettingsPage::install()
{
    SettingsHooks::setPageFactory(QStringLiteral("CloudServiceSettingsPage"),
                                  [] { return new CloudServiceSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/cloud"),
                                [](const QVariantMap &) { return new CloudServiceSettingsPage; });
}

// Stacks the warning, the address, the key, the part that depends on the account and the Save
// button in one scrollable column. The widgets kept as members are filled by load, read by
// takeFields and switched by showAccountState.
QWidget *CloudServiceSettingsPage::buildAccountTab()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("accountTab"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *tab = new QWidget(scroll);
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    m_unavailable = new QLabel(T::pick("安全存储不可用，无法保存云服务设置",
                                       "Secure storage is unavailable; cloud settings cannot be saved"),
                               tab);
    m_unavailable->setObjectName(QStringLiteral("storeUnavailable"));
    m_unavailable->setWordWrap(true);
    QPalette warningPalette = m_unavailable->palette();
    warningPalette.setColor(QPalette::WindowText, ShellTheme::scheme().error);
    m_unavailable->setPalette(warningPalette);
    // Stays hidden until showAccountState has asked the state whether the store can be used, so no
    // warning flashes up during loading.
    m_unavailable->setVisible(false);
    layout->addWidget(m_unavailable);
    layout->addWidget(cloudHeading(T::pick("云服务器 API 基础 URL", "Cloud API Base URL"), tab));
    m_baseUrl = new QLineEdit(tab);
    m_baseUrl->setObjectName(QStringLiteral("baseUrlField"));
    m_baseUrl->setPlaceholderText(T::pick("云服务地址", "Cloud service address"));
    layout->addWidget(m_baseUrl);
    layout->addSpacing(8);

    layout->addWidget(cloudHeading(QStringLiteral("CloudKey"), tab));
    m_cloudKey = new QLineEdit(tab);
    m_cloudKey->setObjectName(QStringLiteral("cloudKeyField"));
    m_cloudKey->setPlaceholderText(T::pick("请输入 CloudKey", "Enter CloudKey"));
    QHBoxLayout *keyRow = fieldRow(m_cloudKey);
    keyRow->addWidget(addEyeButton(m_cloudKey));
    QToolButton *scanButton = iconButton(QStringLiteral("scan"), T::pick("扫码导入", "Scan QR Import"), tab);
    scanButton->setObjectName(QStringLiteral("scanButton"));
    // Connected directly and not through runAction, because scan is no coroutine: it opens a
    // dialog and gets the result by signal.
    connect(scanButton, &QToolButton::clicked, this, &CloudServiceSettingsPage::scan);
    keyRow->addWidget(scanButton);
    layout->addLayout(keyRow);
    layout->addSpacing(8);

    // Holds one page per account state, in the order of the numbers accountState returns: 0 the
    // login button, 1 the password entry, 2 the reset button. Changing the order here requires
    // changing that method too.
    m_accountStates = new QStackedWidget(tab);
    auto *notLoggedIn = new QWidget(m_accountStates);
    auto *notLoggedInLayout = new QVBoxLayout(notLoggedIn);
    notLoggedInLayout->setContentsMargins(0, 0, 0, 0);
    m_loginButton = new QPushButton(T::pick("登录云服务器", "Login Cloud Server"), notLoggedIn);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    connect(m_loginButton, &QPushButton::clicked, this, [this] { runAction(login()); });
    notLoggedInLayout->addWidget(m_loginButton);
    m_accountStates->addWidget(notLoggedIn);

    // Page 1, for an account that is logged in but has no stored parameters yet: here a first
    // password can be typed or generated.
    auto *entry = new QWidget(m_accountStates);
    auto *entryLayout = new QVBoxLayout(entry);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->addWidget(
        cloudHeading(T::pick("端到端加密密码", "End-to-End Encryption Password"), entry));
    m_password = new QLineEdit(entry);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(T::pick("输入密码以设置", "Enter a password to set"));
    QHBoxLayout *passwordRow = fieldRow(m_password);
    passwordRow->addWidget(addEyeButton(m_password));
    QToolButton *generate = iconButton(QStringLiteral("refresh"), T::pick("生成", "Generate"), entry);
    generate->setObjectName(QStringLiteral("generateButton"));
    // Just fills the field. The generated password reaches the state when an action copies the
    // fields, so it can still be changed or replaced before saving.
    connect(generate, &QToolButton::clicked, this,
            [this] { m_password->setText(cloudsettings::generatePassword()); });
    passwordRow->addWidget(generate);
    entryLayout->addLayout(passwordRow);
    m_accountStates->addWidget(entry);

    // Page 2, for an account whose parameters are stored. It has no password field, in keeping
    // with the note that the old password cannot be viewed.
    auto *resetState = new QWidget(m_accountStates);
    auto *resetLayout = new QVBoxLayout(resetState);
    resetLayout->setContentsMargins(0, 0, 0, 0);
    resetLayout->addWidget(
        cloudHeading(T::pick("端到端加密密码", "End-to-End Encryption Password"), resetState));
    auto *note = new QLabel(T::pick("原密码不可查看，仅可重置。",
                                    "Original password is not viewable; only reset is allowed."),
                            resetState);
    note->setWordWrap(true);
    resetLayout->addWidget(note);
    m_resetButton = new QPushButton(T::pick("重置密码", "Reset Password"), resetState);
    m_resetButton->setObjectName(QStringLiteral("resetButton"));
    connect(m_resetButton, &QPushButton::clicked, this, [this] { runAction(reset()); });
    resetLayout->addWidget(m_resetButton, 0, Qt::AlignLeft);
    m_accountStates->addWidget(resetState);
    layout->addWidget(m_accountStates);
    layout->addSpacing(16);

    m_saveButton = new QPushButton(T::pick("保存", "Save"), tab);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setProperty("primary", true);
    // Runs the same action as the Save in the title bar; save disables both buttons, so the two
    // cannot start it side by side.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { runAction(save()); });
    layout->addWidget(m_saveButton);
    layout->addStretch(1);
    scroll->setWidget(tab);
    return scroll;
}

QWidget *CloudServiceSettingsPage::buildServiceTab()
{
    auto *tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("serviceTab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(T::pick("聊天记录同步", "Chat history sync"), tab), 1);
    m_sync = new ToggleSwitch(tab);
    m_sync->setObjectName(QStringLiteral("syncSwitch"));
    m_sync->setAccessibleName(T::pick("聊天记录同步", "Chat history sync"));
    // The click has already flipped the switch, so it is put back first and the wanted value is
    // passed on as an argument. With sync stored as off, a click gives on = true, the switch
    // returns to off, and switchSync shows on once the state reports it. This relies on setChecked
    // not emitting clicked, or putting the value back would start another change.
    connect(m_sync, &ToggleSwitch::clicked, this, [this](bool on) {
        // The switch shows the stored value until the change is accepted.
        m_sync->setChecked(m_state->syncEnabled());
        runAction(switchSync(on));
    });
    row->addWidget(m_sync);
    layout->addLayout(row);
    layout->addStretch(1);
    return tab;
}

// Builds two pages of the same shape, one for encrypting and one for decrypting, below a second
// row of tabs.
QWidget *CloudServiceSettingsPage::buildToolsTab()
{
    auto *tab = new QWidget(this);
    tab->setObjectName(QStringLiteral("toolsTab"));
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(
        cloudHeading(T::pick("端到端加密/解密工具", "E2EE Encryption/Decryption Tool"), tab));
    auto *subTabs = new QTabBar(tab);
    subTabs->setObjectName(QStringLiteral("toolTabs"));
    subTabs->setDocumentMode(true);
    subTabs->addTab(T::pick("加密", "Encrypt"));
    subTabs->addTab(T::pick("解密", "Decrypt"));
    layout->addWidget(subTabs);
    auto *stack = new QStackedWidget(tab);
    // The tab index selects the page directly, so the pages have to be added in the order of the
    // tabs.
    connect(subTabs, &QTabBar::currentChanged, stack, &QStackedWidget::setCurrentIndex);

    // Builds one page and stores its input, nonce and result widgets in the members for that
    // direction, where encrypt and decrypt find them. The flag decides names, texts, whether the
    // nonce can be edited and which action the button runs.
    const auto buildTool = [this, stack](bool encrypting) {
        auto *page = new QWidget(stack);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 8, 0, 0);
        auto *input = new TextareaWithFullScreen(page);
        input->setObjectName(encrypting ? QStringLiteral("encryptInput") : QStringLiteral("decryptInput"));
        input->setLabel(T::pick("输入内容", "Input Content"));
        input->setHint(T::pick("在此粘贴内容...", "Paste content here..."));
        input->setMaxLines(5);
        column->addWidget(input);
        // Created before its caption, but the position follows the order of the addWidget calls:
        // the caption is added inside the branches and the field after them, so the caption stands
        // above it.
        auto *nonce = new QLineEdit(page);
        if (encrypting) {
            // A nonce typed in could be used twice under the real key: the tool always draws
            // a fresh one and shows it here.
            column->addWidget(new QLabel(QStringLiteral("Nonce (Base64)"), page));
            nonce->setObjectName(QStringLiteral("encryptNonce"));
            nonce->setReadOnly(true);
            nonce->setPlaceholderText(T::pick("每次加密自动生成12字节随机nonce",
                                              "A fresh 12-byte random nonce is drawn for every encryption"));
        } else {
            column->addWidget(new QLabel(QStringLiteral("Nonce (Base64)"), page));
            nonce->setObjectName(QStringLiteral("decryptNonce"));
            nonce->setPlaceholderText(T::pick("输入nonce (Base64)", "Enter nonce (Base64)"));
        }
        column->addWidget(nonce);
        auto *run = new QPushButton(encrypting ? T::pick("加密", "Encrypt") : T::pick("解密", "Decrypt"), page);
        run->setObjectName(encrypting ? QStringLiteral("encryptButton") : QStringLiteral("decryptButton"));
        run->setProperty("primary", true);
        column->addWidget(run, 0, Qt::AlignLeft);
        auto *resultRow = new QHBoxLayout;
        resultRow->addWidget(new QLabel(T::pick("结果", "Result"), page), 1);
        QToolButton *copy = iconButton(QStringLiteral("copy"), T::pick("复制结果", "Copy Result"), page);
        copy->setObjectName(QStringLiteral("copyResultButton"));
        resultRow->addWidget(copy);
        column->addLayout(resultRow);
        auto *result = new TextareaWithFullScreen(page);
        result->setObjectName(encrypting ? QStringLiteral("encryptResult") : QStringLiteral("decryptResult"));
        result->setReadOnly(true);
        result->setMaxLines(5);
        column->addWidget(result);
        column->addStretch(1);
        connect(copy, &QToolButton::clicked, this, [result] {
            // With no result there is nothing to copy, and the clipboard keeps what it held.
            if (result->text().isEmpty())
                return;
            QGuiApplication::clipboard()->setText(result->text());
            ToastUtils::showInfo(T::pick("复制结果", "Copy Result"));
        });
        if (encrypting) {
            m_encryptInput = input;
            m_encryptNonce = nonce;
            m_encryptResult = result;
            connect(run, &QPushButton::clicked, this, [this] { runAction(encrypt()); });
        } else {
            m_decryptInput = input;
            m_decryptNonce = nonce;
            m_decryptResult = result;
            connect(run, &QPushButton::clicked, this, [this] { runAction(decrypt()); });
        }
        stack->addWidget(page);
    };
    // Encrypting comes first because its tab has index 0; swapping these calls would show each
    // page under the other's tab.
    buildTool(true);
    buildTool(false);
    layout->addWidget(stack, 1);
    return tab;
}

// Gives the index of the account page to show. The user id is tested first, so stored parameters
// without a login still lead to 0, the login button. With an id, the result is 1 without stored
// parameters and 2 with them.
int CloudServiceSettingsPage::accountState() const
{
    if (!m_state->userId())
        return 0;
    return m_state->paramsStored() ? 2 : 1;
}

// Sets each widget that depends on the account or the store from the state, without remembering
// anything itself. It also ends the disabling done by save, as both Save buttons are enabled again
// if the store can be used.
void CloudServiceSettingsPage::showAccountState()
{
    m_accountStates->setCurrentIndex(accountState());
    const bool usable = !m_state->storeUnavailable();
    m_unavailable->setVisible(!usable);
    m_saveButton->setEnabled(usable);
    m_titleSave->setEnabled(usable);
    m_sync->setEnabled(usable);
    m_sync->setChecked(m_state->syncEnabled());
}

// Copies the account fields into the state as typed, without trimming. Login, save, reset and
// switchSync call it before their first wait, so they work with the text as it was at the click,
// and later typing does not reach the running action. The tool actions pass their input as
// arguments instead.
void CloudServiceSettingsPage::takeFields()
{
    m_state->baseUrl = m_baseUrl->text();
    m_state->cloudKey = m_cloudKey->text();
    m_state->password = m_password->text();
}

// Runs an action detached, logs a standard exception that escapes it, and then reports the end by
// signal, after a failure as well as after success.
void CloudServiceSettingsPage::runAction(QCoro::Task<void> action)
{
    QPointer<CloudServiceSettingsPage> self(this);
    // Captures nothing and takes the task and the page as parameters, because the closure is a
    // local that is gone when this method returns, while the coroutine frame keeps its parameters
    // until the task ends.
    auto wrapped = [](QCoro::Task<void> task, QPointer<CloudServiceSettingsPage> page) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            qCWarning(lcUi).noquote() << "CloudServiceSettingsPage:" << describeError(e);
        }
        // The action may have outlived the page, so the signal is sent only while the page exists.
        if (page)
            Q_EMIT page->actionFinished();
    };
    runDetached(wrapped(std::move(action), self), lcUi, QStringLiteral("Cloud settings action failed:"));
}

// Fills the page before showing it: fields first, then the account part, then the switch away from
// the spinner, so no half-filled content is seen. The toasts come last, over the finished page.
// The password field is left untouched.
QCoro::Task<void> CloudServiceSettingsPage::load()
{
    QPointer<CloudServiceSettingsPage> self(this);
    const QList<Notice> notices = co_await m_state->load();
    // After a wait the page may be gone. The guarded pointer lives in the coroutine frame and can
    // still be read then, whereas any member access would be invalid; the other actions follow the
    // same pattern.
    if (!self)
        co_return;
    m_baseUrl->setText(m_state->baseUrl);
    m_cloudKey->setText(m_state->cloudKey);
    showAccountState();
    m_body->setCurrentIndex(1);
    for (const Notice &notice : notices)
        toast(notice);
    Q_EMIT loaded();
}

QCoro::Task<void> CloudServiceSettingsPage::login()
{
    QPointer<CloudServiceSettingsPage> self(this);
    takeFields();
    const Notice notice = co_await m_state->login();
    if (!self)
        co_return;
    // The state may now have a user id, which moves the account part from the login button to page
    // 1 or 2.
    showAccountState();
    toast(notice);
}

QCoro::Task<void> CloudServiceSettingsPage::save()
{
    QPointer<CloudServiceSettingsPage> self(this);
    takeFields();
    // Both buttons are blocked during the wait, so a second click cannot start another save while
    // this one runs. The call to showAccountState further down enables them again.
    m_saveButton->setEnabled(false);
    m_titleSave->setEnabled(false);
    const CloudSettingsState::SaveOutcome outcome = co_await m_state->save();
    if (!self)
        co_return;
    // The field is set from the state, because saving may have changed the password held there;
    // the next takeFields would otherwise copy the old text back.
    m_password->setText(m_state->password);
    showAccountState();
    for (const Notice &notice : outcome.notices)
        toast(notice);
    // The state fills this value when a password has to be shown to the user. The dialog opens
    // without blocking, so this action ends while it is still on screen.
    if (outcome.shownPassword)
        showPasswordDialog(*outcome.shownPassword);
}

// Goes through up to two questions. The first guards the reset of the keys; the second, asked when
// the state offers it, guards the deletion of the cloud data. Refusing the second leaves the
// finished reset as it is.
QCoro::Task<void> CloudServiceSettingsPage::reset()
{
    QPointer<CloudServiceSettingsPage> self(this);
    takeFields();
    const bool confirmed = co_await askConfirm(
        this, QStringLiteral("confirmReset"), T::pick("确认重置", "Confirm Reset"),
        T::pick("重置后仅对新的同步内容生效，并会清空云端已有数据。",
                "After reset, only new sync content is affected, and existing cloud data will be cleared."),
        QString(), true);
    // Covers two cases at once: the page was closed while the question was open, or the user
    // declined. Nothing has been changed at this point except the fields copied into the state.
    if (!self || !confirmed)
        co_return;
    // A returned notice means failure; no value means the reset went through. On failure the
    // method ends here, so the cloud data is not offered for deletion.
    if (const auto failed = co_await m_state->resetKeys()) {
        if (self)
            toast(*failed);
        co_return;
    }
    if (!self)
        co_return;
    // Shown before the next question, so the page behind it already matches the state after the
    // reset.
    showAccountState();
    if (!m_state->offersCloudClear())
        co_return;
    const bool clear = co_await askConfirm(
        this, QStringLiteral("confirmClearCloud"), T::pick("清空云端数据？", "Clear Cloud Data?"),
        T::pick("是否同时删除云端所有数据？此操作无法撤销。",
                "Do you also want to delete all data from the cloud? This action cannot be undone."),
        T::pick("是", "Yes"), true);
    if (!self || !clear)
        co_return;
    const Notice notice = co_await m_state->clearCloudData();
    if (self)
        toast(notice);
}

// Receives the wanted value from the click while the switch still shows the stored one. Unsaved
// account fields are passed along first.
QCoro::Task<void> CloudServiceSettingsPage::switchSync(bool on)
{
    QPointer<CloudServiceSettingsPage> self(this);
    takeFields();
    const Notice notice = co_await m_state->setSyncEnabled(on);
    if (!self)
        co_return;
    // Reads the value back instead of using the argument: if the state did not take the change,
    // the switch stays where it was and the notice tells why.
    m_sync->setChecked(m_state->syncEnabled());
    toast(notice);
}

// Passes the input to the state and shows the notice whatever the outcome.
QCoro::Task<void> CloudServiceSettingsPage::encrypt()
{
    QPointer<CloudServiceSettingsPage> self(this);
    const auto outcome = co_await m_state->encrypt(m_encryptInput->text());
    if (!self)
        co_return;
    // Result and nonce are replaced together, because a text can be decrypted only with the nonce
    // it was encrypted with. Without a result, both fields keep their earlier pair. A nonce of 12
    // bytes appears as 16 Base64 characters, four for every three bytes.
    if (outcome.result) {
        m_encryptResult->setText(*outcome.result);
        m_encryptNonce->setText(outcome.nonce);
    }
    toast(outcome.notice);
}

// The counterpart of encrypt: the nonce comes from the user's field here and is passed on as
// typed. Without a result the earlier text stays and the notice alone is new.
QCoro::Task<void> CloudServiceSettingsPage::decrypt()
{
    QPointer<CloudServiceSettingsPage> self(this);
    const auto outcome = co_await m_state->decrypt(m_decryptInput->text(), m_decryptNonce->text());
    if (!self)
        co_return;
    if (outcome.result)
        m_decryptResult->setText(*outcome.result);
    toast(outcome.notice);
}

// Opens the scanner without blocking and takes over its text when it finishes. The key goes into
// the field and is not stored until an action uses it.
void CloudServiceSettingsPage::scan()
{
    auto *page = new QRScanPage(this);
    page->setObjectName(QStringLiteral("qrScanPage"));
    page->setAttribute(Qt::WA_DeleteOnClose);
    // Finishing covers both a successful scan and a cancelled one; without text the field is left
    // alone. The dialog's deletion on closing is deferred to the event loop, so its text can still
    // be read here.
    connect(page, &QDialog::finished, this, [this, page] {
        const std::optional<QString> text = page->scannedText();
        if (!text)
            return;
        m_cloudKey->setText(cloudsettings::cloudKeyFromScan(*text));
        ToastUtils::showInfo(T::pick("导入成功", "Import Success"));
    });
    page->open();
}

// Shows the password masked, with buttons to reveal, copy, save and share it. The slots that need
// the password hold their own copies, since the dialog stays open long after this method has
// returned.
void CloudServiceSettingsPage::showPasswordDialog(const QString &password)
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("e2eePasswordDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("端到端加密密码", "End-to-End Encryption Password"));
    const auto &scheme = ShellTheme::scheme();
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(cloudHeading(dialog->windowTitle(), dialog));
    auto *warning = new QLabel(T::pick("该密码不会再次显示，请妥善保存。",
                                       "This password will not be shown again. Please save it."),
                               dialog);
    warning->setWordWrap(true);
    layout->addWidget(warning);

    auto *boxRow = new QHBoxLayout;
    // The mask has a fixed length of eight characters, so it does not give away how long the
    // password is.
    auto *box = new QLabel(QStringLiteral("********"), dialog);
    box->setObjectName(QStringLiteral("passwordBox"));
    // A password may contain characters such as "<" or "&"; as plain text they are shown as they
    // are and not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    box->setFont(mono);
    box->setMargin(10);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    // Fixed colours, white on dark grey, keep the box readable under any colour scheme.
    palette.setColor(QPalette::Window, QColor(0x26, 0x26, 0x26));
    palette.setColor(QPalette::WindowText, Qt::white);
    box->setPalette(palette);
    boxRow->addWidget(box, 1);
    auto *eye = iconButton(QStringLiteral("eye_off"), T::pick("显示", "Show"), dialog);
    eye->setObjectName(QStringLiteral("eyeButton"));
    // The label's text itself serves as the record of what is shown: if it equals the mask, the
    // password is revealed, otherwise it is masked again. The colour scheme is captured by
    // reference, so the object behind it has to outlive the dialog.
    connect(eye, &QToolButton::clicked, dialog, [box, eye, password, &scheme] {
        const bool hidden = box->text() == QLatin1String("********");
        box->setText(hidden ? password : QStringLiteral("********"));
        eye->setIcon(ShellTheme::icon(hidden ? QStringLiteral("eye") : QStringLiteral("eye_off"),
                                      scheme.onSurfaceVariant, 20));
    });
    boxRow->addWidget(eye);
    layout->addLayout(boxRow);

    // The QR code is an extra. If rendering throws, the failure is logged and the dialog appears
    // without the picture, with the text and the buttons still working.
    try {
        const QImage qr = QrCodeImage::render(password.toUtf8(), 256);
        auto *picture = new QLabel(dialog);
        picture->setObjectName(QStringLiteral("passwordQr"));
        picture->setPixmap(QPixmap::fromImage(qr).scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        layout->addWidget(picture, 0, Qt::AlignHCenter);
    } catch (const std::exception &e) {
        qCInfo(lcUi).noquote() << "CloudServiceSettingsPage: no QR code for the password:" << describeError(e);
    }

    auto *buttons = new QHBoxLayout;
    // Appends to the row in the order of the calls. The stretch added before the last call pushes
    // the Close button to the right edge, apart from the other three.
    const auto addButton = [dialog, buttons](const QString &name, const QString &text) {
        auto *button = new QPushButton(text, dialog);
        button->setObjectName(name);
        buttons->addWidget(button);
        return button;
    };
    QPushButton *copy = addButton(QStringLiteral("copyButton"), T::pick("复制", "Copy"));
    QPushButton *download = addButton(QStringLiteral("downloadButton"), T::pick("下载为 TXT", "Download as TXT"));
    QPushButton *share = addButton(QStringLiteral("shareButton"), T::pick("分享", "Share"));
    buttons->addStretch(1);
    QPushButton *close = addButton(QStringLiteral("closeButton"), T::pick("关闭", "Close"));
    close->setProperty("primary", true);
    layout->addLayout(buttons);
    connect(copy, &QPushButton::clicked, dialog, [password] {
        QGuiApplication::clipboard()->setText(password);
        ToastUtils::showInfo(T::pick("成功", "Success"));
    });
    // The slots below hold this guarded pointer rather than the page itself, because a share may
    // still be running when both dialog and page are gone.
    QPointer<CloudServiceSettingsPage> self(this);
    // Uses the same helper as the share button, so the text file goes through the share facility
    // here too; the two differ in how they treat a failure.
    connect(download, &QPushButton::clicked, dialog, [self, password] {
        // A download that fails has nothing to tell: the password is still on screen.
        auto quiet = [](QString pw, QPointer<CloudServiceSettingsPage> page) -> QCoro::Task<void> {
            try {
                co_await sharePasswordFile(pw);
            } catch (const std::exception &e) {
                qCInfo(lcUi).noquote() << "CloudServiceSettingsPage: password download failed:" << describeError(e);
            }
            if (page)
                Q_EMIT page->actionFinished();
        };
        runDetached(quiet(password, self), lcUi, QStringLiteral("Password download failed:"));
    });
    connect(share, &QPushButton::clicked, dialog, [self, password] {
        // Captures nothing, like the wrapper in runAction: password and page are parameters, kept
        // in the coroutine frame after the slot has returned.
        auto loud = [](QString pw, QPointer<CloudServiceSettingsPage> page) -> QCoro::Task<void> {
            try {
                co_await sharePasswordFile(pw);
            } catch (const std::exception &e) {
                // Unlike the download, a failed share is shown to the user. The toast needs no
                // page, so it is shown without testing the pointer.
                ToastUtils::showError(describeError(e));
            }
            if (page)
                Q_EMIT page->actionFinished();
        };
        runDetached(loud(password, self), lcUi, QStringLiteral("Password share failed:"));
    });
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setWindowModality(Qt::WindowModal);
    // Returns at once and leaves the dialog open; being window modal, it blocks its parent window
    // until it is closed.
    dialog->open();
}

} // namespace vanti::ui
