/*
 * Builds a modal dialog that asks for a typed word before a destructive step and reports the
 * answer only through its result code. The constructor does all the work: it lays out the message,
 * the input and two buttons, then wires Cancel to reject() and Confirm to a check of the input. It
 * clears no prompts itself, so the caller has to act on Accepted.
 */
#include "ui/ai/PromptResetAllDialog.h"

#include "core/platform/Bilingual.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

PromptResetAllDialog::PromptResetAllDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("resetAllDialog"));
    setWindowTitle(T::pick("重置全部提示词", "Reset All Prompts"));
    setModal(true);

    auto *layout = new QVBoxLayout(this);
    auto *message =
        new QLabel(T::pick("此操作将清除所有自定义提示词设置。\n请输入\"reset\"以确认操作。",
                           "This operation will clear all custom prompt settings. "
                           "Please enter 'reset' to confirm."),
                   this);
    message->setWordWrap(true);
    layout->addWidget(message);

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("confirmWord"));
    m_input->setPlaceholderText(T::pick("请输入\"reset\"", "Please enter 'reset'"));
    layout->addWidget(m_input);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel =
        buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *confirm =
        buttons->addButton(T::pick("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    layout->addWidget(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, [this] {
        // The comparison is case-sensitive and does not trim: "Reset", or "reset " with a trailing
        // space, ends as Rejected.
        if (m_input->text() == QLatin1String("reset"))
            accept();
        else
            reject();
    });
    m_input->setFocus();
}

} // namespace vanti::ui
