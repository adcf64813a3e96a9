#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace vanti::ui {

// Asks for pasted MCP server JSON ({"mcpServers": {...}} or {"serverName": {...}}). Import
// refuses an empty field with a toast and keeps the dialog open.
class McpJsonImportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit McpJsonImportDialog(QWidget *parent = nullptr);

    // The field's text, trimmed.
    QString text() const;
    void setText(const QString &text);
    // What the Import button does.
    void tryImport();

private:
    QPlainTextEdit *m_edit = nullptr;
};

} // namespace vanti::ui
