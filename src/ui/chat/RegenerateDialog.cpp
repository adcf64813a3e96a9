/*
 * Asks whether to regenerate a reply and turns the way the dialog closed into a
 * ChatRegenerate::Choice. Callers await ask, which opens the dialog, copies its choice as it
 * finishes and returns the copy. The result code carries the decision: Accepted comes with the
 * trimmed suggestion, kUndo stands for the undo button, and anything else leaves the choice as
 * constructed. The height of the text field is fitted on first show, when the style's measures are
 * known.
 */
#include "ui/chat/RegenerateDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/ShellTheme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace vanti::ui {

RegenerateDialog::RegenerateDialog(bool offerUndo, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("regenerateDialog"));
    setWindowTitle(T::pick("确认重新生成", "Confirm regenerate"));
    setMinimumWidth(400);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto *question = new QLabel(
        T::pick("确定要重新生成AI回复吗？", "Are you sure you want to regenerate the AI response?"),
        this);
    question->setWordWrap(true);
    layout->addWidget(question);

    auto *label = new QLabel(T::pick("重写意见（可选）：", "Rewrite suggestion (optional):"), this);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);

    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("rewriteSuggestionField"));
    // Tab moves on to the next control instead of being typed into the suggestion.
    m_field->setTabChangesFocus(true);
    m_field->setPlaceholderText(T::pick("请输入重写意见，如：更简洁一些、更详细一些、换个角度等...",
                                        "Please enter rewrite suggestion, such as: more concise, "
                                        "more detailed, different perspective..."));
    layout->addWidget(m_field);

    if (offerUndo) {
        m_undo = new QToolButton(this);
        m_undo->setObjectName(QStringLiteral("undoButton"));
        m_undo->setIcon(ShellTheme::icon(QStringLiteral("restore")));
        m_undo->setIconSize(QSize(22, 22));
        m_undo->setAutoRaise(true);
        m_undo->setToolTip(T::pick("撤销上一次替换", "Undo last replacement"));
        // Closes with a code of its own, so finished is emitted but neither accepted nor rejected.
        connect(m_undo, &QToolButton::clicked, this, [this] { done(kUndo); });
        layout->addWidget(m_undo, 0, Qt::AlignLeft);
    }

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    m_confirm = buttons->addButton(T::pick("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_field->setFocus();
}

void RegenerateDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The fit is done once; later shows keep the size the user may have given the dialog.
    if (m_fieldFitted)
        return;
    // Three lines show and a longer suggestion scrolls. The field's frame and padding come from
    // the style, so they are measured once it is laid out.
    m_fieldFitted = true;
    // Frame and padding together: a field 100 px high with a 96 px viewport has 4 px.
    const int chrome = m_field->height() - m_field->viewport()->height();
    // With 16 px lines and a document margin of 4 this is 48 + 8 = 56, so the field becomes 4 + 56
    // + 1 = 61 px high.
    const int text = 3 * m_field->fontMetrics().lineSpacing()
                     + 2 * int(std::ceil(m_field->document()->documentMargin()));
    m_field->setFixedHeight(chrome + text + 1);
    // Applies the new field height to the layout before the dialog's own height is worked out from
    // it.
    layout()->activate();
    // The wrapped question makes the height depend on the width; where the layout reports no such
    // dependence, the size hint is used.
    resize(width(), heightForWidth(width()) > 0 ? heightForWidth(width()) : sizeHint().height());
}

ChatRegenerate::Choice RegenerateDialog::choice() const
{
    ChatRegenerate::Choice out;
    if (result() == QDialog::Accepted) {
        out.kind = ChatRegenerate::Choice::Kind::Confirm;
        out.rewriteSuggestion = m_field->toPlainText().trimmed();
    } else if (result() == kUndo && m_undo) {
        out.kind = ChatRegenerate::Choice::Kind::Undo;
    }
    return out;
}

QCoro::Task<ChatRegenerate::Choice> RegenerateDialog::ask(QWidget *parent, bool offerUndo)
{
    auto *dialog = new RegenerateDialog(offerUndo, parent);
    // Deletion on close is deferred, so the finished handler below can still read the field.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Read as it closes: the dialog is gone by the time the wait ends.
    auto chosen = std::make_shared<ChatRegenerate::Choice>();
    // The shared pointer keeps the choice alive for both the handler and the coroutine. A dialog
    // destroyed without finishing leaves it as constructed.
    connect(dialog, &QDialog::finished, dialog, [dialog, chosen] { *chosen = dialog->choice(); });
    auto waiting = openAndWait(dialog);
    co_await std::move(waiting);
    co_return *chosen;
}

} // namespace vanti::ui
