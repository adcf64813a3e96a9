#include "ui/livepages/LivePageOverlayDialog.h"

#include "core/platform/Bilingual.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

LivePageOverlayDialog::LivePageOverlayDialog(Inputs inputs, QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("livePageOverlayDialog"));
    setWindowTitle(m_inputs.name.isEmpty() ? m_inputs.slug : m_inputs.name);
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    layout->addWidget(title);
    auto *message = new QLabel(unavailableText(), this);
    message->setObjectName(QStringLiteral("livePageUnavailable"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(T::pick("关闭", "Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString LivePageOverlayDialog::unavailableText()
{
    return T::pick("此系统无法打开 LivePage（没有网页视图）",
                   "LivePages cannot open on this system (no web view)");
}

LivePageOverlayDialog *LivePageOverlayDialog::show(Inputs inputs, QWidget *parent)
{
    auto *dialog = new LivePageOverlayDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->QDialog::open();
    return dialog;
}

} // namespace vanti::ui
