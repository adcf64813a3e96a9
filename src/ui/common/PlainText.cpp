#include "ui/common/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace vanti::ui {

void PlainText::set(QLabel *label, const QString &text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QLabel *PlainText::label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    set(label, text);
    return label;
}

void PlainText::setToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(toolTip(text));
}

QString PlainText::toolTip(const QString &text)
{
    // A tool tip has no format of its own: it is rich text when it looks like it. Escaped
    // rich text shows every character as typed; text that does not look like it stays as is.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void PlainText::keepPlain(QMessageBox *box)
{
    box->setTextFormat(Qt::PlainText);
}

} // namespace vanti::ui
