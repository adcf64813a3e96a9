/*
 * Shows and hides a search field by animating the bar's maximum height. slideOpen() and
 * slideShut() set m_open at once and start the same animation towards the new end; its finished
 * handler then settles visibility and height. The close button and Escape only emit closeRequested
 * and leave the call of slideShut() to the owner.
 */
#include "ui/common/SlidingSearchBar.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "ui/common/ShellTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QToolButton>

namespace vanti::ui {

SlidingSearchBar::SlidingSearchBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("searchBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 12, 4);
    row->setSpacing(4);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->addAction(ShellTheme::icon(QStringLiteral("search"),
                                        ShellTheme::scheme().onSurfaceVariant),
                       QLineEdit::LeadingPosition);
    row->addWidget(m_field, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("searchCloseButton"));
    m_close->setIcon(ShellTheme::icon(QStringLiteral("close")));
    m_close->setIconSize(QSize(22, 22));
    m_close->setAutoRaise(true);
    row->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, &SlidingSearchBar::closeRequested);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_field);
    // Escape counts only while the field itself has the focus, so elsewhere the key stays free for
    // the page.
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, &SlidingSearchBar::closeRequested);

    m_slide = new QPropertyAnimation(this, "maximumHeight", this);
    m_slide->setDuration(Intervals::current().searchSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    // A slide stopped on the way emits no finished signal, so a reversed slide cannot hide the bar
    // or lift its limit early.
    connect(m_slide, &QPropertyAnimation::finished, this, [this] {
        // Open, the bar takes the height its contents want again (a larger font, say).
        setVisible(m_open);
        if (m_open)
            setMaximumHeight(QWIDGETSIZE_MAX);
    });
    setMaximumHeight(0);
    hide();
    retranslate();
}

void SlidingSearchBar::slideOpen()
{
    if (!m_open) {
        m_open = true;
        show();
        m_slide->stop();
        // A bar caught while shutting goes on from where it is: a limit of 20 with 44 wanted
        // starts at 20, a shut bar at 0.
        m_slide->setStartValue(std::min(maximumHeight(), sizeHint().height()));
        m_slide->setEndValue(sizeHint().height());
        m_slide->start();
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
}

void SlidingSearchBar::slideShut()
{
    if (!m_open)
        return;
    m_open = false;
    m_field->clear();
    m_slide->stop();
    // Once open, the maximum is QWIDGETSIZE_MAX, so the real height has to be the start or most of
    // the slide would show no change.
    m_slide->setStartValue(std::min(height(), maximumHeight()));
    m_slide->setEndValue(0);
    m_slide->start();
}

void SlidingSearchBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void SlidingSearchBar::retranslate()
{
    const QString close = T::pick("关闭搜索", "Close search");
    m_close->setToolTip(close);
    m_close->setAccessibleName(close);
}

} // namespace vanti::ui
