/*
 * Asks the user to type a confirmation word before a server is deleted. The Delete button and the
 * Enter key in the field both lead to tryDelete(), which either accepts the dialog or warns and
 * leaves it open. The dialog deletes nothing itself: the caller learns the outcome from the
 * dialog's accepted or rejected result.
 */
#include "ui/mcp/McpDeleteConfirmDialog.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

McpDeleteConfirmDialog::McpDeleteConfirmDialog(const QString &serverName, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mcpDeleteConfirmDialog"));
    setWindowTitle(T::pick("确认删除", "Confirm Delete"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(T::pick("确定要删除服务器 %1 吗？此操作无法撤销。",
                                    "Are you sure you want to delete server %1? This action cannot be undone.")
                                .arg(serverName),
                            this);
    // The server name is part of this text; as plain text, a name such as "<b>x</b>" is shown
    // literally instead of being rendered as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    const QString prompt = T::pick("请输入\"delete\"以确认删除", "Please enter \"delete\" to confirm deletion");
    layout->addWidget(new QLabel(prompt, this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("confirmEdit"));
    m_edit->setPlaceholderText(prompt);
    layout->addWidget(m_edit);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // ActionRole does not close the dialog, so a click ends in accept() only by way of
    // tryDelete().
    auto *remove = buttons->addButton(T::pick("删除", "Delete"), QDialogButtonBox::ActionRole);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, &McpDeleteConfirmDialog::tryDelete);
    connect(m_edit, &QLineEdit::returnPressed, this, &McpDeleteConfirmDialog::tryDelete);
    layout->addWidget(buttons);
}

void McpDeleteConfirmDialog::setConfirmation(const QString &text)
{
    // Only fills the field; tryDelete() must still be called to check it.
    m_edit->setText(text);
}

void McpDeleteConfirmDialog::tryDelete()
{
    // The comparison is case-sensitive and untrimmed: "Delete" and "delete " are both refused.
    if (m_edit->text() != QLatin1String("delete")) {
        ToastUtils::showWarning(T::pick("输入的确认词不正确", "The input confirmation word is incorrect"));
        return;
    }
    accept();
}

} // namespace vanti::ui
