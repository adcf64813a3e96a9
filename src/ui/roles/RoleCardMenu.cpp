/*
 * Exports the edited role as a card file and fills the editor from an imported card. An export
 * builds the card from the editor's current state, has CardExport make the file, then reveals it
 * and shows a toast. An import runs the other way: a picked file or the clipboard lands in the
 * dialog's text field, and importText applies that text to the editor's state and refreshes the
 * form. Work that waits runs as coroutines, so the editor or dialog may be gone when they resume
 * and is checked through a QPointer. registerEntries puts the four actions into the editor's menu.
 */
#include "ui/roles/RoleCardMenu.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/roles/CardExport.h"
#include "core/roles/CardLinkImport.h"
#include "core/roles/CardPaste.h"
#include "core/roles/CharacterCard.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"
#include "ui/common/FilePicker.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/CollapsibleSection.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Reads the live state, so fields changed since the last save are in the card. The editor must
// still exist, so the exports call this before they first wait.
Record editorCard(RoleConfigDialog &editor)
{
    return CharacterCard::buildV2(editor.state().buildConfig());
}

QString editorRoleName(RoleConfigDialog &editor)
{
    return editor.state().text(QStringLiteral("name"));
}

// A stored picture reference as a file path (empty when none).
QString picturePath(const QString &reference)
{
    return reference.isEmpty() ? QString() : PathUtils::getAbsolutePath(reference);
}

} // namespace

namespace RoleCardMenu {

// Writes a card file into the documents folder, reveals it while the editor is open and
// reports the outcome.
QCoro::Task<void> exportToDocuments(QPointer<RoleConfigDialog> editor, QCoro::Task<QString> writing,
                                    QString successPrefix, QString failurePrefix)
{
    // The failure text is kept outside the try block so that it can be reported after it, even
    // when the editor has closed meanwhile.
    QString failure;
    try {
        // The caller made this task from values already read, so closing the editor does not stop
        // the writing. It only skips the reveal and the success message below.
        const QString path = co_await std::move(writing);
        if (editor) {
            auto revealing = SystemOpenUtils::revealFile(path);
            co_await revealing;
            ToastUtils::showInfo(successPrefix + QFileInfo(path).fileName());
        }
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty())
        ToastUtils::showError(failurePrefix + failure);
}

// Not a coroutine itself: the card and the name are read from the editor before this returns, and
// exportToDocuments gets only those results and a guarded pointer. The editor must be alive at the
// call.
QCoro::Task<void> exportAsJson(RoleConfigDialog *editor)
{
    return exportToDocuments(editor, CardExport::exportJson(editorCard(*editor), editorRoleName(*editor)),
                             T::pick("角色卡已导出到: ", "Role card exported to: "),
                             T::pick("导出角色卡失败: ", "Export role card failed: "));
}

// Works like exportAsJson, with the card going into the role's background picture. Without a
// background the picture path passed on is empty.
QCoro::Task<void> exportAsPng(RoleConfigDialog *editor)
{
    return exportToDocuments(editor,
                             CardExport::exportPng(picturePath(editor->state().background),
                                                   editorCard(*editor), editorRoleName(*editor)),
                             T::pick("PNG 角色卡片导出成功: ", "PNG role card exported successfully: "),
                             T::pick("导出 PNG 角色卡片失败: ", "Failed to export PNG role card: "));
}

// Exports in two stages: the card is first embedded in the avatar picture in memory, then the user
// picks where to write it. An embedding error is therefore reported before a place is asked for.
QCoro::Task<void> exportAvatarAsPng(RoleConfigDialog *editor)
{
    if (!editor->state().hasAvatar()) {
        ToastUtils::showWarning(T::pick("请先选择头像图片", "Please select avatar image first"));
        co_return;
    }
    // The raw editor pointer is used only up to the first wait. Name, picture path and card are
    // all read before it, and later steps use this guard instead.
    QPointer<RoleConfigDialog> guard(editor);
    QString failure;
    try {
        const QString name = CardExport::avatarFileName(editorRoleName(*editor), Clock::nowMs());
        auto embedding = CardExport::pngCardBytesAsync(picturePath(editor->state().avatar),
                                                       editorCard(*editor),
                                                       CardExport::Picture::Avatar);
        const QByteArray bytes = co_await embedding;
        FilePicker::Request request;
        request.mode = FilePicker::Mode::SaveFile;
        request.title = T::pick("保存头像角色卡片", "Save Avatar Role Card");
        request.nameFilters = {QStringLiteral("PNG (*.png)")};
        request.suggestedName = name;
        auto asking = FilePicker::saveFile(guard, request);
        const QString path = co_await asking;
        // An empty path ends the export with no file and no message.
        if (!path.isEmpty()) {
            auto writing = CardExport::writeFile(path, bytes);
            co_await writing;
            auto revealing = SystemOpenUtils::revealFile(path);
            co_await revealing;
            ToastUtils::showInfo(T::pick("头像角色卡片导出成功: ",
                                         "Avatar role card exported successfully: ") + name);
        }
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (!failure.isEmpty())
        ToastUtils::showError(T::pick("导出头像角色卡片失败: ", "Failed to export avatar role card: ") +
                              failure);
}

// Has to run before an editor is built, since the editor decides then whether to show its menu
// button. Labels are functions, so the language is picked when the menu opens. The flag after the
// label is false for the import, which every editor offers, and true for the exports, which need
// an editor opened on a role config.
void registerEntries()
{
    RoleConfigDialog::registerMenuEntry(
        {QStringLiteral("import"), QStringLiteral("import"),
         [] { return T::pick("导入角色设定", "Import role settings"); }, false,
         [](RoleConfigDialog &editor) {
             // The dialog is the editor's child and deletes itself on closing. open() returns at
             // once, so the result is handled inside the dialog and not here.
             auto *dialog = new RoleCardImportDialog(&editor);
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             dialog->open();
         }});
    RoleConfigDialog::registerMenuEntry(
        {QStringLiteral("export_json"), QStringLiteral("export"),
         [] { return T::pick("导出角色为JSON", "Export Role as JSON"); }, true,
         [](RoleConfigDialog &editor) {
             runDetached(exportAsJson(&editor), lcRoles, QStringLiteral("Export failed:"));
         }});
    RoleConfigDialog::registerMenuEntry(
        {QStringLiteral("export_png"), QStringLiteral("image"),
         [] { return T::pick("导出角色为PNG", "Export Role as PNG"); }, true,
         [](RoleConfigDialog &editor) {
             runDetached(exportAsPng(&editor), lcRoles, QStringLiteral("Export failed:"));
         }});
    RoleConfigDialog::registerMenuEntry(
        {QStringLiteral("export_avatar_png"), QStringLiteral("download"),
         [] { return T::pick("导出头像", "Export Avatar"); }, true,
         [](RoleConfigDialog &editor) {
             runDetached(exportAvatarAsPng(&editor), lcRoles, QStringLiteral("Export failed:"));
         }});
}

} // namespace RoleCardMenu

// Builds the dialog around one text field. The file button and the paste button only fill that
// field; nothing reaches the editor until Import is pressed.
RoleCardImportDialog::RoleCardImportDialog(RoleConfigDialog *editor)
    : QDialog(editor), m_editor(editor)
{
    setObjectName(QStringLiteral("roleCardImportDialog"));
    setWindowTitle(T::pick("导入角色卡", "Import role card"));
    // Takes 80% of the window's width but at least 360: a width of 1000 gives 800, while 400 would
    // give 320 and is raised to 360.
    if (QWidget *window = editor->window())
        resize(std::max(360, window->width() * 8 / 10), 420);
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(T::pick("导入角色卡", "Import role card"), this);
    QFont bold = title->font();
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    auto *select = new QPushButton(ShellTheme::icon(QStringLiteral("upload")),
                                   T::pick("选择文件", "Select File"), this);
    select->setObjectName(QStringLiteral("selectFileButton"));
    connect(select, &QPushButton::clicked, this, [this] {
        runDetached(selectFile(), lcRoles, QStringLiteral("Reading the card failed:"));
    });
    column->addWidget(select);
    column->addWidget(new QLabel(T::pick("或粘贴角色卡JSON数据:", "Or paste role card JSON data:"), this));
    auto *fieldRow = new QHBoxLayout;
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("cardText"));
    m_text->setPlaceholderText(T::pick("粘贴JSON数据...", "Paste JSON data..."));
    // A card is data, not prose: lines break anywhere. Laid out at word boundaries, one long
    // token (an inline picture, a minified field) takes seconds per 100 KB to lay out.
    m_text->setWordWrapMode(QTextOption::WrapAnywhere);
    // Room for about ten lines plus 12 pixels for the frame: a line spacing of 16 gives 172.
    m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * 10 + 12);
    fieldRow->addWidget(m_text, 1);
    auto *tools = new QVBoxLayout;
    auto *paste = new QToolButton(this);
    paste->setObjectName(QStringLiteral("pasteButton"));
    paste->setIcon(ShellTheme::icon(QStringLiteral("copy")));
    paste->setToolTip(T::pick("粘贴", "Paste"));
    connect(paste, &QToolButton::clicked, this, [this] {
        // A clipboard without text, such as one holding a picture, gives an empty string and
        // leaves the field as it is.
        const QString text = QApplication::clipboard()->text();
        if (!text.isEmpty())
            m_text->setPlainText(text);
    });
    auto *clear = new QToolButton(this);
    clear->setObjectName(QStringLiteral("clearButton"));
    clear->setIcon(ShellTheme::icon(QStringLiteral("clear")));
    clear->setToolTip(T::pick("清空", "Clear"));
    connect(clear, &QToolButton::clicked, m_text, &QPlainTextEdit::clear);
    tools->addWidget(paste);
    tools->addWidget(clear);
    tools->addStretch(1);
    fieldRow->addLayout(tools);
    column->addLayout(fieldRow, 1);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *import = buttons->addButton(T::pick("导入", "Import"), QDialogButtonBox::AcceptRole);
    import->setObjectName(QStringLiteral("importButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected to the button's click and not to the box's accepted signal, because importText
    // closes the dialog itself, and only when the card was taken.
    connect(import, &QPushButton::clicked, this, &RoleCardImportDialog::importText);
    column->addWidget(buttons);
}

// Applies the text to the state first and updates the form from it afterwards. On an error the
// dialog stays open with the text in place, so the user can correct it.
void RoleCardImportDialog::importText()
{
    if (const auto error = CardPaste::apply(m_editor->state(), m_text->toPlainText())) {
        ToastUtils::showError(*error);
        return;
    }
    m_editor->refreshFromState();
    // The section is opened so that imported values for the fields inside it can be seen.
    if (m_editor->advancedSection())
        m_editor->advancedSection()->setOpen(true);
    // Closed first: the message shows on the editor, not on this dialog as it goes.
    accept();
    ToastUtils::showInfo(T::pick("角色卡导入成功", "Role card import success"));
}

// Ends by filling the text field, so a picked file still has to be confirmed with Import. The
// dialog can be closed during either wait, so self is checked after each one before a member is
// touched.
QCoro::Task<void> RoleCardImportDialog::selectFile()
{
    QPointer<RoleCardImportDialog> self(this);
    FilePicker::Request request;
    request.title = T::pick("选择文件", "Select File");
    request.nameFilters = {QStringLiteral("JSON (*.json)")};
    auto picking = FilePicker::openFile(this, request);
    const QString path = co_await picking;
    if (!self || path.isEmpty())
        co_return;
    // Read on a worker, and no larger than a card downloaded by its link may be.
    auto reading = UserFile::read(path, CardLinkImport::kMaxBodyBytes);
    const UserFile::Reading file = co_await reading;
    if (!self)
        co_return;
    if (file.failure == UserFile::Reading::Failure::Unreadable) {
        ToastUtils::showError(T::pick("读取文件失败: ", "Read file failed: ") + file.reason);
        co_return;
    }
    // The other failures bring a complete message of their own, so it is shown without the prefix
    // used above.
    if (!file.ok()) {
        ToastUtils::showError(file.error);
        co_return;
    }
    // Bytes that are not valid UTF-8 become replacement characters here and do not stop the
    // reading.
    m_text->setPlainText(QString::fromUtf8(file.bytes));
}

} // namespace vanti::ui
