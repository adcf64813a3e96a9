#pragma once

#include "core/prompts/InjectedPromptTransfer.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vanti::ui {

// The question before an import: how many prompts, how to import them ("Merge Add" chosen at
// first, "Add brand new", "Replace All") and an optional group for all of them. "Import"
// accepts; anything else cancels the import.
class PromptImportDialog : public QDialog
{
    Q_OBJECT
public:
    using Mode = InjectedPromptTransfer::Mode;

    PromptImportDialog(qsizetype promptCount, QWidget *parent = nullptr);

    Mode mode() const;
    // The group field, trimmed.
    QString group() const;

    QRadioButton *modeButton(Mode mode) const;
    QLineEdit *groupField() const { return m_group; }
    QPushButton *importButton() const { return m_import; }

private:
    QRadioButton *m_merge = nullptr;
    QRadioButton *m_addNew = nullptr;
    QRadioButton *m_replace = nullptr;
    QLineEdit *m_group = nullptr;
    QPushButton *m_import = nullptr;
};

} // namespace vanti::ui
