#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace vanti::ui {

class FullScreenTextEditor;

// The multi-line field for longer texts (prompts, descriptions, memories, ...). While it has
// the focus, a small "Fullscreen" link shows under it (also F11); the link opens a full-window
// editor for the same text with quick-insert buttons for "{{user}}", "{{char}}" and
// "{{original}}". The editor hides the creator tools' floating panel while it is open (see
// FloatingPanelControl) and writes its text back when it closes, however it is closed.
//
// textEdited() reports every keystroke in the field, and once when the editor closes with a
// text that differs from the one it opened with; setText() does not report.
class TextareaWithFullScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TextareaWithFullScreen(QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);

    // Label above the field and title of the editor; hint inside the empty field and editor.
    void setLabel(const QString &label);
    void setHint(const QString &hint);
    // A label and hint for the inline field only, in place of label and hint; the editor still
    // uses label and hint.
    void setDecoration(const QString &fieldLabel, const QString &fieldHint);
    // Visible lines of the field; none means 5.
    void setMaxLines(std::optional<int> lines);
    void setReadOnly(bool readOnly);
    // Ask for the focus when first shown.
    void setAutofocus(bool autofocus) { m_autofocus = autofocus; }

    QPlainTextEdit *field() const { return m_field; }
    QToolButton *fullscreenLink() const { return m_link; }
    // The open editor, if any.
    FullScreenTextEditor *fullscreenEditor() const;
    int visibleLines() const { return m_maxLines.value_or(5); }

public Q_SLOTS:
    void _showFullscreenDialog();

Q_SIGNALS:
    void textEdited(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _onFocusChange();
    void applyDecoration();
    void applyHeight();
    void editorClosing(const QString &text, const QString &openedWith, bool panelWasOpen);

    QString m_label;
    QString m_hint;
    std::optional<std::pair<QString, QString>> m_decoration;
    std::optional<int> m_maxLines;
    bool m_readOnly = false;
    bool m_autofocus = false;
    bool m_autofocusDone = false;
    bool m_hasFocus = false;
    bool m_settingText = false;
    QLabel *m_fieldLabel = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QToolButton *m_link = nullptr;
    QPointer<FullScreenTextEditor> m_editor;
};

} // namespace vanti::ui
