/*
 * Builds a dialog that collects a feedback type and a free text about a role and hands both to a
 * callback given by the caller. The constructor does all the work: it lays out heading, question,
 * type list, text field and button row from top to bottom, then wires the submit button. The
 * dialog sends and stores nothing itself, so what happens to the feedback is up to the callback,
 * which may be empty.
 */
#include "ui/chat/ChatFeedbackDialog.h"

#include "core/chat/ChatMenuTargets.h"
#include "core/platform/Bilingual.h"
#include "ui/common/DialogButtonRow.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

ChatFeedbackDialog::ChatFeedbackDialog(const QString &roleName, Submit onSubmit, QWidget *parent)
    : QDialog(parent), m_onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("feedbackDialog"));
    const QString title = ChatMenuTargets::feedbackTitle(roleName);
    setWindowTitle(title);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(10);
    auto *heading = new QLabel(title, this);
    // The title is made from the role name, and a QLabel would otherwise detect markup in it and
    // render it as rich text.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont headingFont = heading->font();
    // Scales with the label's own font: a 10 pt font gives a 12 pt heading.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    auto *question = new QLabel(ChatMenuTargets::feedbackQuestion(roleName), this);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    layout->addWidget(question);

    layout->addWidget(new QLabel(T::pick("问题类型", "Feedback type"), this));
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("feedbackType"));
    m_type->addItems(ChatMenuTargets::feedbackTypes());
    m_type->setCurrentIndex(0);
    layout->addWidget(m_type);

    layout->addWidget(new QLabel(T::pick("具体反馈", "Feedback content"), this));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("feedbackText"));
    m_text->setPlaceholderText(T::pick("请描述您在这段对话中遇到的具体问题",
                                       "Please describe the specific problem you encountered in "
                                       "this conversation"));
    // Tab moves on to the next control instead of typing a tab character, so the form stays usable
    // by keyboard.
    m_text->setTabChangesFocus(true);
    // Height follows the font: with a line spacing of 18 pixels it is 18 * 5 + 16 = 106.
    m_text->setFixedHeight(m_text->fontMetrics().lineSpacing() * 5 + 16);
    layout->addWidget(m_text);

    const DialogButtonRow buttons =
        addDialogButtonRow(this, layout, T::pick("提交反馈", "Submit feedback"),
                           QStringLiteral("submitButton"));
    m_cancel = buttons.cancel;
    m_submit = buttons.primary;
    connect(m_submit, &QPushButton::clicked, this, [this] {
        // Both values are copied before accept() closes the dialog, so the callback gets them
        // whatever closing does to the fields. The text is passed as typed, even when it is empty.
        const QString type = m_type->currentText();
        const QString text = m_text->toPlainText();
        accept();
        if (m_onSubmit)
            m_onSubmit(type, text);
    });
}

} // namespace vanti::ui
