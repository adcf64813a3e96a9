// The import and export of the injected prompt library page.
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/prompts/InjectedPromptLibrary.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/prompts/InjectedPromptsPage.h"
#include "ui/prompts/PromptImportDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace vanti::ui {

using Transfer = InjectedPromptTransfer;

// Shows one toast for the kind it is given. None shows nothing, so importPrompts can pass on the
// kind of a finished import without testing it first.
void InjectedPromptsPage::showTransferMessage(Transfer::MessageKind kind, const QString &message)
{
    switch (kind) {
    case Transfer::MessageKind::Info:
        ToastUtils::showInfo(message);
        break;
    case Transfer::MessageKind::Warning:
        ToastUtils::showWarning(message);
        break;
    case Transfer::MessageKind::Error:
        ToastUtils::showError(message);
        break;
    case Transfer::MessageKind::None:
        break;
    }
}

QCoro::Task<void> InjectedPromptsPage::exportPrompts()
{
    // The task sits in a local, so it lives in this coroutine's frame until the await is over.
    auto exporting = exportList(m_library->prompts());
    co_await exporting;
}

QCoro::Task<void> InjectedPromptsPage::exportSelectedPrompts()
{
    auto exporting = exportList(m_library->selectedPrompts());
    co_await exporting;
}

// Writes the file on a worker, reveals it, then offers it for sharing, one step after the other
// because the later two need the finished file. The list is taken by value, so changes in the
// library during the awaits do not reach the export. Nothing here uses a member of the page, which
// is why there is no check that the page still exists, unlike in importPrompts.
QCoro::Task<void> InjectedPromptsPage::exportList(QList<Record> prompts)
{
    try {
        auto writing = worker::run([prompts] { return Transfer::writeExportFile(prompts); });
        const QString path = co_await writing;
        auto revealing = SystemOpenUtils::revealFile(path);
        co_await revealing;
        ShareOptions options;
        options.text = T::pick("注入提示词配置", "Injected Prompt Config");
        QList<ShareFile> files{ShareFile::fromFile(path)};
        auto sharing = ShareUtils::shareFiles(std::move(files), std::move(options));
        const ShareResult shared = co_await sharing;
        // Any other share status ends without a toast; the file has been written by then in any
        // case.
        if (shared.status == ShareResultStatus::success)
            ToastUtils::showInfo(T::pick("导出成功", "Export Success"));
    } catch (const std::exception &e) {
        // One handler covers writing, revealing and sharing, so a failure to reveal or share is
        // also reported as a failed export.
        qCWarning(lcUi) << "Injected prompts could not be exported:" << describeError(e);
        ToastUtils::showError(T::pick("导出失败: ", "Export failed: ") + describeError(e));
    }
}

// Answers true only when the extract button was clicked. Cancelling, or the box being destroyed
// while it waits, gives false.
QCoro::Task<bool> InjectedPromptsPage::askPresetExtraction()
{
    auto *box = new QMessageBox(QMessageBox::Question,
                                T::pick("检测到非Vanti格式预设", "Detected non-Vanti format preset"),
                                T::pick("是否按SillyTarven预设格式，从中提取注入提示词？"
                                        "(因功能不完全一致，导入后可能需要手工调整才可用)",
                                        "Whether to extract injected prompts from the preset format "
                                        "of SillyTarven? (Due to incomplete functionality "
                                        "compatibility, manual adjustment may be required after "
                                        "import)"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("presetQuestion"));
    box->addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *extract = box->addButton(T::pick("提取", "Extract"), QMessageBox::AcceptRole);
    extract->setObjectName(QStringLiteral("extractButton"));
    // The box is a child of the page and can be destroyed with it during the wait; the pointer
    // then turns null.
    QPointer<QMessageBox> guard(box);
    auto asking = openAndWait(box);
    co_await asking;
    // Compares the clicked button, not a result code, because both buttons are custom ones. This
    // has to be read before the box is scheduled for deletion.
    const bool yes = guard && guard->clickedButton() == extract;
    if (guard)
        guard->deleteLater();
    co_return yes;
}

// Picks a file, reads it on a worker, converts it if it is a preset, asks for mode and group, then
// stores the prompts and redraws. The page may be destroyed during any await, so self is tested
// after each one before a member is used.
QCoro::Task<void> InjectedPromptsPage::importPrompts()
{
    QPointer<InjectedPromptsPage> self(this);
    try {
        FilePicker::Request request;
        request.title = T::pick("导入提示词", "Import Prompts");
        request.nameFilters = {T::pick("JSON 文件 (*.json)", "JSON files (*.json)")};
        auto picking = FilePicker::openFile(this, request);
        const QString path = co_await picking;
        // No chosen file ends the import without a message.
        if (!self || path.isEmpty())
            co_return;

        auto readingFile = worker::run([path] { return Transfer::readFile(path); });
        Transfer::Reading reading = co_await readingFile;
        if (!self)
            co_return;
        if (!reading.ok()) {
            showTransferMessage(reading.kind, reading.message);
            co_return;
        }
        // These are the prompts of a file in the library's own format; for a preset they are
        // replaced below by the extracted ones.
        QList<Record> prompts = std::move(reading.prompts);
        if (reading.isPreset) {
            auto asking = askPresetExtraction();
            const bool extract = co_await asking;
            // Declining the extraction ends the import quietly, with nothing stored.
            if (!self || !extract)
                co_return;
            Transfer::Reading converted = Transfer::extractPreset(reading.presetItems);
            if (!converted.ok()) {
                showTransferMessage(converted.kind, converted.message);
                co_return;
            }
            prompts = std::move(converted.prompts);
        }

        // Built only after a possible extraction, so the count it gets is that of the prompts
        // about to be imported.
        auto *dialog = new PromptImportDialog(prompts.size(), this);
        QPointer<PromptImportDialog> guard(dialog);
        auto choosing = openAndWait(dialog);
        const int code = co_await choosing;
        if (!self || !guard)
            co_return;
        // Mode and group are copied out while the dialog exists. It is released before the result
        // code is tested, so a cancelled dialog is released too.
        const Transfer::Mode mode = guard->mode();
        const QString group = guard->group();
        guard->deleteLater();
        if (code != QDialog::Accepted)
            co_return;

        auto importing = Transfer::importPrompts(*m_storage, std::move(prompts), mode, group);
        const Transfer::Outcome outcome = co_await importing;
        if (!self)
            co_return;
        showTransferMessage(outcome.kind, outcome.message);
        // Only an outcome that carries a store makes the page load the library again. The load
        // must come before refresh, which draws what the library holds.
        if (outcome.store) {
            m_library->load();
            refresh();
        }
    } catch (const std::exception &e) {
        // Only static helpers are called here, so this also works when the page has gone.
        qCWarning(lcUi) << "Injected prompts could not be imported:" << describeError(e);
        ToastUtils::showError(Transfer::importFailedText(describeError(e)));
    }
}

} // namespace vanti::ui
