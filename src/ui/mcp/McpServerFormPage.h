#pragma once

#include "core/mcp/McpServerConfig.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class McpJsonImportDialog;
class PageTitleBar;

// Adds one MCP server or edits one. A successful save emits finished(true): the opener closes
// the page and reloads its list. Nothing is stored before Save.
class McpServerFormPage : public QWidget
{
    Q_OBJECT
public:
    explicit McpServerFormPage(std::shared_ptr<StorageService> storage,
                               std::optional<McpServerConfig> server = std::nullopt,
                               QWidget *parent = nullptr);
    ~McpServerFormPage() override;

    bool isEditing() const { return m_editing.has_value(); }
    PageTitleBar *titleBar() const { return m_titleBar; }

    // Fills the form from pasted JSON (the first server of {"mcpServers": {...}} or of the
    // object itself). Failures are shown as toasts and leave the form as it was.
    void importJson(const QString &text);
    // Opens the import dialog (new servers only); the dialog, or null.
    McpJsonImportDialog *openImportDialog();
    // Validates and stores; emits finished(true) when stored.
    void save();
    // Tries to reach the server at the entered address with the entered headers.
    void testConnection();

    // Entered state (tests).
    QList<QPair<QString, QString>> headerRows() const { return m_headerRows; }
    void setHeaderRows(const QList<QPair<QString, QString>> &rows);
    bool isActiveChecked() const;
    const std::optional<McpServerTestResult> &testResult() const { return m_testResult; }
    bool isSaving() const { return m_saving; }
    bool isTesting() const { return m_testing; }

    // The header map of the rows: rows with both a key and a value (nothing trimmed), later keys
    // replacing earlier ones; none when no row qualifies.
    static std::optional<McpServerConfig::Headers> headerMap(const QList<QPair<QString, QString>> &rows);
    // The validation messages of the name and the address (empty when valid).
    static QString validateName(const QString &name);
    static QString validateUrl(const QString &url);

Q_SIGNALS:
    void finished(bool saved);

private:
    QCoro::Task<void> _save();
    QCoro::Task<void> _testConnection();
    void rebuildHeaderRows();
    void updateBusyState();
    void showTestResult();

    std::shared_ptr<StorageService> m_storage;
    std::optional<McpServerConfig> m_editing;
    QList<QPair<QString, QString>> m_headerRows;
    bool m_saving = false;
    bool m_testing = false;
    std::optional<McpServerTestResult> m_testResult;

    PageTitleBar *m_titleBar = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_url = nullptr;
    QLabel *m_nameError = nullptr;
    QLabel *m_urlError = nullptr;
    QCheckBox *m_active = nullptr;
    QToolButton *m_importButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_submitButton = nullptr;
    QPushButton *m_testButton = nullptr;
    QLabel *m_testPanel = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_emptyHeaders = nullptr;
};

} // namespace vanti::ui
