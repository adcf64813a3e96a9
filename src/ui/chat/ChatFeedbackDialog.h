#pragma once

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vanti::ui {

// "Feedback about role …": the feedback type (the first preselected) and a free text about the
// conversation with the role; "Submit feedback" hands both over and closes.
class ChatFeedbackDialog : public QDialog
{
    Q_OBJECT
public:
    using Submit = std::function<void(const QString &type, const QString &text)>;

    ChatFeedbackDialog(const QString &roleName, Submit onSubmit, QWidget *parent = nullptr);

    QComboBox *typeBox() const { return m_type; }
    QPlainTextEdit *textField() const { return m_text; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    Submit m_onSubmit;
    QComboBox *m_type = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QPushButton *m_submit = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace vanti::ui
