/*
 * Builds the whole form in the constructor: two radio buttons for the range and a row with confirm
 * and cancel. The button box's signals end the dialog through accept() or reject(), and
 * selectedOnly() then tells which range was picked. The widgets belong to the dialog as their
 * parent, so the raw member pointers need no deleting here.
 */
#include "ui/share/TextShareDialog.h"

#include "core/platform/Bilingual.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vanti::ui {

TextShareDialog::TextShareDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("textShareDialog"));
    setWindowTitle(T::pick("文本分享", "Share as text"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->setSpacing(8);

    auto *title = new QLabel(windowTitle(), this);
    QFont bold = title->font();
    bold.setBold(true);
    // Relative to the label's own size: 10 points become 12.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(
        new QLabel(T::pick("请选择要分享的内容范围：", "Please select the content range to share:"),
                   this));

    // Exclusive by default, so checking one choice clears the other. The group only links the
    // buttons; the layout places them.
    auto *choices = new QButtonGroup(this);
    m_selected = new QRadioButton(T::pick("分享选中内容", "Share selected content"), this);
    m_selected->setObjectName(QStringLiteral("selectedChoice"));
    m_all = new QRadioButton(T::pick("分享对话全部内容", "Share all content"), this);
    m_all->setObjectName(QStringLiteral("allChoice"));
    choices->addButton(m_selected);
    choices->addButton(m_all);
    m_selected->setChecked(true);
    layout->addWidget(m_selected);
    layout->addWidget(m_all);
    layout->addSpacing(8);

    auto *buttons = new QDialogButtonBox(this);
    // The role, not the order of adding, decides whether a click emits accepted or rejected.
    QPushButton *cancel = buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    m_confirm = buttons->addButton(T::pick("确定", "Confirm"), QDialogButtonBox::AcceptRole);
    m_confirm->setObjectName(QStringLiteral("confirmButton"));
    m_confirm->setProperty("primary", true);
    // Enter confirms unless another button takes it.
    m_confirm->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool TextShareDialog::selectedOnly() const
{
    // Asking one button is enough, as one of the two is checked from the start.
    return m_selected->isChecked();
}

} // namespace vanti::ui
