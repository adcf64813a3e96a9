#pragma once

#include <QDialog>

class QPushButton;

namespace vanti::ui {

// Where an import of regex rules reads from: "Import from File" or "Import from Clipboard".
// The dialog opened from "Add Rule" also has a Cancel button; the one of the group bar closes
// only by Escape or its window's close button. Choosing an entry closes the dialog first and
// then reports the source.
class RegexImportSourceDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Source { None, File, Clipboard };

    RegexImportSourceDialog(const QString &title, bool withCancel, QWidget *parent = nullptr);

    Source chosen() const { return m_chosen; }
    QPushButton *fileEntry() const { return m_file; }
    QPushButton *clipboardEntry() const { return m_clipboard; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void choose(Source source);

    Source m_chosen = Source::None;
    QPushButton *m_file = nullptr;
    QPushButton *m_clipboard = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace vanti::ui
