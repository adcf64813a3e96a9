/*
 * Makes labels for headings; a page title is a plain label passed through stylePageTitle.
 */
#include "ui/common/PageTitle.h"

#include <QLabel>

namespace vanti::ui {

QLabel *makePageTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    stylePageTitle(title);
    return title;
}

void stylePageTitle(QLabel *label)
{
    label->setObjectName(QStringLiteral("pageTitle"));
    QFont font = label->font();
    font.setBold(true);
    // Scales the label's current font, so 10 pt becomes 13 pt and a second call would enlarge it
    // again.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
}

QLabel *makeBoldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace vanti::ui
