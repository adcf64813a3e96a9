/*
 * Builds a header button over a body widget and shows or hides the body as one flag changes.
 * Header clicks and calls from the owner both go through setOpen(), which brings the flag, the
 * chevron and the body's visibility into step before it tells listeners. Owners fill the section
 * through the body's layout.
 */
#include "ui/common/CollapsibleSection.h"

#include "ui/common/ShellTheme.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

CollapsibleSection::CollapsibleSection(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    m_header->setText(title);
    m_header->setAccessibleName(title);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setCursor(Qt::PointingHandCursor);
    QFont font = m_header->font();
    font.setBold(true);
    m_header->setFont(font);
    const auto &scheme = ShellTheme::scheme();
    m_header->setStyleSheet(
        QStringLiteral("QToolButton#sectionHeader { background: %1; border-radius: 12px;"
                       " padding: 10px 12px; text-align: left; }"
                       "QToolButton#sectionHeader:hover { background: %2; }")
            .arg(scheme.surfaceContainerHigh.name(), scheme.surfaceContainerHigh.lighter(120).name()));
    layout->addWidget(m_header);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("sectionBody"));
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(8, 4, 0, 4);
    layout->addWidget(m_body);

    connect(m_header, &QToolButton::clicked, this, [this] { setOpen(!m_open); });
    // Starting from true lets the setOpen(false) below pass its no-change check; without it the
    // body would stay visible and the header would have no chevron. That first openChanged(false)
    // goes out before an owner can connect.
    m_open = true;
    setOpen(false);
}

void CollapsibleSection::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    m_header->setIcon(
        ShellTheme::icon(open ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right")));
    m_body->setVisible(open);
    Q_EMIT openChanged(open);
}

} // namespace vanti::ui
