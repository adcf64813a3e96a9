// The API config editor's actions: pickers, model fetch, connection test, import, export, QR
// code and duplicate.
#include "ui/apiconfig/ApiConfigDialog.h"

#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/ApiConfigTransfer.h"
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/apiconfig/QrCodeImage.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/UserFile.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/apiconfig/ApiTestReportDialog.h"
#include "ui/apiconfig/DuplicateConfigDialog.h"
#include "ui/apiconfig/ModelPickerDialog.h"
#include "ui/apiconfig/ProviderPickerDialog.h"
#include "ui/common/BusyButton.h"
#include "ui/common/FilePicker.h"
#include "ui/common/QRScanPage.h"
#include "ui/common/ShellTheme.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Keys imported in one go; a file larger than this is no config.
constexpr qint64 kMaxImportBytes = 4 * 1024 * 1024;

// Read from the application palette at each call, so a notice shown after a palette change takes
// the new highlight colour.
QColor primaryColour()
{
    return QGuiApplication::palette().color(QPalette::Highlight);
}

// Coroutine bodies hold no QStringLiteral (GCC 12 mishandles their static storage): the texts
// and maps they need are made here.
Record fieldsRecord(const ApiConfigEditorState &state, std::initializer_list<const char *> keys)
{
    Record out = Record::object();
    for (const char *key : keys)
        out[key] = toStd(state.text(QLatin1String(key)).trimmed());
    return out;
}

// Returns the field as typed, without the trimming that fieldsRecord applies.
QString baseUrlOf(const ApiConfigEditorState &state)
{
    return state.text(QStringLiteral("apiBaseUrl"));
}

QString baseNameOf(const ApiConfigEditorState &state)
{
    return state.text(QStringLiteral("name"));
}

// Shows the report without blocking the caller. The report belongs to the editor and deletes
// itself on close. A requested base URL correction goes through setFieldText, so the editor
// handles it like typed input; owner is also the connection's context, so the lambda cannot run
// once the editor is gone.
void openTestReport(ApiConfigDialog *owner, const ApiTestReport &report)
{
    auto *dialog = new ApiTestReportDialog(report, owner);
    dialog->setObjectName(QStringLiteral("apiTestReport"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &ApiTestReportDialog::baseUrlFixRequested, owner,
                     [owner](const QString &url) { owner->setFieldText(QStringLiteral("apiBaseUrl"), url); });
    dialog->open();
}

QString importFailedText(const QString &reason)
{
    return T::pick("导入失败", "Import Failed") + QStringLiteral(": ") + reason;
}

QString exportSucceededText(const QString &path)
{
    return T::pick("导出成功", "Export Success") + QStringLiteral(": ") + path;
}

QString exportFailedText(const QString &reason)
{
    return T::pick("导出失败", "Export Failed") + QStringLiteral(": ") + reason;
}

QString qrSavedText(const QString &path)
{
    return T::pick("二维码已生成并保存到相册", "QR code generated and saved to gallery") +
           QStringLiteral(": ") + path;
}

QString qrFailedText(const QString &reason)
{
    return T::pick("二维码生成失败", "QR code generation failed") + QStringLiteral(": ") + reason;
}

// Only the stem, with no extension: 1700000000123 gives "api_config_qr_1700000000123". Two calls
// within the same millisecond give the same name.
QString qrFileName(qint64 ms)
{
    return QStringLiteral("api_config_qr_") + QString::number(ms);
}

// The count is joined in before T::pick chooses the language, so both variants are complete
// sentences. A count of 0 is worded as a success as well.
QString modelsRetrievedText(qsizetype count)
{
    const QString n = QString::number(count);
    return T::pick(QStringLiteral("成功获取 ") + n + QStringLiteral(" 个模型，亦可手动输入模型名称"),
                   QStringLiteral("Successfully retrieved ") + n
                       + QStringLiteral(" models, you can also manually enter model name"));
}

} // namespace

// ---- provider picker, model list, key link ----

void ApiConfigDialog::_showProviderList(bool showAll)
{
    auto *picker = new ProviderPickerDialog(showAll, this);
    picker->setObjectName(QStringLiteral("providerPicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &QDialog::accepted, this, [this, picker] {
        if (const std::optional<Record> preset = picker->selected())
            applyPreset(*preset);
    });
    picker->open();
}

// Remembers the preset and overwrites the form with the values it carries. The preset also serves
// _launchKeyUrl and is the model picker's fallback list, so it is kept even where it fills no
// field.
void ApiConfigDialog::applyPreset(const Record &preset)
{
    // The keys a preset may overwrite. "name" and "apiKey" are not among them, so what the user
    // entered there stays.
    static const char *const copied[] = {"apiSpec",       "apiBaseUrl",       "chatModel",   "embeddingModel",
                                         "embeddingApiUrl", "speechModel",    "speechModelParams", "speechApiUrl",
                                         "imageModel",    "imageModelParams", "imageApiUrl", "asrModel",
                                         "asrModelParams", "asrApiUrl",       "visionModel", "visionApiUrl",
                                         "visionApiKey",  "visionApiSpec"};
    m_selectedPreset = preset;
    // Only the id is logged: a preset can carry a visionApiKey, which must not reach the log.
    qCDebug(lcUi).noquote() << "provider preset chosen:" << json::getString(preset, "id");
    for (const char *key : copied) {
        // A key the preset lacks leaves the field as it is; a key it has replaces the field's
        // value.
        if (preset.contains(key))
            m_state.setText(QLatin1String(key), json::getString(preset, key));
    }
    // The loop changes only m_state, so the widgets have to be brought in line before refresh
    // runs.
    syncFieldsFromState();
    refresh();
}

void ApiConfigDialog::_showModelPicker()
{
    const QStringList models = modelSource();
    // With neither fetched models nor names from a preset there is nothing to choose from, so no
    // dialog opens.
    if (models.isEmpty())
        return;
    auto *picker = new ModelPickerDialog(models, this);
    picker->setObjectName(QStringLiteral("modelPickerDialog"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &QDialog::accepted, this, [this, picker] {
        if (const std::optional<QString> model = picker->selected())
            setFieldText(QStringLiteral("chatModel"), *model);
    });
    picker->open();
}

// Opens the key page of the chosen preset; without a preset it does nothing.
void ApiConfigDialog::_launchKeyUrl()
{
    if (!m_selectedPreset)
        return;
    const QUrl url(json::getString(*m_selectedPreset, "keyApplyUrl"));
    // The order matters: openUrl runs only for a valid http or https address, so a preset cannot
    // start the system's handler for file or another scheme. A rejected address and a failed
    // openUrl end in the same message, as does an empty keyApplyUrl, because an empty QUrl is
    // invalid.
    const bool opened = url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http")
                        && QDesktopServices::openUrl(url);
    if (!opened && isVisible())
        ToastUtils::showError(T::pick("无法打开链接", "Failed to open link"));
}

// Asks the service for its models using the base URL, key and provider family now in the form,
// then keeps the answer in m_fetchedModels. The editor may be closed during the await, so members
// are touched afterwards only once the alive flag has been checked.
QCoro::Task<void> ApiConfigDialog::_fetchModelList()
{
    const std::weak_ptr<bool> alive = m_alive;
    const Record request = fieldsRecord(m_state, {"apiBaseUrl", "apiKey", "apiSpec"});
    ToastUtils::showPersistent(T::pick("正在获取模型列表...", "Getting model list..."), T::pick("知道了", "Got it"), [] {},
                               primaryColour());
    QStringList models;
    QString failure;
    // Success has its own flag because an empty model list is a valid answer and must not read as
    // a failure.
    bool ok = true;
    try {
        auto task = AIServiceFactory::getModelList(request);
        models = co_await task;
    } catch (const std::exception &e) {
        ok = false;
        failure = describeError(e);
    }
    // Comes before the alive check: the persistent notice would otherwise stay on screen after the
    // editor was closed during the fetch.
    ToastUtils::hideCurrentSnackBar();
    // Holding the lock is not enough, the flag itself must also be true. When the editor is gone
    // the coroutine ends without a result notice and without modelFetchFinished.
    const auto guard = alive.lock();
    if (!guard || !*guard)
        co_return;
    if (ok) {
        m_fetchedModels = models;
        refresh();
        ToastUtils::showInfo(modelsRetrievedText(models.size()));
    } else {
        ToastUtils::showError(T::pick("获取模型列表失败: ", "Failed to get model list: ") + failure);
    }
    Q_EMIT modelFetchFinished();
}

// ---- connection test ----

QCoro::Task<void> ApiConfigDialog::_testApiConfig()
{
    const std::weak_ptr<bool> alive = m_alive;
    const Record config = fieldsRecord(m_state, {"apiBaseUrl", "apiKey", "chatModel", "apiSpec"});
    // The two requests can take long against a slow service: the button says it runs (and
    // takes no second press meanwhile).
    BusyButton::setBusy(m_test, true, T::pick("测试中...", "Testing..."));
    ToastUtils::showPersistent(T::pick("API配置测试中，请稍候...", "API configuration testing, please wait..."),
                               T::pick("知道了", "Got it"), [] {});
    std::optional<ApiTestReport> report;
    QString failure;
    try {
        // The snapshot is read after both requests: the field may have changed meanwhile.
        std::function<QString()> snapshot = [this, alive] {
            const auto guard = alive.lock();
            return guard && *guard ? baseUrlOf(m_state) : QString();
        };
        auto task = ApiConnectionTest::run(config, snapshot);
        report = co_await task;
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    ToastUtils::hideCurrentSnackBar();
    const auto guard = alive.lock();
    if (!guard || !*guard)
        co_return;
    // Must follow the alive check, since the button belongs to the editor, and must precede both
    // exits below, or a failed test would leave the button busy.
    BusyButton::setBusy(m_test, false);
    if (!report) {
        ToastUtils::showError(T::pick("测试过程出错: ", "Test process failed: ") + failure);
        Q_EMIT apiTestFinished();
        co_return;
    }
    openTestReport(this, *report);
    Q_EMIT apiTestFinished();
}

// ---- import ----

void ApiConfigDialog::_buildImportDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("importDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick("导入API配置", "Import API Config"));
    auto *layout = new QVBoxLayout(dialog);
    auto *fromFile = new QPushButton(ShellTheme::icon(QStringLiteral("import")), T::pick("从文件导入", "Import from File"), dialog);
    fromFile->setObjectName(QStringLiteral("importFromFile"));
    auto *fromClipboard = new QPushButton(ShellTheme::icon(QStringLiteral("copy")), T::pick("从剪贴板导入", "Import from Clipboard"), dialog);
    fromClipboard->setObjectName(QStringLiteral("importFromClipboard"));
    layout->addWidget(fromFile);
    layout->addWidget(fromClipboard);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    connect(fromFile, &QPushButton::clicked, this, [this, dialog] {
        dialog->accept();
        _importFromFile();
    });
    connect(fromClipboard, &QPushButton::clicked, this, [this, dialog] {
        dialog->accept();
        _importFromClipboard();
    });
    dialog->open();
}

// The name filter only narrows what the chooser lists; whether the content is a config is decided
// in _processImportData. The editor is the connection's context, so a path chosen after it has
// gone starts no import.
void ApiConfigDialog::_importFromFile()
{
    FilePicker::Request request;
    request.title = T::pick("导入API配置", "Import API Config");
    request.nameFilters = {QStringLiteral("JSON (*.json)")};
    QCoro::connect(FilePicker::openFile(this, std::move(request)), this,
                   [this](const QString &path) {
                       runDetached(importFile(path), lcUi, QStringLiteral("API config import failed:"));
                   });
}

// path is taken by value so that the coroutine frame owns it: the lambda that starts the import
// returns while the read is still running.
QCoro::Task<void> ApiConfigDialog::importFile(QString path)
{
    // An empty path means no file was chosen, so it ends quietly without an error.
    if (path.isEmpty())
        co_return;
    QPointer<ApiConfigDialog> self(this);
    auto reading = UserFile::read(path, kMaxImportBytes);
    const UserFile::Reading file = co_await reading;
    // The editor can be destroyed while the worker reads; the QPointer is then null and the result
    // is dropped.
    if (!self)
        co_return;
    // Tested ahead of the general failure check because this case has its own wording instead of
    // file.reason.
    if (file.failure == UserFile::Reading::Failure::TooLarge) {
        ToastUtils::showError(importFailedText(
            T::pick("文件过大，不是API配置文件", "The file is too large to be an API config")));
        co_return;
    }
    if (!file.ok()) {
        ToastUtils::showError(importFailedText(file.reason));
        co_return;
    }
    // fromUtf8 does not fail on malformed bytes but substitutes replacement characters, so a file
    // that is not text reaches the import and is judged there.
    _processImportData(QString::fromUtf8(file.bytes));
}

void ApiConfigDialog::_importFromClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    // Also true when the clipboard holds something without a text form, such as a picture. Text
    // made only of spaces passes on to the import.
    if (text.isEmpty()) {
        ToastUtils::showError(T::pick("剪贴板为空", "Clipboard is empty"));
        return;
    }
    _processImportData(text);
}

void ApiConfigDialog::_scanQRCode()
{
    auto *page = new QRScanPage(this);
    page->setObjectName(QStringLiteral("qrScanPage"));
    page->setAttribute(Qt::WA_DeleteOnClose);
    // Listens to finished, not accepted, so the page's result code plays no part: a scanned text
    // is imported, and no text means nothing happens.
    connect(page, &QDialog::finished, this, [this, page] {
        if (const std::optional<QString> text = page->scannedText())
            importScannedText(*text);
    });
    page->open();
}

// Turns the scanned text into JSON first, so that a scan passes through the same import step and
// notices as a file or the clipboard. A text that cannot be parsed stops here with m_state
// untouched.
void ApiConfigDialog::importScannedText(const QString &text)
{
    QString json;
    try {
        // json:: still names the namespace despite the local variable json, because name lookup
        // before :: ignores variables.
        json = json::dumpQ(ApiConfigTransfer::parseQrText(text));
    } catch (const std::exception &e) {
        ToastUtils::showError(T::pick("扫码失败", "Scan Failed") + QStringLiteral(": ") + describeError(e));
        return;
    }
    _processImportData(json);
}

// Applies the text to m_state and ends in exactly one notice: an error, a warning that keys were
// cleared, or plain success.
void ApiConfigDialog::_processImportData(const QString &text)
{
    const ApiConfigTransfer::ImportResult result = ApiConfigTransfer::processImportData(text, m_state);
    // Runs before the result is looked at, so the form shows what m_state holds after a failed
    // import too.
    syncFieldsFromState();
    refresh();
    if (!result.ok) {
        ToastUtils::showError(
            result.error.isEmpty()
                ? T::pick("导入失败: JSON格式错误", "Import Failed: JSON format error")
                : T::pick("导入失败: ", "Import Failed: ") + result.error);
        return;
    }
    if (!result.clearedKeys.isEmpty()) {
        // The imported config talks to another host: the old keys were not carried over.
        ToastUtils::showWarning(T::pick("导入成功。接口地址已变更，原有API密钥已清空，请重新填写",
                                        "Import Success. The API address changed, so the existing API keys were "
                                        "cleared; please enter them again"),
                                5000);
        return;
    }
    ToastUtils::showInfo(T::pick("导入成功", "Import Success"));
}

// ---- export, QR, duplicate ----

bool ApiConfigDialog::confirmSecretExport(const QString &title)
{
    QMessageBox box(QMessageBox::Warning, title,
                    T::pick("导出的内容包含明文API密钥。文件仅本人可读，请妥善保管，不要分享给他人。",
                            "The export contains your API keys in plain text. The file is readable only by you; "
                            "keep it private and do not share it."),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("secretExportConfirm"));
    QPushButton *ok = box.addButton(T::pick("继续", "Continue"), QMessageBox::AcceptRole);
    box.addButton(T::pick("取消", "Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Compares the button itself, since with custom buttons the value returned by exec does not
    // identify the choice.
    return box.clickedButton() == ok;
}

// The question is asked here and not in exportJsonConfirmed, so code that calls the latter
// directly writes the keys without asking.
void ApiConfigDialog::_exportAsJson()
{
    if (confirmSecretExport(T::pick("导出API配置", "Export API Config")))
        runDetached(exportJsonConfirmed(), lcUi, QStringLiteral("API config export failed:"));
}

QCoro::Task<void> ApiConfigDialog::exportJsonConfirmed()
{
    const QString directory = ApiConfigTransfer::downloadsDirectory();
    if (directory.isEmpty()) {
        ToastUtils::showError(T::pick("无法获取保存目录", "Cannot get save directory"));
        co_return;
    }
    QString failure;
    try {
        // One reading supplies two values: 1700000000123456 gives 456 for the record and the
        // millisecond stamp 1700000000123 for the file name.
        const qint64 micros = Clock::nowMicros();
        const Record record =
            ApiConfigTransfer::buildExportRecord(m_state, Clock::now(), static_cast<int>(micros % 1000));
        const QString fileName = ApiConfigTransfer::exportFileName(baseNameOf(m_state), micros / 1000);
        // The file text is built in the capture, on the calling thread, so the worker handles only
        // its own copies and never reads m_state.
        auto writing = worker::run([directory, fileName, text = ApiConfigTransfer::exportFileText(record)] {
            return ApiConfigTransfer::writeExportFile(directory, fileName, text);
        });
        // Nothing after this await uses the dialog, which may have closed during the write. Code
        // added below that needs a member must first check that the editor still exists, as
        // _fetchModelList does.
        const QString path = co_await writing;
        SystemOpenUtils::revealFile(path);
        ToastUtils::showInfo(exportSucceededText(path));
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!failure.isEmpty())
        ToastUtils::showError(exportFailedText(failure));
}

// Asks first for the same reason as _exportAsJson: generateQrConfirmed itself does not ask.
void ApiConfigDialog::_generateQrCode()
{
    if (confirmSecretExport(T::pick("生成二维码", "Generate QR Code")))
        runDetached(generateQrConfirmed(), lcUi, QStringLiteral("API config QR code failed:"));
}

QCoro::Task<void> ApiConfigDialog::generateQrConfirmed()
{
    QString failure;
    try {
        // Read from m_state before the await; the worker then gets copies of the text and name,
        // and no member is used after it.
        const QString text = ApiConfigTransfer::buildQrText(m_state);
        const QString name = qrFileName(Clock::nowMs());
        // Drawn, encoded and saved on a worker.
        auto saving = worker::run([text, name] {
            const QByteArray png = QrCodeImage::toPng(QrCodeImage::render(text.toUtf8(), 512), 80);
            return QrCodeImage::saveToPictures(png, name);
        });
        const QString path = co_await saving;
        ToastUtils::showInfo(qrSavedText(path));
    } catch (const std::exception &e) {
        failure = describeError(e);
    }
    if (!failure.isEmpty())
        ToastUtils::showError(qrFailedText(failure));
}

// Proposes a name for the user to edit: "Work" becomes "Work (Copy)" in English. Nothing is stored
// until the dialog is accepted.
void ApiConfigDialog::_createDuplicate()
{
    const QString proposal = m_state.text(QStringLiteral("name")) + T::pick("副本", " (Copy)");
    auto *dialog = new DuplicateConfigDialog(proposal, this);
    dialog->setObjectName(QStringLiteral("duplicateDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { createDuplicateNamed(dialog->name()); });
    dialog->open();
}

// Stores a copy built from m_state, so it reflects the form's current state and not the last save.
// It bypasses m_onSave and the editor goes on editing its own config. Notices appear only while
// the editor is visible; the copy is stored either way.
void ApiConfigDialog::createDuplicateNamed(const QString &name)
{
    const Record copy = m_state.duplicateRecord(name);
    try {
        // Created inside the try so that a failure to open the storage is reported like a failed
        // read or write.
        StorageService storage;
        // The list is stored as a whole, so the existing configs must be loaded and written back
        // along with the copy; saving the copy alone would replace them.
        QList<Record> configs = storage.getApiConfigs();
        configs.append(copy);
        storage.saveApiConfigs(configs);
    } catch (const std::exception &e) {
        if (isVisible())
            ToastUtils::showError(T::pick("创建副本失败: ", "Failed to create duplicate: ") + describeError(e));
        return;
    }
    if (isVisible())
        ToastUtils::showInfo(T::pick("已创建API配置副本: ", "API configuration duplicate created: ") + name);
}

} // namespace vanti::ui
