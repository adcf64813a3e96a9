#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vanti::ui {

class EnhancedSlider;
class TextareaWithFullScreen;

// The form in which one injected prompt is written or changed, opened over the library page.
// It stores nothing: Save closes it with the prompt map (savedPrompt()); leaving it by the back
// button, Escape or the window's close gives no result.
class PromptEditScreen : public QDialog
{
    Q_OBJECT
public:
    struct Input
    {
        QString title;
        QString name;
        QString content;
        QString role = QStringLiteral("system");
        QString position = QStringLiteral("relative");
        int depth = 1;
        QString enableStatus = QStringLiteral("global");
        std::optional<QString> group;
        std::optional<QString> id; // none when adding

        // "Add Injected Prompt": empty, system, relative, depth 1, global, no group, no id.
        static Input forNewPrompt();
        // "Edit Injected Prompt": the prompt's fields, the library's defaults where absent.
        static Input forPrompt(const Record &prompt);
    };

    explicit PromptEditScreen(const Input &input, QWidget *parent = nullptr);

    // After Save: "id" (only when editing), "name" (trimmed), "content" (as typed), "role",
    // "position", "depth", "enableStatus" and "group" (trimmed, "" when empty).
    const std::optional<Record> &savedPrompt() const { return m_result; }

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *groupField() const { return m_group; }
    QComboBox *roleBox() const { return m_roleBox; }
    QComboBox *positionBox() const { return m_positionBox; }
    QComboBox *statusBox() const { return m_statusBox; }
    QWidget *depthRow() const { return m_depthRow; }
    EnhancedSlider *depthSlider() const { return m_depthSlider; }
    QLabel *depthValue() const { return m_depthValue; }
    TextareaWithFullScreen *contentArea() const { return m_content; }
    QPushButton *saveButton() const { return m_save; }

    QString role() const { return _role; }
    QString position() const { return _position; }
    QString enableStatus() const { return _enableStatus; }
    int depth() const { return _depth; }

public Q_SLOTS:
    // Checks the name and the content, then closes with the result.
    void _save();

private:
    struct Choice
    {
        QString value;
        QString label;
    };
    // A drop-down of the choices; a current value outside them is shown as an entry of its own
    // and comes back unchanged unless another is chosen.
    QComboBox *makeChoiceBox(const QList<Choice> &choices, const QString &current,
                             QString *field, const char *name);
    void setDepth(int depth);
    void updateDepthRow();

    std::optional<QString> m_id;
    QString _role;
    QString _position;
    QString _enableStatus;
    int _depth = 1;
    std::optional<Record> m_result;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_group = nullptr;
    QComboBox *m_roleBox = nullptr;
    QComboBox *m_positionBox = nullptr;
    QComboBox *m_statusBox = nullptr;
    QWidget *m_depthRow = nullptr;
    EnhancedSlider *m_depthSlider = nullptr;
    QLabel *m_depthValue = nullptr;
    TextareaWithFullScreen *m_content = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace vanti::ui
