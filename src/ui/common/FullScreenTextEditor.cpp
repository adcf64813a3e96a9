/*
 * Edits a text in a dialog laid over the owning window. The constructor builds the top bar, the
 * editor and a row of token buttons, whose clicks go to insertToken(). Leaving runs through
 * reject() or accept(), and both end in done(), which hands the text out through closing() before
 * the dialog finishes.
 */
#include "ui/common/FullScreenTextEditor.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PageTitleBar.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

FullScreenTextEditor::FullScreenTextEditor(const QString &title, const QString &hint,
                                           const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *topBar = new PageTitleBar(title, this);
    m_back = topBar->backButton();
    // Esc, like Alt+Left and the back button, leaves the editor keeping the text.
    auto *back = new QAction(this);
    back->setShortcut(QKeySequence::Back);
    connect(back, &QAction::triggered, this, &QDialog::reject);
    addAction(back);
    m_complete = topBar->addTextAction(T::pick("完成", "Complete"));
    m_complete->setToolTip(T::pick("完成 (Ctrl+Enter)", "Complete (Ctrl+Enter)"));
    // Plain Enter has to stay a line break in the editor, so the shortcut needs Ctrl.
    m_complete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    layout->addWidget(topBar);

    m_editor = new QPlainTextEdit(text, this);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setPlaceholderText(hint);
    layout->addWidget(m_editor, 1);

    auto *bottomBar = new QHBoxLayout;
    bottomBar->setContentsMargins(8, 6, 8, 6);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QString &token : quickInsertTokens()) {
        auto *button = new QToolButton(this);
        // quickInsertButton() finds the button by this object name, so it must stay equal to the
        // token.
        button->setObjectName(token);
        button->setText(token);
        button->setFont(mono);
        // The caret stays in the text while the button is pressed.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(T::pick("在光标处插入 ", "Insert at the caret: ") + token);
        // The token is captured by value, since the loop's reference is gone when the click comes.
        connect(button, &QToolButton::clicked, this, [this, token] { insertToken(token); });
        bottomBar->addWidget(button);
    }
    bottomBar->addStretch();
    layout->addLayout(bottomBar);

    connect(topBar, &PageTitleBar::backRequested, this, &QDialog::reject);
    connect(m_complete, &QPushButton::clicked, this, &QDialog::accept);

    // Fill the window the field belongs to.
    if (QWidget *window = parent ? parent->window() : nullptr) {
        // The origin is mapped to screen coordinates because the dialog is a top-level window of
        // its own.
        setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    } else if (QScreen *screen = this->screen()) {
        setGeometry(screen->availableGeometry());
    }
    m_editor->setFocus();
    m_editor->moveCursor(QTextCursor::End);
}

QStringList FullScreenTextEditor::quickInsertTokens()
{
    return {QStringLiteral("{{user}}"), QStringLiteral("{{char}}"), QStringLiteral("{{original}}")};
}

QToolButton *FullScreenTextEditor::quickInsertButton(const QString &token) const
{
    return findChild<QToolButton *>(token);
}

void FullScreenTextEditor::insertToken(const QString &token)
{
    // textCursor() returns a copy: the insertion changes the document, but the visible caret moves
    // behind the token when the copy is set back.
    QTextCursor cursor = m_editor->textCursor();
    cursor.insertText(token);
    m_editor->setTextCursor(cursor);
    m_editor->setFocus();
}

void FullScreenTextEditor::done(int result)
{
    // Back, Esc and Complete all keep the edit.
    if (!m_closing) {
        // Set before the signal, so that a slot which closes the dialog again cannot cause a
        // second closing().
        m_closing = true;
        Q_EMIT closing(m_editor->toPlainText());
    }
    QDialog::done(result);
}

} // namespace vanti::ui
