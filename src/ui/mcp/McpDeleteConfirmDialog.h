#pragma once

#include <QDialog>

class QLineEdit;

namespace vanti::ui {

// Confirms deleting an MCP server: only the exact word "delete" lets Delete close the dialog.
class McpDeleteConfirmDialog : public QDialog
{
    Q_OBJECT
public:
    explicit McpDeleteConfirmDialog(const QString &serverName, QWidget *parent = nullptr);

    void setConfirmation(const QString &text);
    // What the Delete button does.
    void tryDelete();

private:
    QLineEdit *m_edit = nullptr;
};

} // namespace vanti::ui
