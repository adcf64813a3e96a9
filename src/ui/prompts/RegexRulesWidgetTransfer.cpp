// The regex rules editor's import and export: the rules file of the selected group written to
// the temporary folder, revealed and shared; rules read from a chosen file or the clipboard,
// sorted against the list, and merged after the duplicate and import questions.
#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/VantiError.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/FilePicker.h"
#include "ui/prompts/RegexImportSourceDialog.h"
#include "ui/prompts/RegexQuestionDialog.h"
#include "ui/prompts/RegexRulesWidget.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QMimeData>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {

// Coroutine bodies hold no QStringLiteral (GCC 12 mishandles their static storage): their
// texts, requests and dialogs are made here.

struct RegexExportWrite
{
    // Filled in when the write succeeds; the caller reads it only after finding the error empty.
    QString path;
    // Empty means no exception was raised, so this field alone decides between success and
    // failure.
    QString error;
};

// Runs on a pool thread, so it works only on the state and folder it is given and touches no
// widget. An exception is turned into text here, so the waiting coroutine gets an ordinary result
// to test and needs no try block around its wait.
RegexExportWrite writeRegexExport(const RegexRuleListState &state, const QString &folder)
{
    RegexExportWrite written;
    try {
        written.path = state.writeExportFile(folder);
    } catch (const std::exception &e) {
        written.error = describeError(e);
    }
    return written;
}

QString regexExportFailedText(const QString &reason)
{
    return T::pick("导出失败: ", "Export failed: ") + reason;
}

// The label comes from the same snapshot that was written to disk, so the shared text names the
// group that was exported even if the selection has changed since.
ShareOptions regexShareOptions(const QString &label)
{
    ShareOptions options;
    options.text = T::pick("正则规则导出 - ", "Regex Rules Export - ") + label;
    return options;
}

FilePicker::Request regexImportRequest()
{
    FilePicker::Request request;
    request.title = T::pick("导入正则规则", "Import Regex Rules");
    request.nameFilters = {QStringLiteral("JSON (*.json)")};
    return request;
}

// Accepted means overwrite. Any other answer does not cancel the import; finishImport goes on with
// overwrite off.
QDialog *regexDuplicateDialog(qsizetype count, QWidget *parent)
{
    RegexQuestionDialog::Texts texts;
    texts.title = T::pick("发现重复规则", "Duplicate Rules Found");
    texts.lines = {
        RegexRuleListState::duplicateCountText(count),
        T::pick(
            "重复规则是指ID相同或者查找和替换内容完全相同的规则。",
            "Duplicate rules are those with the same ID or identical find and replace content."),
        T::pick("是否要覆盖这些重复的规则？", "Do you want to overwrite these duplicate rules?")};
    texts.confirmLabel = T::pick("覆盖", "Overwrite");
    return RegexQuestionDialog::create(texts, "duplicateRulesDialog", parent);
}

QDialog *regexImportConfirmDialog(qsizetype count, QWidget *parent)
{
    return RegexQuestionDialog::create({T::pick("导入", "Import"),
                                        {RegexRuleListState::importQuestionText(count)},
                                        T::pick("导入", "Import")},
                                       "confirmImportDialog", parent);
}

} // namespace

// ---- Export ----

QCoro::Task<void> RegexRulesWidget::_exportCurrentGroup()
{
    // The panel may be destroyed during any wait below. After each one this pointer is tested
    // before the panel is used again, and a hidden panel counts as gone.
    QPointer<RegexRulesWidget> self(this);
    if (!onScreen())
        co_return;
    // With no rule shown for the selected group there is nothing to write, so the export ends
    // here, before a file is made.
    if (m_state.shownIndexes().isEmpty()) {
        ToastUtils::showError(T::pick("暂无正则规则，点击\"添加规则\"创建",
                                      "No regex rules yet, click Add Rule to create"));
        co_return;
    }
    // Label, folder and rules are all fixed before the first wait. The worker gets its own copies,
    // so edits or a group change during the write cannot reach it or make file and label disagree.
    const RegexRuleListState snapshot = m_state;
    const QString label = snapshot.exportLabel();
    const QString folder = AppPaths::temporaryDir();
    // Written whole to a temporary name and renamed, off the window's thread.
    QFuture<RegexExportWrite> writing =
        QtConcurrent::run([snapshot, folder] { return writeRegexExport(snapshot, folder); });
    const RegexExportWrite written = co_await writing;
    if (!self || !self->onScreen())
        co_return;
    if (!written.error.isEmpty()) {
        ToastUtils::showError(regexExportFailedText(written.error));
        co_return;
    }
    QCoro::Task<void> revealing = SystemOpenUtils::revealFile(written.path);
    co_await revealing;
    if (!self || !self->onScreen())
        co_return;
    // Stays empty if making the share file or sharing throws. That keeps a raised error apart from
    // a share that returned with some status.
    std::optional<ShareResult> shared;
    QString failure;
    try {
        QList<ShareFile> files{ShareFile::fromFile(written.path)};
        QCoro::Task<ShareResult> sharing =
            ShareUtils::shareFiles(std::move(files), regexShareOptions(label));
        shared = co_await sharing;
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!self || !self->onScreen())
        co_return;
    // There are three endings: an exception shows the failure with its reason, the success status
    // shows the success toast, and a share that returned with another status ends without a
    // message. The exported file is left in place in all three.
    if (!shared)
        ToastUtils::showError(regexExportFailedText(failure));
    else if (shared->status == ShareResultStatus::success)
        ToastUtils::showInfo(T::pick("导出成功", "Export Success"));
}

// ---- Import ----

void RegexRulesWidget::_showImportDialog()
{
    openImportSource(T::pick("导入正则规则", "Import Regex Rules"), true, "importRulesDialog");
}

void RegexRulesWidget::_importRegexRules()
{
    openImportSource(T::pick("导入方式", "Import Method"), false, "importMethodDialog");
}

// Both entry points come here and differ only in title, Cancel button and object name. The call
// returns while the dialog is still open; the import itself begins in the accepted handler.
void RegexRulesWidget::openImportSource(const QString &title, bool withCancel,
                                        const char *objectName)
{
    if (!onScreen())
        return;
    auto *dialog = new RegexImportSourceDialog(title, withCancel, this);
    dialog->setObjectName(QLatin1String(objectName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog is closed by the choice; the source starts after.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // Qt carries out delete-on-close through a later event, so the dialog can still be asked
        // for its choice here. A QCoro task starts when called and runs on after its handle is
        // dropped, so the returned tasks need not be kept.
        if (dialog->chosen() == RegexImportSourceDialog::Source::File)
            _importFromFile();
        else if (dialog->chosen() == RegexImportSourceDialog::Source::Clipboard)
            _importFromClipboard();
    });
    dialog->open();
}

QCoro::Task<void> RegexRulesWidget::_importFromFile()
{
    QPointer<RegexRulesWidget> self(this);
    if (!onScreen())
        co_return;
    QCoro::Task<QString> picking = FilePicker::openFile(this, regexImportRequest());
    const QString path = co_await picking;
    // An empty path means no file was picked, which ends the import without a message.
    if (path.isEmpty() || !self || !self->onScreen())
        co_return;
    // Reading and parsing happen off the window's thread with a copy of the path. Problems with
    // the content come back inside the reading, and finishImport shows them.
    QFuture<RegexImportReading> reading =
        QtConcurrent::run([path] { return RegexRuleListState::parseImportFile(path); });
    RegexImportReading parsed = co_await reading;
    if (!self || !self->onScreen())
        co_return;
    QCoro::Task<void> finishing = self->finishImport(std::move(parsed));
    co_await finishing;
}

QCoro::Task<void> RegexRulesWidget::_importFromClipboard()
{
    if (!onScreen())
        co_return;
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    // Missing data and data without text, such as a copied image, get the same message.
    if (!mime || !mime->hasText()) {
        ToastUtils::showError(T::pick("剪贴板为空", "Clipboard is empty"));
        co_return;
    }
    // The text is taken out of the clipboard before any wait, because the clipboard's data object
    // may be replaced as soon as another program copies something. Nothing of the panel is used
    // after this wait, so no guarded pointer is needed here.
    QCoro::Task<void> processing = _processImportData(mime->text());
    co_await processing;
}

// The text is taken by value so that it lives in the coroutine's frame, then is moved into the
// worker's function. A reference could dangle once the caller has gone on.
QCoro::Task<void> RegexRulesWidget::_processImportData(QString text)
{
    QPointer<RegexRulesWidget> self(this);
    if (!onScreen())
        co_return;
    QFuture<RegexImportReading> reading = QtConcurrent::run(
        [text = std::move(text)] { return RegexRuleListState::parseImport(text); });
    RegexImportReading parsed = co_await reading;
    if (!self || !self->onScreen())
        co_return;
    QCoro::Task<void> finishing = self->finishImport(std::move(parsed));
    co_await finishing;
}

// The common end of file and clipboard imports: sort the rules against the list, ask about
// duplicates if there are some, ask for the final confirmation, then commit. Nothing is changed
// before that last step, so leaving at an earlier point keeps the list as it was.
QCoro::Task<void> RegexRulesWidget::finishImport(RegexImportReading parsed)
{
    QPointer<RegexRulesWidget> self(this);
    // Sorted here, against the list as it is now.
    const RegexImportReading reading =
        RegexRuleListState::sortImport(std::move(parsed), m_state.rules());
    if (reading.outcome != RegexImportReading::Outcome::Ready) {
        ToastUtils::showError(reading.message);
        co_return;
    }
    bool overwrite = false;
    if (!reading.duplicates.isEmpty()) {
        QCoro::Task<int> asking =
            openAndWait(regexDuplicateDialog(reading.duplicates.size(), this));
        const int answer = co_await asking;
        if (!self || !self->onScreen())
            co_return;
        overwrite = answer == QDialog::Accepted;
    }
    const qsizetype count = reading.importCount(overwrite);
    // Nothing is left to import with this answer, so the confirmation is skipped and no toast
    // appears.
    if (count == 0)
        co_return;
    QCoro::Task<int> confirming = openAndWait(regexImportConfirmDialog(count, this));
    const int answer = co_await confirming;
    if (!self || !self->onScreen() || answer != QDialog::Accepted)
        co_return;
    // The merged list goes through commit like other edits, so the host's callbacks and the
    // question about an unreadable stored list apply here too. The toast is passed as the last
    // step, after auto-save. It holds its own copy of the count because commit may stop to ask and
    // call it after this coroutine has ended.
    self->commit(RegexRuleListState::mergeImport(self->m_state.rules(), reading, overwrite), {},
                 [count] { ToastUtils::showInfo(RegexRuleListState::importedText(count)); });
}

} // namespace vanti::ui
