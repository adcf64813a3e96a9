/*
 * Edits one MCP server record: a new one, or a copy of an existing one passed to the constructor.
 * Name, URL and the active switch live in their widgets, while headers live in m_headerRows, from
 * which the header fields are rebuilt. Saving and testing are coroutines started by plain slots
 * that check the input first; m_saving and m_testing block a second run and drive the buttons
 * through updateBusyState(). A JSON import only fills the form, so its values still go through
 * save(). A successful save ends with finished(true), while a failed one leaves the form open for
 * another try.
 */
#include "ui/mcp/McpServerFormPage.h"

#include "core/mcp/McpClient.h"
#include "core/mcp/McpServerService.h"
#include "core/mcp/McpToolListing.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Ids.h"
#include "core/platform/ImportedJson.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/DeferredDelete.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/mcp/McpJsonImportDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// Starts hidden, so the label takes no space in the layout until showError() gives it a text.
QLabel *errorLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(QStringLiteral("color: palette(link-visited); color: #d32f2f;"));
    label->setVisible(false);
    return label;
}

// An empty text hides the label, so a validator's result can be passed straight in: it shows a new
// error and clears an old one alike.
void showError(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

McpServerFormPage::McpServerFormPage(std::shared_ptr<StorageService> storage, std::optional<McpServerConfig> server,
                                     QWidget *parent)
    : QWidget(parent), m_storage(std::move(storage)), m_editing(std::move(server))
{
    setObjectName(QStringLiteral("mcpServerFormPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_titleBar = new PageTitleBar(isEditing() ? T::pick("编辑服务器", "Edit MCP Server")
                                              : T::pick("添加服务器", "Add MCP Server"),
                                  this);
    // Only the add form has this button, which is why updateBusyState() tests the pointer before
    // using it.
    if (!isEditing()) {
        m_importButton = m_titleBar->addAction(QStringLiteral("import"), T::pick("JSON 导入", "JSON Import"));
        m_importButton->setObjectName(QStringLiteral("jsonImportButton"));
        connect(m_importButton, &QToolButton::clicked, this, [this] { openImportDialog(); });
    }
    m_saveButton = m_titleBar->addTextAction(T::pick("保存", "Save"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, &McpServerFormPage::save);
    outer->addWidget(m_titleBar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Basic information.
    auto *basics = new QGroupBox(T::pick("基本信息", "Basic information"), content);
    auto *basicsLayout = new QVBoxLayout(basics);
    auto *nameLabel = new QLabel(T::pick("服务器名称", "Server Name"), basics);
    m_name = new QLineEdit(basics);
    m_name->setObjectName(QStringLiteral("nameEdit"));
    m_name->setPlaceholderText(T::pick("例如: Wikipedia MCP", "For example: Wikipedia MCP"));
    nameLabel->setBuddy(m_name);
    m_nameError = errorLabel(basics, "nameError");
    basicsLayout->addWidget(nameLabel);
    basicsLayout->addWidget(m_name);
    basicsLayout->addWidget(m_nameError);
    auto *urlLabel = new QLabel(T::pick("服务器 URL", "Server URL"), basics);
    m_url = new QLineEdit(basics);
    m_url->setObjectName(QStringLiteral("urlEdit"));
    m_url->setPlaceholderText(T::pick("例如: ", "For example: ") + QStringLiteral("https://mcp.example.com/mcp"));
    urlLabel->setBuddy(m_url);
    m_urlError = errorLabel(basics, "urlError");
    basicsLayout->addWidget(urlLabel);
    basicsLayout->addWidget(m_url);
    basicsLayout->addWidget(m_urlError);
    auto *activeRow = new QHBoxLayout;
    auto *activeLabel = new QLabel(T::pick("激活服务器", "Activate server"), basics);
    m_active = new ToggleSwitch(basics);
    m_active->setObjectName(QStringLiteral("activeSwitch"));
    m_active->setAccessibleName(activeLabel->text());
    activeLabel->setBuddy(m_active);
    activeRow->addWidget(activeLabel, 1);
    activeRow->addWidget(m_active);
    basicsLayout->addLayout(activeRow);
    layout->addWidget(basics);

    // Headers.
    auto *headers = new QGroupBox(QStringLiteral("HTTP Headers"), content);
    auto *headersLayout = new QVBoxLayout(headers);
    auto *addHeader = new QToolButton(headers);
    addHeader->setObjectName(QStringLiteral("addHeaderButton"));
    addHeader->setIcon(ShellTheme::icon(QStringLiteral("add")));
    addHeader->setToolTip(T::pick("添加 Header", "Add header"));
    addHeader->setAccessibleName(addHeader->toolTip());
    headersLayout->addWidget(addHeader, 0, Qt::AlignRight);
    // The rows box and the "no headers" placeholder below share this group; rebuildHeaderRows()
    // shows one and hides the other.
    m_rowsBox = new QWidget(headers);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    headersLayout->addWidget(m_rowsBox);
    m_emptyHeaders = new QWidget(headers);
    m_emptyHeaders->setObjectName(QStringLiteral("noHeaders"));
    auto *emptyLayout = new QVBoxLayout(m_emptyHeaders);
    auto *icon = new QLabel(m_emptyHeaders);
    icon->setPixmap(ShellTheme::icon(QStringLiteral("server"), ShellTheme::scheme().onSurfaceVariant, 32)
                        .pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    auto *emptyText = new QLabel(T::pick("暂无自定义 Headers", "No custom headers"), m_emptyHeaders);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    auto *addInline = new QPushButton(T::pick("添加 Header", "Add header"), m_emptyHeaders);
    addInline->setObjectName(QStringLiteral("addHeaderInlineButton"));
    addInline->setIcon(ShellTheme::icon(QStringLiteral("add")));
    emptyLayout->addWidget(addInline, 0, Qt::AlignCenter);
    headersLayout->addWidget(m_emptyHeaders);
    layout->addWidget(headers);
    // Adds a blank pair to the list first and then redraws from it. Rebuilding during the click
    // works for both buttons because neither belongs to a header row; the inline one is merely
    // hidden with its placeholder. A row left blank is harmless to the record, since headerMap()
    // drops it.
    const auto appendRow = [this] {
        m_headerRows.append({QString(), QString()});
        rebuildHeaderRows();
    };
    connect(addHeader, &QToolButton::clicked, this, appendRow);
    connect(addInline, &QPushButton::clicked, this, appendRow);

    // Connection test.
    m_testButton = new QPushButton(ShellTheme::icon(QStringLiteral("bolt")), T::pick("测试连接", "Test connection"), content);
    m_testButton->setObjectName(QStringLiteral("testButton"));
    connect(m_testButton, &QPushButton::clicked, this, &McpServerFormPage::testConnection);
    layout->addWidget(m_testButton);
    m_testPanel = new QLabel(content);
    m_testPanel->setObjectName(QStringLiteral("testResult"));
    m_testPanel->setWordWrap(true);
    // Lets the user select and copy the text of a failed test.
    m_testPanel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_testPanel->setVisible(false);
    layout->addWidget(m_testPanel);

    m_submitButton = new QPushButton(isEditing() ? T::pick("更新服务器", "Update server") : T::pick("添加服务器", "Add server"), content);
    m_submitButton->setObjectName(QStringLiteral("submitButton"));
    m_submitButton->setMinimumHeight(48);
    m_submitButton->setDefault(true);
    m_submitButton->setProperty("primary", true);
    connect(m_submitButton, &QPushButton::clicked, this, &McpServerFormPage::save);
    layout->addWidget(m_submitButton);
    layout->addStretch(1);

    // The stored headers are copied into m_headerRows, so edits to the rows leave m_editing as it
    // was. The rebuild after this block also runs for a new server, where it brings up the
    // placeholder.
    if (m_editing) {
        m_name->setText(m_editing->name);
        m_url->setText(m_editing->url);
        m_active->setChecked(m_editing->isActive);
        if (m_editing->headers) {
            for (const auto &[key, value] : *m_editing->headers)
                m_headerRows.append({key, value});
        }
    }
    rebuildHeaderRows();
}

McpServerFormPage::~McpServerFormPage() = default;

bool McpServerFormPage::isActiveChecked() const
{
    return m_active->isChecked();
}

// Replaces all rows, including any the user has typed, and redraws them.
void McpServerFormPage::setHeaderRows(const QList<QPair<QString, QString>> &rows)
{
    m_headerRows = rows;
    rebuildHeaderRows();
}

// Throws away the row widgets and creates new ones from m_headerRows. The handlers of each row
// capture its index, so every insertion or removal in m_headerRows has to be followed by this
// call, or the remaining fields would write to the wrong pair.
void McpServerFormPage::rebuildHeaderRows()
{
    // The old rows have to leave the layout before the new ones are appended, or both sets would
    // be laid out together.
    clearLayoutSoon(m_rowsLayout);
    for (qsizetype i = 0; i < m_headerRows.size(); ++i) {
        auto *row = new QWidget(m_rowsBox);
        row->setObjectName(QStringLiteral("headerRow"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto *key = new QLineEdit(m_headerRows[i].first, row);
        key->setObjectName(QStringLiteral("headerKey"));
        key->setPlaceholderText(QStringLiteral("Authorization"));
        key->setToolTip(T::pick("Header名称", "Header key"));
        key->setAccessibleName(key->toolTip());
        auto *value = new QLineEdit(m_headerRows[i].second, row);
        value->setObjectName(QStringLiteral("headerValue"));
        value->setPlaceholderText(QStringLiteral("Bearer your-token-here"));
        value->setToolTip(T::pick("Header值", "Header value"));
        value->setAccessibleName(value->toolTip());
        // Header values are usually secrets: hidden unless the user asks to see them.
        value->setEchoMode(QLineEdit::Password);
        QAction *reveal = value->addAction(ShellTheme::icon(QStringLiteral("eye")), QLineEdit::TrailingPosition);
        reveal->setCheckable(true);
        reveal->setToolTip(T::pick("显示", "Show"));
        // The field itself is the context object, so the connection ends with it. The shown state
        // is not kept anywhere: after a rebuild every value is masked again.
        connect(reveal, &QAction::toggled, value,
                [value](bool on) { value->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("deleteHeaderButton"));
        remove->setIcon(ShellTheme::icon(QStringLiteral("delete")));
        remove->setToolTip(T::pick("删除 Header", "Delete header"));
        remove->setAccessibleName(remove->toolTip());
        h->addWidget(key, 2);
        h->addWidget(value, 3);
        h->addWidget(remove);
        // Writes each keystroke to the list without a rebuild, which would take the focus from the
        // field. textEdited reports only the user's typing, not setText(). The size check covers
        // the time between a removal and its queued rebuild: with three rows, removing index 0
        // leaves a size of 2, so the old row with i = 2 is ignored.
        connect(key, &QLineEdit::textEdited, this, [this, i](const QString &t) {
            if (i < m_headerRows.size())
                m_headerRows[i].first = t;
        });
        connect(value, &QLineEdit::textEdited, this, [this, i](const QString &t) {
            if (i < m_headerRows.size())
                m_headerRows[i].second = t;
        });
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (i < m_headerRows.size()) {
                m_headerRows.removeAt(i);
                // Rebuilt once this click is over: the button belongs to the row.
                QMetaObject::invokeMethod(this, &McpServerFormPage::rebuildHeaderRows, Qt::QueuedConnection);
            }
        });
        m_rowsLayout->addWidget(row);
    }
    // Exactly one of the two is visible: the rows when there are any, otherwise the placeholder
    // with its own add button.
    m_rowsBox->setVisible(!m_headerRows.isEmpty());
    m_emptyHeaders->setVisible(m_headerRows.isEmpty());
}

// Builds the headers for both the saved record and the connection test. A row needs a key and a
// value: ("Authorization", "abc") and ("X-Id", "") give a map with one entry. Neither side is
// trimmed, so a key of spaces is not empty here. When nothing remains the result is nullopt, not
// an empty map.
std::optional<McpServerConfig::Headers> McpServerFormPage::headerMap(const QList<QPair<QString, QString>> &rows)
{
    McpServerConfig::Headers map;
    for (const auto &[key, value] : rows) {
        if (!key.isEmpty() && !value.isEmpty())
            McpServerConfig::setHeader(map, key, value);
    }
    if (map.isEmpty())
        return std::nullopt;
    return map;
}

// Returns the message to show, or an empty string when the name is acceptable; save() uses the
// result as both text and flag.
QString McpServerFormPage::validateName(const QString &name)
{
    return name.trimmed().isEmpty() ? T::pick("请输入服务器名称", "Please enter server name") : QString();
}

// Follows the same convention as validateName(). The text is trimmed before parsing, as it is when
// saving and testing, so surrounding spaces do not make a URL invalid. An empty field and an
// unparsable one get different messages.
QString McpServerFormPage::validateUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty())
        return T::pick("请先输入服务器 URL", "Please enter MCP server URL");
    if (!McpClient::parseServerUrl(trimmed))
        return T::pick("请输入有效的 URL 格式", "Please enter valid URL");
    return {};
}

// Derives the buttons' enabled state and captions from m_saving and m_testing, so it has to be
// called after each change of either flag. The two are independent: a running test does not
// disable saving, nor a running save the test button.
void McpServerFormPage::updateBusyState()
{
    if (m_importButton)
        m_importButton->setEnabled(!m_saving);
    m_saveButton->setEnabled(!m_saving);
    m_saveButton->setText(m_saving ? T::pick("保存中...", "Saving...") : T::pick("保存", "Save"));
    m_submitButton->setEnabled(!m_saving);
    m_submitButton->setText(m_saving ? T::pick("保存中...", "Saving...")
                            : isEditing() ? T::pick("更新服务器", "Update server")
                                          : T::pick("添加服务器", "Add server"));
    m_testButton->setEnabled(!m_testing);
    m_testButton->setText(m_testing ? T::pick("测试中...", "Testing") : T::pick("测试连接", "Test connection"));
}

// Serves both the title bar button and the submit button. Both fields are checked before
// returning, so the user sees both errors at once and an error that has been corrected disappears.
void McpServerFormPage::save()
{
    if (m_saving)
        return;
    const QString nameError = validateName(m_name->text());
    const QString urlError = validateUrl(m_url->text());
    showError(m_nameError, nameError);
    showError(m_urlError, urlError);
    if (!nameError.isEmpty() || !urlError.isEmpty())
        return;
    // The coroutine runs at once up to its first suspension, so m_saving is already set when a
    // suspended save returns here. Its task is not awaited; errors are therefore handled inside
    // _save().
    _save();
}

// Builds the record from the form, writes it and reports the outcome. The form is read before the
// first co_await, so edits made during the write do not reach the record being stored.
QCoro::Task<void> McpServerFormPage::_save()
{
    // The page may be destroyed while the write is pending. After a co_await its members may be
    // reached only through self, once that has been checked; the local shared_ptr keeps the
    // storage service alive meanwhile.
    QPointer<McpServerFormPage> self(this);
    std::shared_ptr<StorageService> storage = m_storage;
    m_saving = true;
    updateBusyState();
    try {
        const std::optional<McpServerConfig::Headers> headers = headerMap(m_headerRows);
        const qint64 now = Clock::nowMicros();
        McpServerConfig record;
        if (m_editing) {
            // Starting from the existing record keeps what the form does not edit, such as the id
            // and the creation time.
            record = *m_editing;
            record.name = m_name->text().trimmed();
            record.url = m_url->text().trimmed();
            record.isActive = m_active->isChecked();
            record.headers = headers;
            record.updatedAtMicros = now;
            auto writing = storage->updateMcpServer(record.id, record.toRow());
            co_await writing;
            ToastUtils::showInfo(T::pick("服务器已更新", "Server updated"));
        } else {
            record.id = newUuid();
            record.name = m_name->text().trimmed();
            record.url = m_url->text().trimmed();
            record.headers = headers;
            record.isActive = m_active->isChecked();
            // A new record gets the same value for both times, taken from the single clock reading
            // above.
            record.createdAtMicros = now;
            record.updatedAtMicros = now;
            auto writing = storage->insertMcpServer(record.toRow());
            co_await writing;
            ToastUtils::showInfo(T::pick("服务器已添加", "Server added"));
        }
        // The toasts above do not need the page, but the signal does. A receiver may delete the
        // page in response, so self is tested again below before the busy state is reset.
        if (self)
            Q_EMIT self->finished(true);
    } catch (const std::exception &e) {
        // The form keeps its contents after a failure, and the reset below enables the buttons
        // again, so the user can retry.
        qCWarning(lcUi) << "MCP server could not be saved:" << e.what();
        ToastUtils::showError(T::pick("保存失败: ", "Save failed: ") + QString::fromUtf8(e.what()));
    }
    if (self) {
        self->m_saving = false;
        self->updateBusyState();
    }
}

// Refuses only an empty URL, with a toast. A malformed one goes on to _testConnection() and shows
// up as a failed test in the result panel. The name is not required for a test.
void McpServerFormPage::testConnection()
{
    if (m_testing)
        return;
    if (m_url->text().trimmed().isEmpty()) {
        ToastUtils::showError(T::pick("请先输入服务器 URL", "Please enter MCP server URL"));
        return;
    }
    _testConnection();
}

// Connects with the values now in the form, saved or not, and asks the server for its tools within
// a time limit. Nothing is written to storage; the outcome is kept in m_testResult and shown in
// the panel and as a toast.
QCoro::Task<void> McpServerFormPage::_testConnection()
{
    QPointer<McpServerFormPage> self(this);
    m_testing = true;
    // Clearing the result and redrawing hides the panel of an earlier test, so an old outcome is
    // not shown while the new one is pending.
    m_testResult.reset();
    showTestResult();
    updateBusyState();
    const QString url = m_url->text().trimmed();
    QString failure;
    std::shared_ptr<McpClient> client;
    try {
        // No client is created for a URL that does not parse, so client stays null and there is
        // nothing to close below.
        const std::optional<QUrl> parsed = McpClient::parseServerUrl(url);
        if (!parsed)
            throw VantiError(QStringLiteral("Invalid URL: ") + url);
        client = McpClient::create(m_name->text().trimmed(), *parsed, headerMap(m_headerRows));
        auto listing = McpToolListing::listWithin(client, McpServerService::listingTimeoutMs());
        const auto tools = co_await listing;
        // A listing without a value is reported as a timeout; other failures arrive as exceptions
        // and keep their own text.
        if (!tools)
            failure = QStringLiteral("timeout");
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Closing comes before the check of self, so the connection is also closed when the page was
    // destroyed during the test.
    if (client)
        client->close();
    if (!self)
        co_return;
    McpServerTestResult result;
    // The test counts as passed when no failure text was recorded. A timeout, for example, gives
    // "Connection test failed: timeout".
    result.success = failure.isEmpty();
    result.message = result.success ? T::pick("连接测试成功！", "Connection test successful!")
                                     : T::pick("连接测试失败: ", "Connection test failed: ") + failure;
    result.testedAtMicros = Clock::nowMicros();
    m_testResult = result;
    // Must be reset before updateBusyState(), or the test button would stay disabled.
    m_testing = false;
    showTestResult();
    updateBusyState();
    if (result.success)
        ToastUtils::showInfo(result.message);
    else
        ToastUtils::showError(result.message);
}

// Draws the panel from m_testResult alone; without a result the panel is hidden. Call it after
// each change of that field.
void McpServerFormPage::showTestResult()
{
    if (!m_testResult) {
        m_testPanel->setVisible(false);
        return;
    }
    const bool ok = m_testResult->success;
    const QString sign = ok ? QStringLiteral("✔ ") : QStringLiteral("⚠ ");
    PlainText::set(m_testPanel, sign + m_testResult->message);
    m_testPanel->setProperty("success", ok);
    m_testPanel->setStyleSheet(ok ? QStringLiteral("QLabel { color: palette(highlight); border: 1px solid palette(highlight);"
                                                   " border-radius: 6px; padding: 8px; }")
                                  : QStringLiteral("QLabel { color: #c62828; background: #fdecea; border: 1px solid #ef9a9a;"
                                                   " border-radius: 6px; padding: 8px; }"));
    m_testPanel->setVisible(true);
}

// Returns null without opening anything while an existing server is edited or a save is running.
// Otherwise the dialog is already open when this returns, and the import follows later from its
// accepted signal.
McpJsonImportDialog *McpServerFormPage::openImportDialog()
{
    if (isEditing() || m_saving)
        return nullptr;
    auto *dialog = new McpJsonImportDialog(this);
    // The dialog deletes itself after closing, so callers must not keep the returned pointer
    // beyond that. The deletion is deferred, so the accepted handler can still read the text.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { importJson(dialog->text()); });
    dialog->open();
    return dialog;
}

// Fills the form from the first server in the JSON. All checks come before the first field is
// changed, so a rejected text leaves the form as it was. Nothing is stored until the user saves.
void McpServerFormPage::importJson(const QString &text)
{
    const QString parseFailed = T::pick("JSON 解析失败: ", "JSON parse failed: ");
    Record root;
    try {
        root = json::parseImported(text.trimmed(),
                                   T::pick("内容不是有效的 JSON", "the text is not valid JSON"));
    } catch (const VantiError &e) {
        ToastUtils::showError(parseFailed + e.message());
        return;
    }
    // Returns void like the function itself, so "return fail(...)" reports the problem and stops
    // in one statement.
    const auto fail = [&](const QString &why) { ToastUtils::showError(parseFailed + why); };
    if (!root.is_object())
        return fail(T::pick("JSON 不是对象", "the JSON is not an object"));
    // Both accepted shapes end up as one map from name to server: {"mcpServers": {"a": {"url":
    // "u"}}} and {"a": {"url": "u"}} both give the name "a". When "mcpServers" is present, its
    // siblings in the root are ignored.
    Record servers = root;
    if (root.contains("mcpServers")) {
        servers = root["mcpServers"];
        if (!servers.is_object())
            return fail(T::pick("\"mcpServers\" 不是对象", "\"mcpServers\" is not an object"));
    }
    // Catches {} as well as {"mcpServers": {}}, and guarantees that begin() below points at an
    // entry.
    if (servers.empty()) {
        ToastUtils::showError(
            T::pick("JSON 中未找到服务器配置", "No server configuration found in the JSON"));
        return;
    }
    // Only one server fits the form: the first in the order Record iterates. Further entries are
    // skipped without a message.
    const auto first = servers.begin();
    const QString name = toQ(first.key());
    const Record &server = first.value();
    if (!server.is_object())
        return fail(T::pick("服务器 \"%1\" 不是对象", "server \"%1\" is not an object").arg(name));
    if (!server.contains("url")) {
        ToastUtils::showError(T::pick("服务器 \"%1\" 缺少 \"url\" 字段", "Server \"%1\" has no \"url\" field").arg(name));
        return;
    }
    // get<std::string>() below throws for any other JSON type, so the type has to be settled here.
    if (!server["url"].is_string())
        return fail(T::pick("\"url\" 不是文本", "\"url\" is not a string"));
    QList<QPair<QString, QString>> rows;
    // Headers are optional, and an explicit null is treated like a missing key: both leave rows
    // empty.
    if (server.contains("headers") && !server["headers"].is_null()) {
        if (!server["headers"].is_object())
            return fail(T::pick("\"headers\" 不是对象", "\"headers\" is not an object"));
        for (const auto &[key, value] : server["headers"].items())
            rows.append({toQ(key), json::toText(value)});
    }
    // Name and URL are taken over as they stand; save() trims and validates them later.
    m_name->setText(name);
    m_url->setText(toQ(server["url"].get<std::string>()));
    // An imported server starts inactive whatever the JSON says; the user has to turn the switch
    // on.
    m_active->setChecked(false);
    // Replaces the rows already in the form, so an import without headers clears them.
    setHeaderRows(rows);
    ToastUtils::showInfo(
        T::pick("配置已预填到表单，请检查后保存",
                "The configuration is filled into the form; please check it and save"));
}

} // namespace vanti::ui
