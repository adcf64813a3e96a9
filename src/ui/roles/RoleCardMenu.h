#pragma once

#include <QCoroTask>
#include <QDialog>

class QPlainTextEdit;

namespace vanti::ui {

class RoleConfigDialog;

// The role editor's card entries: "Import role settings" (the paste dialog) for every editor,
// and the three card exports (JSON, PNG from the background, PNG from the avatar) for an
// editor opened on a role config.
namespace RoleCardMenu {

void registerEntries();

// The exports, on the editor's current values (unsaved edits included); each reports with a
// toast. The avatar export asks where to save through the file picker.
QCoro::Task<void> exportAsJson(RoleConfigDialog *editor);
QCoro::Task<void> exportAsPng(RoleConfigDialog *editor);
QCoro::Task<void> exportAvatarAsPng(RoleConfigDialog *editor);

} // namespace RoleCardMenu

// "Import role card": a file or pasted card JSON fills the editor's fields (not saved).
class RoleCardImportDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RoleCardImportDialog(RoleConfigDialog *editor);

    QPlainTextEdit *textField() const { return m_text; }
    // "Import": fills the editor and closes, or shows the error and stays open.
    void importText();
    QCoro::Task<void> selectFile();

private:
    RoleConfigDialog *m_editor;
    QPlainTextEdit *m_text = nullptr;
};

} // namespace vanti::ui
