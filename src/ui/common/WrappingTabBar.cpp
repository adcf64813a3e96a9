/*
 * Builds a wrapping row of checkable tool buttons, where a tab's place in m_tabs is also its id in
 * the button group. Clicks, arrow keys and the first addTab() all end in setCurrentIndex(), which
 * keeps m_current, the checked button and the one focusable tab in step before it emits
 * currentChanged().
 */
#include "ui/common/WrappingTabBar.h"

#include "ui/common/FlowLayout.h"
#include "ui/common/ShellTheme.h"

#include <QButtonGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>

namespace vanti::ui {

WrappingTabBar::WrappingTabBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("wrappingTabBar"));
    m_flow = new FlowLayout(this, 0, 0);
    m_flow->setContentsMargins(8, 0, 8, 0);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // idClicked comes from clicks alone, so the setChecked() calls in setCurrentIndex() do not
    // lead back here.
    connect(m_group, &QButtonGroup::idClicked, this, &WrappingTabBar::setCurrentIndex);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingTabBar::addTab(const QString &text)
{
    auto *tab = new QToolButton(this);
    tab->setObjectName(QStringLiteral("tab%1").arg(m_tabs.size()));
    tab->setText(text);
    tab->setCheckable(true);
    tab->setAutoRaise(true);
    tab->setCursor(Qt::PointingHandCursor);
    // One stop in the Tab chain, the arrow keys move along the tabs.
    tab->setFocusPolicy(m_tabs.isEmpty() ? Qt::TabFocus : Qt::NoFocus);
    // Key presses go to the tab that has the focus, not to the bar, so the bar watches each tab
    // for the arrow keys.
    tab->installEventFilter(this);
    const int index = int(m_tabs.size());
    m_group->addButton(tab, index);
    m_flow->addWidget(tab);
    m_tabs.append(tab);
    restyle();
    // The first tab selects itself and emits currentChanged(0), which a listener connected later
    // does not see.
    if (m_current < 0)
        setCurrentIndex(index);
    updateGeometry();
    return index;
}

QString WrappingTabBar::tabText(int index) const
{
    return m_tabs.value(index) ? m_tabs[index]->text() : QString();
}

void WrappingTabBar::setTabText(int index, const QString &text)
{
    if (QToolButton *tab = m_tabs.value(index)) {
        tab->setText(text);
        updateGeometry();
    }
}

QRect WrappingTabBar::tabRect(int index) const
{
    return m_tabs.value(index) ? m_tabs[index]->geometry() : QRect();
}

void WrappingTabBar::setCurrentIndex(int index)
{
    if (index < 0 || index >= count() || index == m_current)
        return;
    // Asked before m_current moves on: the focus has to follow the selection, or it would stay on
    // a tab that has just left the Tab chain.
    const bool hadFocus = m_current >= 0 && m_tabs[m_current]->hasFocus();
    m_current = index;
    for (int i = 0; i < count(); ++i) {
        m_tabs[i]->setChecked(i == index);
        m_tabs[i]->setFocusPolicy(i == index ? Qt::TabFocus : Qt::NoFocus);
    }
    if (hadFocus)
        m_tabs[index]->setFocus(Qt::TabFocusReason);
    Q_EMIT currentChanged(index);
}

int WrappingTabBar::heightForWidth(int width) const
{
    return m_flow->heightForWidth(width);
}

void WrappingTabBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

bool WrappingTabBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const int step = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
        if (step != 0 && m_current >= 0) {
            // Adding count() keeps the remainder from going negative: with 4 tabs, Left on tab 0
            // gives (0 - 1 + 4) % 4 = 3 and Right on tab 3 gives 4 % 4 = 0.
            setCurrentIndex((m_current + step + count()) % count());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WrappingTabBar::restyle()
{
    // On each tab itself: the bar's owner may rename the bar, and the app's rules for tool
    // buttons (a checked background) must not reach the tabs.
    const ColorScheme &s = ShellTheme::scheme();
    // The unchecked border is transparent rather than absent, so a tab keeps its size when it
    // becomes checked.
    const QString rules =
        QStringLiteral("QToolButton { padding: 10px 14px; color: %1; background: transparent;"
                       " border: none; border-bottom: 2px solid transparent; border-radius: 0; }"
                       "QToolButton:checked { color: %2; border-bottom-color: %2;"
                       " background: transparent; }"
                       "QToolButton:hover { background: %3; }")
            .arg(s.onSurfaceVariant.name(), s.primary.name(), s.surfaceContainerHigh.name());
    for (QToolButton *tab : std::as_const(m_tabs))
        tab->setStyleSheet(rules);
}

} // namespace vanti::ui
