#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace vanti::ui {

class TextareaWithFullScreen;

// The dialog that adds memories (one per line) or edits one: a multi-line text area and the
// "Add time to memory" box, unticked when it opens; "Cancel" and "Save".
class MemoryEditDialog : public QDialog
{
    Q_OBJECT
public:
    MemoryEditDialog(const QString &title, const QString &text, QWidget *parent = nullptr);

    TextareaWithFullScreen *textArea() const { return m_text; }
    QCheckBox *addTimeBox() const { return m_addTime; }
    QPushButton *saveButton() const { return m_save; }
    QString text() const;
    bool addTime() const;

private:
    TextareaWithFullScreen *m_text = nullptr;
    QCheckBox *m_addTime = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace vanti::ui
