#pragma once

#include <QDialog>
#include <QPushButton>

class QPlainTextEdit;
class QToolButton;

namespace vanti::ui {

// The full-window editor of TextareaWithFullScreen: a top bar (back arrow, title, "Complete"),
// the text filling the window, and quick-insert buttons for "{{user}}", "{{char}}" and
// "{{original}}". Every way of leaving (back arrow, Complete, Esc, closing the window) keeps the
// text: the dialog emits closing() with it, then closes.
class FullScreenTextEditor : public QDialog
{
    Q_OBJECT
public:
    FullScreenTextEditor(const QString &title, const QString &hint, const QString &text,
                         QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    QToolButton *backButton() const { return m_back; }
    QAbstractButton *completeButton() const { return m_complete; }
    // The quick-insert button of a token ("{{user}}", ...).
    QToolButton *quickInsertButton(const QString &token) const;

    static QStringList quickInsertTokens();

    // Replaces the selection (or inserts at the caret) with the token; the caret ends after it.
    void insertToken(const QString &token);

    void done(int result) override;

Q_SIGNALS:
    void closing(const QString &text);

private:
    QPlainTextEdit *m_editor = nullptr;
    QToolButton *m_back = nullptr;
    QPushButton *m_complete = nullptr;
    bool m_closing = false;
};

} // namespace vanti::ui
