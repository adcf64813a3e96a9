/*
 * Shows a row of checkable buttons and reports taps, leaving it to the owner to decide which one
 * is selected. A click puts the check marks back and emits tapped; the mark moves when setSelected
 * is called, and paintEvent draws the pill from the same index. m_destinations and m_buttons run
 * in parallel, so one index serves both lists and the signal. Labels and colours are set at
 * construction and again on language and palette changes, while an event filter on the buttons
 * tracks keyboard focus for the ring.
 */
#include "ui/shell/BottomNavigationBar.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToastClearance.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace vanti::ui {

namespace {
constexpr int kIconSize = 24;
// The style sheet in recolour() spells out this property name, so change both together.
const char *const kKeyboardFocus = "keyboardFocus";
}

// A Destination holds bare char pointers that are read again on every relabel and recolour, so the
// strings must outlive the bar, as literals do.
BottomNavigationBar::BottomNavigationBar(QList<Destination> destinations, QWidget *parent)
    : QWidget(parent), m_destinations(std::move(destinations))
{
    setObjectName(QStringLiteral("bottomNavigationBar"));
    ToastClearance::keepClear(this);
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);
    for (int i = 0; i < m_destinations.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("tabButton%1").arg(i));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        button->setFocusPolicy(Qt::TabFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->installEventFilter(this);
        // A checkable button has already toggled itself when clicked arrives. With tab 0 selected,
        // a click on tab 2 checks it, the handler unchecks it because 2 is not 0, and tapped(2)
        // follows. A click on the selected tab is undone the same way and still reported.
        connect(button, &QToolButton::clicked, this, [this, i] {
            // The page decides the selection; keep the mark where it is until it does.
            m_buttons[i]->setChecked(i == m_selected);
            // A focus left on another destination goes with the choice, without a ring.
            for (QToolButton *other : std::as_const(m_buttons))
                if (other != m_buttons[i] && other->hasFocus())
                    m_buttons[i]->setFocus(Qt::MouseFocusReason);
            Q_EMIT tapped(i);
        });
        layout->addWidget(button);
        m_buttons.append(button);
    }
    // These calls loop over m_buttons, so they have to come after it is filled.
    retranslate();
    recolour();
    setSelected(0);
}

// setChecked does not emit clicked, so selecting from code never emits tapped. The index is not
// checked: -1 clears every mark, and paintEvent then draws no pill.
void BottomNavigationBar::setSelected(int index)
{
    m_selected = index;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == index);
}

QString BottomNavigationBar::label(int index) const
{
    return m_buttons.value(index) ? m_buttons[index]->text() : QString();
}

bool BottomNavigationBar::showsFocusRing(const QToolButton *button)
{
    return button && button->hasFocus() && button->property(kKeyboardFocus).toBool();
}

bool BottomNavigationBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // The cast relies on this filter being installed on the tool buttons alone.
        auto *button = static_cast<QToolButton *>(watched);
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // FocusOut always gives false, so the ring goes when the focus does. Focus from the click
        // handler or from activating the window gives false as well.
        const bool keyboard = event->type() == QEvent::FocusIn &&
                              (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                               reason == Qt::ShortcutFocusReason);
        // An unset property reads as false, so a button is polished again only when its ring
        // really appears or goes.
        if (button->property(kKeyboardFocus).toBool() != keyboard) {
            button->setProperty(kKeyboardFocus, keyboard);
            // The style rules read the property when the button is polished.
            button->style()->unpolish(button);
            button->style()->polish(button);
            button->update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BottomNavigationBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        recolour();
    QWidget::changeEvent(event);
}

void BottomNavigationBar::retranslate()
{
    for (int i = 0; i < m_buttons.size(); ++i) {
        const QString text = T::pick(m_destinations[i].labelZh, m_destinations[i].labelEn);
        m_buttons[i]->setText(text);
        // Shortcut numbers start at 1: index 0 shows "Ctrl+1".
        m_buttons[i]->setToolTip(QStringLiteral("%1 (Ctrl+%2)").arg(text).arg(i + 1));
    }
}

void BottomNavigationBar::recolour()
{
    const ColorScheme &s = ShellTheme::scheme();
    for (int i = 0; i < m_buttons.size(); ++i) {
        QIcon icon;
        const char *name = m_destinations[i].icon;
        icon.addPixmap(
            ShellTheme::tintedIcon(QString::fromLatin1(name), s.onSurfaceVariant, kIconSize),
            QIcon::Normal, QIcon::Off);
        // A tool button draws the On pixmap while checked, so setSelected need not touch the
        // icons.
        icon.addPixmap(
            ShellTheme::tintedIcon(QString::fromLatin1(name), s.onSecondaryContainer, kIconSize),
            QIcon::Normal, QIcon::On);
        m_buttons[i]->setIcon(icon);
    }
    // The transparent border takes the same 1 px as the ring, so a button keeps its size when the
    // ring appears.
    setStyleSheet(
        QStringLiteral("#bottomNavigationBar QToolButton { color: %1;"
                       " border: 1px solid transparent; border-radius: 14px; padding: 4px 8px; }"
                       "#bottomNavigationBar QToolButton:focus { background: transparent;"
                       " outline: none; }"
                       "#bottomNavigationBar QToolButton:hover { background: %2; }"
                       "#bottomNavigationBar QToolButton:checked { color: %3; font-weight: bold; }"
                       "#bottomNavigationBar QToolButton[keyboardFocus=\"true\"] {"
                       " border: 1px solid %4; }")
            .arg(s.onSurfaceVariant.name(), s.surfaceContainerHigh.name(), s.onSurface.name(),
                 s.outline.name()));
}

void BottomNavigationBar::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), ShellTheme::scheme().surfaceContainer);
    // The selection pill behind the checked destination's icon.
    QToolButton *checked = m_buttons.value(m_selected);
    if (!checked)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect b = checked->geometry();
    // A button at x 8 and 100 wide has its centre at 57, so the pill runs from 25 for 64 px. It is
    // 24 + 8 = 32 high with a radius of 16. The bar paints before its child buttons, which puts
    // the icon on top.
    const QRectF pill(b.center().x() - 32, b.top() + 2, 64, kIconSize + 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellTheme::scheme().secondaryContainer);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

} // namespace vanti::ui
