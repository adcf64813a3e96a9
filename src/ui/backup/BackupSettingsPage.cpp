/*
 * Builds the widget tree of the backup page and keeps it in step with a state object that owns the
 * flows. The constructor hands that state a set of callbacks, through which a running flow asks
 * for a password, a file or a confirmation. Button clicks start coroutine flows through runFlow;
 * the state reports progress by its changed signal, and refresh then reads the fields again and
 * updates the widgets. The preview view is created and dropped in refresh alone, driven by a
 * serial number. The state must therefore exist before the connections are made and before the
 * first refresh.
 */
#include "ui/backup/BackupSettingsPage.h"

#include "core/backup/BackupPageState.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZipWriter.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/storage/StorageService.h"
#include "ui/backup/BackupPreviewView.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/EyeButton.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/SettingsColumn.h"
#include "ui/common/ShellTheme.h"
#include "ui/settings/SettingsHooks.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Plain text format makes Qt show the string literally, so a status message or file name holding
// "<" or "&" is not taken for markup. Word wrap lets long notes grow in height instead of widening
// the column.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Changes the text colour role alone, on a copy of the label's own palette, so the other colours
// stay as the label had them.
QLabel *greyText(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurfaceVariant);
    label->setPalette(palette);
    return label;
}

// The name becomes the object name, by which the button can be found from outside. The expanding
// horizontal policy makes the button fill the column, while the fixed vertical one keeps it from
// being stretched.
QPushButton *wideButton(const QString &text, const QString &icon, const QString &name,
                        QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("primary", true);
    button->setIcon(ShellTheme::icon(icon, ShellTheme::scheme().onPrimary, 20));
    button->setMinimumHeight(40);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

} // namespace

// The service is built on the storage and the state on the service, so they are created in that
// order and, as members, destroyed in reverse. The state is made in the body because its callbacks
// have to be assembled first.
BackupSettingsPage::BackupSettingsPage(QWidget *parent)
    : QWidget(parent), m_storage(std::make_unique<StorageService>()),
      m_service(std::make_unique<BackupService>(*m_storage))
{
    setObjectName(QStringLiteral("BackupSettingsPage"));
    setWindowTitle(T::pick("备份与恢复", "Backup & Restore"));

    BackupPageState::Dialogs dialogs;
    dialogs.password = [this](BackupPageState::PasswordUse use) { return askPassword(this, use); };
    // The result type allows for no answer, yet a value is returned in either case: true for
    // sharing, false for saving to the download directory.
    dialogs.shareOrSave = [this]() -> QCoro::Task<std::optional<bool>> {
        // Closing the question without a choice saves, as "Save to download directory" does.
        const bool share = co_await askChoice(
            this, QStringLiteral("backupCompletedBox"), T::pick("备份完成！", "Backup completed!"),
            T::pick("备份文件已创建完成，您希望分享备份文件还是直接保存到下载目录？",
                    "Backup file created completed, you want to share the backup file or save it "
                    "to the download directory?"),
            T::pick("保存到下载目录", "Save to download directory"), T::pick("分享", "Share"));
        co_return share;
    };
    dialogs.confirmRestore = [this] {
        return askConfirm(this, QStringLiteral("restoreConfirmBox"),
                          T::pick("恢复备份", "Restore Backup"),
                          T::pick("恢复备份会更新现有数据，建议先全量备份后再继续，确定要继续吗？",
                                  "Restoring backup will update existing data, it is recommended "
                                  "to make a full backup first, are you sure you want to "
                                  "continue?"));
    };
    // An empty path is turned into no value, so the state has one way to see that no file was
    // picked and never receives an empty name.
    dialogs.pickFile = [this]() -> QCoro::Task<std::optional<QString>> {
        FilePicker::Request request;
        request.title = T::pick("选择备份文件", "Select Backup File");
        request.nameFilters = QStringList{QStringLiteral("ZIP (*.zip)")};
        const QString file = co_await FilePicker::openFile(this, std::move(request));
        co_return file.isEmpty() ? std::nullopt : std::optional<QString>(file);
    };
    // Returns at once instead of handing back a task: the notice runs detached, so the restore
    // flow does not wait until the user closes it. The text about skipped items is added as a
    // paragraph of its own, and left out when there is none.
    dialogs.restartNotice = [this](const QString &skipped) {
        QString text = QStringLiteral("Backup restored successfully!\n\nPlease close and restart "
                                      "the application manually to apply all changes.");
        if (!skipped.isEmpty())
            text += QStringLiteral("\n\n") + skipped;
        runDetached(showNotice(this, QStringLiteral("restartNoticeBox"),
                               T::pick("恢复完成！", "Restore completed!"), text),
                    lcUi, QStringLiteral("The restart notice failed:"));
    };
    // The callbacks are moved into the state and capture this page, which in turn owns the state.
    m_state = std::make_unique<BackupPageState>(*m_service, std::move(dialogs));

    QVBoxLayout *outer = PageTitleBar::layOutPage(this, windowTitle());
    // The order of insertion matters: the loading page becomes index 0 and the scroll area index
    // 1, and both refresh and isShowingSpinner use these numbers directly.
    m_body = new QStackedWidget(this);
    outer->addWidget(m_body, 1);

    QWidget *loading = BusySpinner::loadingPage(m_body);
    m_loadingText = greyText(QString(), loading);
    m_loadingText->setObjectName(QStringLiteral("loadingText"));
    m_loadingText->setAlignment(Qt::AlignCenter);
    // The cast is unchecked, so the loading page has to keep a QVBoxLayout. Index 2 places the
    // text behind the first two items of that layout; a change to the loading page's items moves
    // it.
    static_cast<QVBoxLayout *>(loading->layout())->insertWidget(2, m_loadingText);
    m_body->addWidget(loading);

    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("backupScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 16, 0, 16);
    QWidget *columnWidget = nullptr;
    // Kept as a member because refresh later inserts the preview into this column. The last
    // argument returns the widget that serves as parent for the column's contents.
    m_column = addReadableColumn(contentLayout, content, 760, &columnWidget);
    m_column->setContentsMargins(16, 0, 16, 0);
    m_column->setSpacing(12);

    m_startView = new QWidget(columnWidget);
    m_startView->setObjectName(QStringLiteral("startView"));
    auto *start = new QVBoxLayout(m_startView);
    start->setContentsMargins(0, 0, 0, 0);
    start->setSpacing(10);
    addSettingsText(start, m_startView, T::pick("数据备份", "Data Backup"), SettingsText::Heading);
    start->addWidget(
        greyText(T::pick("备份将保存您的所有设置、聊天记录、故事和知识库数据。您可以使用备份文件在"
                         "其他设备上恢复您的数据。",
                         "Backup will save all your settings, chat records, stories, and "
                         "knowledge book data. You can use the backup file to restore your data "
                         "on other devices."),
                 m_startView));
    m_createButton = wideButton(T::pick("创建备份", "Create Backup"), QStringLiteral("upload"),
                                QStringLiteral("createBackupButton"), m_startView);
    start->addWidget(m_createButton);
    start->addSpacing(16);
    addSettingsText(start, m_startView, T::pick("恢复备份", "Restore Backup"),
                    SettingsText::Heading);
    start->addWidget(greyText(T::pick("从备份文件恢复您的数据。您可以选择要恢复的内容。",
                                      "Restore your data from a backup file. You can select "
                                      "what to restore."),
                              m_startView));
    m_pickButton = wideButton(T::pick("选择备份文件", "Select Backup File"),
                              QStringLiteral("import"), QStringLiteral("selectBackupButton"),
                              m_startView);
    start->addWidget(m_pickButton);
    m_column->addWidget(m_startView);

    // Added right after the start view. A preview is later inserted between the two, so the
    // progress bar stays below whichever of them is visible.
    m_progressArea = new QWidget(columnWidget);
    m_progressArea->setObjectName(QStringLiteral("progressArea"));
    auto *progress = new QVBoxLayout(m_progressArea);
    progress->setContentsMargins(0, 8, 0, 0);
    m_status = plainLabel(QString(), m_progressArea);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    progress->addWidget(m_status);
    m_progress = new QProgressBar(m_progressArea);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    // The state reports progress as a fraction, while the bar counts in whole steps. A thousand
    // steps make the bar move in tenths of a percent.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    progress->addWidget(m_progress);
    m_column->addWidget(m_progressArea);

    // Belongs to the column and not to the start view, so it stays in place when a preview
    // replaces the start view.
    QLabel *note = plainLabel(
        T::pick("注意：备份文件包含您的所有应用数据，包括API密钥和敏感信息。请妥善保管您的备份文"
                "件。",
                "Note: Backup file contains all your app data, including API keys and sensitive "
                "information. Please keep your backup file safe."),
        columnWidget);
    note->setObjectName(QStringLiteral("sensitiveNote"));
    note->setAlignment(Qt::AlignCenter);
    QPalette red = note->palette();
    red.setColor(QPalette::WindowText, ShellTheme::scheme().error);
    note->setPalette(red);
    m_column->addSpacing(8);
    m_column->addWidget(note);
    // Takes up spare height, so the contents stay at the top of a tall window.
    m_column->addStretch(1);
    scroll->setWidget(content);
    m_body->addWidget(scroll);

    // A QCoro task starts when its function is called, so the flow has already run up to its first
    // suspension when runFlow receives it.
    connect(m_createButton, &QPushButton::clicked, this,
            [this] { runFlow(m_state->onCreateBackupPressed()); });
    connect(m_pickButton, &QPushButton::clicked, this,
            [this] { runFlow(m_state->selectBackupFile()); });
    connect(m_state.get(), &BackupPageState::changed, this, &BackupSettingsPage::refresh);
    // Brings the widgets to their starting look, such as the hidden progress area, without waiting
    // for a first change of the state.
    refresh();
}

// Defined here because the header merely declares the storage and service classes, and unique_ptr
// needs the complete types to delete them.
BackupSettingsPage::~BackupSettingsPage() = default;

void BackupSettingsPage::install()
{
    // The factory makes a new page without a parent on each call, so the caller has to place it or
    // delete it.
    SettingsHooks::setPageFactory(QStringLiteral("BackupSettingsPage"),
                                  [] { return new BackupSettingsPage; });
}

bool BackupSettingsPage::isShowingSpinner() const
{
    return m_body->currentIndex() == 0;
}

void BackupSettingsPage::runFlow(QCoro::Task<void> flow)
{
    // This coroutine lambda captures nothing and takes what it needs as parameters, which are kept
    // in the coroutine frame. Captures would live in the local closure, which is gone once runFlow
    // returns, while the task may still be waiting.
    auto finish = [](QCoro::Task<void> task,
                     QPointer<BackupSettingsPage> page) -> QCoro::Task<void> {
        co_await std::move(task);
        // The page may have been closed during the wait, so the guarded pointer is tested before
        // the signal is sent.
        if (page)
            Q_EMIT page->flowFinished();
    };
    runDetached(finish(std::move(flow), QPointer<BackupSettingsPage>(this)), lcUi,
                QStringLiteral("A backup flow failed:"));
}

// Runs after construction and on each change of the state, so it may be called often and must give
// the same result when nothing changed. It takes its values from the state and keeps just the last
// seen preview serial.
void BackupSettingsPage::refresh()
{
    const BackupPageState &state = *m_state;
    m_body->setCurrentIndex(state.isLoadingPreview() ? 0 : 1);
    // The same message goes to the spinner's text here and to the status line below; the page
    // index and the progress area decide which of the two is seen.
    m_loadingText->setText(state.statusMessage());

    // An unchanged serial leaves the existing view alone, so a mere progress update does not
    // rebuild it and its lists stay open or closed as they were. This relies on the state changing
    // the number whenever a preview is loaded, replaced or cleared.
    if (state.previewSerial() != m_previewSerial) {
        m_previewSerial = state.previewSerial();
        if (m_preview) {
            // The old view may be the sender of the click that led here (its Cancel).
            m_preview->hide();
            // Deletion waits for the event loop. Hiding the view first takes it out of sight and
            // out of the layout's space until then, and clearing the pointer lets a new view take
            // its place now.
            m_preview->deleteLater();
            m_preview = nullptr;
        }
        if (state.backupPreview()) {
            m_preview = new BackupPreviewView(*m_state, m_startView->parentWidget());
            // The position is looked up rather than fixed. With the start view at index 0, the
            // preview goes to index 1 and the progress area moves from 1 to 2.
            m_column->insertWidget(m_column->indexOf(m_startView) + 1, m_preview);
            connect(m_preview, &BackupPreviewView::cancelRequested, this,
                    [this] { m_state->clearSelection(); });
            connect(m_preview, &BackupPreviewView::restoreRequested, this,
                    [this] { runFlow(m_state->restoreBackup()); });
        }
    }
    m_startView->setVisible(!state.backupPreview());
    // Both ways into a new flow are closed while a backup is being created, so a second one cannot
    // be started from here.
    m_createButton->setEnabled(!state.isCreatingBackup());
    m_pickButton->setEnabled(!state.isCreatingBackup());

    // Loading a preview does not count as working here, as it has the spinner page for itself.
    const bool working = state.isCreatingBackup() || state.isRestoring();
    m_progressArea->setVisible(working);
    m_status->setText(state.statusMessage());
    // Adding 0.5 before the cut to int rounds to the nearest step: 0.4567 gives 456.7, then 457.2,
    // and the bar shows 457.
    m_progress->setValue(int(state.progress() * 1000 + 0.5));
}

// Both uses share one dialog; the flag made from the use picks the label, the placeholder and
// whether the password is checked before accepting. The caller can tell an empty password from a
// cancelled question, since the latter returns no value.
QCoro::Task<std::optional<QString>>
BackupSettingsPage::askPassword(QWidget *parent, BackupPageState::PasswordUse use)
{
    const bool creating = use == BackupPageState::PasswordUse::Create;
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("backupPasswordDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("请输入备份密码", "Enter backup password"));
    dialog->setMinimumWidth(400);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    addSettingsText(layout, dialog, dialog->windowTitle(), SettingsText::Heading);
    // A new backup may go without a password; an encrypted one opens only with its own.
    auto *label = plainLabel(creating ? T::pick("备份密码（可选）", "Backup Password (Optional)")
                                      : T::pick("此备份的密码", "Password of this backup"),
                             dialog);
    label->setObjectName(QStringLiteral("passwordLabel"));
    layout->addWidget(label);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("passwordField"));
    if (creating)
        field->setPlaceholderText(
            T::pick("不填写密码也可继续进行备份", "Leave empty to proceed without password"));
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(field, 1);
    row->addWidget(addEyeButton(field));
    layout->addLayout(row);
    // A new backup's password that other ZIP tools would read differently is refused here,
    // where it is typed: the dialog stays open with the text as it was, and says why.
    auto *refusal = plainLabel(QString(), dialog);
    refusal->setObjectName(QStringLiteral("passwordError"));
    QPalette palette = refusal->palette();
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().error);
    refusal->setPalette(palette);
    refusal->hide();
    layout->addWidget(refusal);
    const DialogButtonRow buttons = addDialogButtonRow(dialog, layout, T::pick("继续", "Continue"),
                                                       QStringLiteral("continueButton"));
    // Tests the trimmed text because that is what gets returned; checking the raw text could judge
    // a different password.
    const auto accepted = [field] {
        return BackupZipWriter::isAcceptedPassword(field->text().trimmed());
    };
    // The check applies to new backups alone. For an existing archive the password is already
    // settled, so whatever was typed is passed on.
    const auto tryAccept = [dialog, field, refusal, creating, accepted] {
        if (creating && !accepted()) {
            refusal->setText(BackupService::refusedPasswordText());
            refusal->show();
            // Tall enough for every line of the reason.
            dialog->adjustSize();
            field->setFocus();
            return;
        }
        dialog->accept();
    };
    // The button and the Enter key in the field share one slot, so neither gets around the check.
    QObject::connect(buttons.primary, &QPushButton::clicked, dialog, tryAccept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, tryAccept);
    // Once mended, the refusal goes, and the dialog shrinks back around what is left (else
    // the rows spread over the height the reason took).
    QObject::connect(field, &QLineEdit::textChanged, refusal, [dialog, refusal, accepted] {
        // While the text is still refused the message stays, so it does not flicker with each key
        // typed.
        if (refusal->isHidden() || !accepted())
            return;
        refusal->hide();
        dialog->adjustSize();
    });
    // The text is taken when the dialog accepts: it deletes itself on closing.
    auto text = std::make_shared<QString>();
    // The string is shared by this slot and the coroutine, so it can be read after the dialog and
    // its field are gone. Typing " abc " stores "abc".
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [field, text] { *text = field->text().trimmed(); });
    field->setFocus();
    const int result = co_await openAndWait(dialog);
    // Covers each way of leaving the dialog other than accepting it; the shared string was not
    // filled then and is not used.
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *text;
}

} // namespace vanti::ui
