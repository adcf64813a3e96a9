/*
 * Prompts for a name, starting from a proposed one, and hands it back through name(). The confirm
 * button runs confirm() instead of accept(), so the check for blanks comes before the dialog can
 * close. Callers should read name() only after an accepted result, since it stays empty until
 * then.
 */
#include "ui/apiconfig/DuplicateConfigDialog.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

DuplicateConfigDialog::DuplicateConfigDialog(const QString &proposal, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(T::pick("创建API配置副本", "Create API Configuration Duplicate"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(T::pick("新配置名称", "New Configuration Name"), this);
    m_field = new QLineEdit(proposal, this);
    m_field->setObjectName(QStringLiteral("duplicateName"));
    m_field->setPlaceholderText(T::pick("请输入新配置的名称", "Please enter the name for the new configuration"));
    label->setBuddy(m_field);
    layout->addWidget(label);
    layout->addWidget(m_field);
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto *ok = buttons->addButton(T::pick("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("confirm"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &DuplicateConfigDialog::confirm);
    layout->addWidget(buttons);
    m_field->setFocus();
    // With the proposal selected, the first typed character replaces it.
    m_field->selectAll();
    resize(420, sizeHint().height());
}

void DuplicateConfigDialog::confirm()
{
    const QString trimmed = m_field->text().trimmed();
    if (trimmed.isEmpty()) {
        ToastUtils::showError(T::pick("请输入有效的名称", "Please enter a valid name"));
        return;
    }
    // Stored before accept(), so code reacting to the accepted signal already finds the name.
    m_name = trimmed;
    accept();
}

} // namespace vanti::ui
