#pragma once

#include <QDialog>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace vanti::ui {

class TextareaWithFullScreen;

// Edits the override of one prompt template. It starts with the stored override, else the
// built-in text; "{{original}}" in the text stands for the built-in text and is expanded on
// Save (a preview shows the expansion). Save closes the dialog as accepted with value();
// leaving it any other way (Escape, closing) changes nothing.
class PromptEditDialog : public QDialog
{
    Q_OBJECT
public:
    PromptEditDialog(const QString &title, const QString &defaultPrompt,
                     const std::optional<QString> &currentPrompt, QWidget *parent = nullptr);

    // After Save: the text to store, or nullopt when the key is to have no override (the text
    // as typed equals the built-in one).
    std::optional<QString> value() const { return m_value; }

    bool isModified() const { return _isModified; }
    QString text() const;
    QString defaultPrompt() const { return m_defaultPrompt; }
    // Every "{{original}}" replaced by the built-in text; nothing else is touched.
    QString _processTemplate(const QString &text) const;

private:
    void _onTextChanged();
    void _save();
    void _confirmReset();
    void _copyDefault();
    void _setDefaultExpanded(bool expanded);
    QString startingText() const;

    QString m_defaultPrompt;
    std::optional<QString> m_currentPrompt;
    std::optional<QString> m_value;
    bool _isModified = false;
    bool _defaultExpanded = false;

    TextareaWithFullScreen *m_area = nullptr;
    QPlainTextEdit *_controller = nullptr;
    QToolButton *m_defaultToggle = nullptr;
    QWidget *m_defaultSection = nullptr;
    QToolButton *m_clearButton = nullptr;
    QWidget *m_previewSection = nullptr;
    QPlainTextEdit *m_preview = nullptr;
};

} // namespace vanti::ui
