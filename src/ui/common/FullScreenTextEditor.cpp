#include "ui/common/FullScreenTextEditor.h"

#include "core/platform/Bilingual.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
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

    auto *topBar = new QHBoxLayout;
    topBar->setContentsMargins(8, 6, 8, 6);
    m_back = new QToolButton(this);
    m_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    m_back->setAutoRaise(true);
    m_back->setToolTip(T::pick("返回 (Esc)", "Back (Esc)"));
    auto *titleLabel = new QLabel(title, this);
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleLabel->setFont(titleFont);
    m_complete = new QToolButton(this);
    m_complete->setText(T::pick("完成", "Complete"));
    m_complete->setAutoRaise(true);
    m_complete->setToolTip(T::pick("完成 (Ctrl+Enter)", "Complete (Ctrl+Enter)"));
    m_complete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    topBar->addWidget(m_back);
    topBar->addWidget(titleLabel, 1);
    topBar->addWidget(m_complete);
    layout->addLayout(topBar);

    m_editor = new QPlainTextEdit(text, this);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setPlaceholderText(hint);
    layout->addWidget(m_editor, 1);

    auto *bottomBar = new QHBoxLayout;
    bottomBar->setContentsMargins(8, 6, 8, 6);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const QString &token : quickInsertTokens()) {
        auto *button = new QToolButton(this);
        button->setObjectName(token);
        button->setText(token);
        button->setFont(mono);
        // The caret stays in the text while the button is pressed.
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(T::pick("在光标处插入 ", "Insert at the caret: ") + token);
        connect(button, &QToolButton::clicked, this, [this, token] { insertToken(token); });
        bottomBar->addWidget(button);
    }
    bottomBar->addStretch();
    layout->addLayout(bottomBar);

    connect(m_back, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_complete, &QToolButton::clicked, this, &QDialog::accept);

    // Fill the window the field belongs to.
    if (QWidget *window = parent ? parent->window() : nullptr) {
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
    QTextCursor cursor = m_editor->textCursor();
    cursor.insertText(token);
    m_editor->setTextCursor(cursor);
    m_editor->setFocus();
}

void FullScreenTextEditor::done(int result)
{
    // Back, Esc and Complete all keep the edit.
    if (!m_closing) {
        m_closing = true;
        Q_EMIT closing(m_editor->toPlainText());
    }
    QDialog::done(result);
}

} // namespace vanti::ui
