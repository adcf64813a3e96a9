/*
 * Fills two fields from a record and turns them back into one. The constructor loads the fields,
 * result() reads and checks them, and save() emits saved() only when result() has a value. The
 * form neither stores the record nor closes itself; both are left to whoever handles saved().
 */
#include "ui/creator/CommonTextEditPage.h"

#include "core/platform/Bilingual.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

CommonTextEditPage::CommonTextEditPage(const Record &record, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CommonTextEditPage"));
    const QString title = T::pick("常用文字", "Common Texts");
    setWindowTitle(title);
    PageTitleBar *bar = nullptr;
    QVBoxLayout *column = PageTitleBar::layOutPage(this, title, &bar);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setLeading(PageTitleBar::Leading::Close);
    bar->backButton()->setObjectName(QStringLiteral("closeButton"));
    m_save = bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, &CommonTextEditPage::save);

    auto *nameLabel = new QLabel(T::pick("名称（可选）", "Name (Optional)"), this);
    m_name = new QLineEdit(json::getString(record, "name"), this);
    m_name->setObjectName(QStringLiteral("nameField"));
    nameLabel->setBuddy(m_name);
    column->addWidget(nameLabel);
    column->addWidget(m_name);
    column->addSpacing(16);
    m_text = new TextareaWithFullScreen(this);
    m_text->setObjectName(QStringLiteral("textField"));
    m_text->setLabel(T::pick("文字内容", "Text Content"));
    m_text->setHint(T::pick("请输入文字内容", "Please enter text content"));
    m_text->setText(json::getString(record, "text"));
    // The stretch factor of 1 gives the text area the height the name field leaves over.
    column->addWidget(m_text, 1);
}

std::optional<Record> CommonTextEditPage::result() const
{
    const QString text = m_text->text().trimmed();
    // The check runs on the trimmed text, so blanks and line breaks alone count as empty. With
    // name " Bye " and text " see you " the result holds "Bye" and "see you"; an empty name is
    // allowed and kept as "".
    if (text.isEmpty())
        return std::nullopt;
    Record out = Record::object();
    out["name"] = m_name->text().trimmed().toStdString();
    out["text"] = text.toStdString();
    return out;
}

void CommonTextEditPage::save()
{
    const auto record = result();
    if (!record) {
        ToastUtils::showWarning(T::pick("请输入文字内容", "Please enter text content"));
        return;
    }
    Q_EMIT saved(*record);
}

} // namespace vanti::ui
