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
    if (!texts.message.isEmpty())
        layout->addWidget(new QLabel(texts.message, this));
    auto *instruction = new QLabel(texts.instruction, this);
    instruction->setWordWrap(true);
    layout->addWidget(instruction);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(texts.hint);
    layout->addWidget(m_field);
    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    auto *del = buttons->addButton(T::pick("删除", "Delete"), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    del->setObjectName(QStringLiteral("deleteButton"));
    del->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(del, &QPushButton::clicked, this, &TypedConfirmDialog::tryConfirm);
    layout->addWidget(buttons);
    m_field->setFocus();
}

void TypedConfirmDialog::tryConfirm()
{
    const QString typed = m_texts.trimInput ? m_field->text().trimmed() : m_field->text();
    if (typed == QLatin1String("delete")) {
        accept();
        return;
    }
    ToastUtils::showWarning(m_texts.mismatchWarning);
}

} // namespace vanti::ui
