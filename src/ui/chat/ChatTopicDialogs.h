#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLineEdit;
class QMessageBox;

namespace vanti::ui {

class TextareaWithFullScreen;
class ToggleSwitch;

// The new-topic dialog: an optional title and, for a chat that keeps a full-text index,
// whether the index is cleared with the archived messages. "Continue" accepts, "Cancel" and
// Esc reject.
class NewTopicDialog : public QDialog
{
    Q_OBJECT
public:
    NewTopicDialog(bool withIndexSwitch, QWidget *parent = nullptr);

    // The trimmed title; none when the field is empty or blank.
    std::optional<QString> title() const;
    bool clearIndex() const;

    QLineEdit *titleField() const { return m_title; }
    ToggleSwitch *indexSwitch() const { return m_switch; }

private:
    QLineEdit *m_title = nullptr;
    ToggleSwitch *m_switch = nullptr;
};

// The edit dialog of one message: its content in a multi-line field with full-screen editing.
// "Save" accepts with the text as typed, "Cancel" and Esc reject.
class EditMessageDialog : public QDialog
{
    Q_OBJECT
public:
    EditMessageDialog(const QString &content, QWidget *parent = nullptr);

    QString text() const;
    TextareaWithFullScreen *editor() const { return m_editor; }

private:
    TextareaWithFullScreen *m_editor = nullptr;
};

// The backtrack question; `onConfirm` runs on Confirm only.
QMessageBox *openBacktrackConfirm(QWidget *parent, std::function<void()> onConfirm);
// The offer to summarise an archived topic into long-term memory; `onSummary` runs on
// "Summary" only (Skip and closing do nothing).
QMessageBox *openMemorySummaryOffer(QWidget *parent, std::function<void()> onSummary);

} // namespace vanti::ui
