/*
 * Shows a tab's title in the current language over an empty page, setting it once at construction
 * and again on each LanguageChange event.
 */
#include "ui/shell/TabPlaceholderPage.h"

#include "core/platform/Bilingual.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace vanti::ui {

// Keeps the two pointers, not copies, so the strings must outlive the page; the string literals of
// the home page's tab table do.
TabPlaceholderPage::TabPlaceholderPage(const char *titleZh, const char *titleEn, QWidget *parent)
    : QWidget(parent), m_zh(titleZh), m_en(titleEn)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("tabTitle"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    m_title->setFont(font);
    layout->addWidget(m_title);
    layout->addStretch(1);
    retranslate();
}

QString TabPlaceholderPage::title() const
{
    return m_title->text();
}

void TabPlaceholderPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void TabPlaceholderPage::retranslate()
{
    m_title->setText(T::pick(m_zh, m_en));
}

} // namespace vanti::ui
