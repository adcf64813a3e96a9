/*
 * Builds its widgets once in the constructor and afterwards hands out what they hold. Nothing is
 * stored or checked here: Save closes the dialog as accepted, and the caller then reads text() and
 * addTime() before it deletes the dialog.
 */
#include "ui/memory/MemoryEditDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/DialogButtonRow.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

MemoryEditDialog::MemoryEditDialog(const QString &title, const QString &text, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("memoryEditDialog"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    m_text = new TextareaWithFullScreen(this);
    m_text->setObjectName(QStringLiteral("memoryText"));
    m_text->setLabel(T::pick("记忆内容", "Memory content"));
    m_text->setHint(T::pick("请输入记忆内容，每行一条记忆",
                            "Please enter memory content, one memory per line"));
    m_text->setMaxLines(8);
    m_text->setText(text);
    m_text->setAutofocus(true);
    // The stretch of 1 gives the text area the height left over when the dialog grows; the
    // heading, the box and the buttons have none.
    layout->addWidget(m_text, 1);

    m_addTime = new QCheckBox(T::pick("记忆追加时间", "Add time to memory"), this);
    m_addTime->setObjectName(QStringLiteral("addTimeBox"));
    layout->addWidget(m_addTime);

    const DialogButtonRow buttons =
        addDialogButtonRow(this, layout, T::pick("保存", "Save"), QStringLiteral("saveButton"));
    m_save = buttons.primary;
    // Save accepts whatever the field holds, an empty text included, so the caller has to decide
    // what that means.
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(480);
}

QString MemoryEditDialog::text() const
{
    return m_text->text();
}

bool MemoryEditDialog::addTime() const
{
    return m_addTime->isChecked();
}

} // namespace vanti::ui
