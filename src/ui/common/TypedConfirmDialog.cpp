#include "ui/common/TypedConfirmDialog.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

TypedConfirmDialog::TypedConfirmDialog(const Texts &texts, QWidget *parent)
    : QDialog(parent), m_texts(texts)
{
    setWindowTitle(texts.title);
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    // Messages can quote user-given names: never read them as markup.
    if (!texts.message.isEmpty()) {
        auto *message = new QLabel(texts.message, this);
        message->setTextFormat(Qt::PlainText);
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    if (!texts.instruction.isEmpty()) {
        auto *instruction = new QLabel(texts.instruction, this);
        instruction->setTextFormat(Qt::PlainText);
        instruction->setWordWrap(true);
        layout->addWidget(instruction);
    }
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("confirmEdit"));
    m_field->setPlaceholderText(texts.hint);
    layout->addWidget(m_field);
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    const QString label =
        texts.confirmLabel.isEmpty() ? T::pick("删除", "Delete") : texts.confirmLabel;
    // The way on accepts (it stands right of Cancel) and is the default button: Enter in the
    // field presses it, which runs the check.
    m_confirm = buttons->addButton(label, QDialogButtonBox::AcceptRole);
    m_confirm->setDefault(true);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm->setObjectName(QStringLiteral("deleteButton"));
    // Drawn as every button that destroys something is.
    m_confirm->setProperty("destructive", true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &TypedConfirmDialog::tryConfirm);
    layout->addWidget(buttons);
    m_field->setFocus();
}

void TypedConfirmDialog::tryConfirm()
{
    const QString typed = m_texts.trimInput ? m_field->text().trimmed() : m_field->text();
    if (typed == m_texts.word) {
        accept();
        return;
    }
    ToastUtils::showWarning(m_texts.mismatchWarning);
}

} // namespace vanti::ui
