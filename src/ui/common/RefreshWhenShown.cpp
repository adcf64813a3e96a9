#include "ui/common/RefreshWhenShown.h"

#include <QEvent>
#include <QWidget>

namespace vanti::ui {

RefreshWhenShown::RefreshWhenShown(QWidget *part, std::function<void()> refresh)
    : QObject(part), m_part(part), m_refresh(std::move(refresh))
{
    part->installEventFilter(this);
}

bool RefreshWhenShown::partShown() const
{
    // Hidden by its own container (a tab not chosen) or inside a hidden part of its window; a
    // window that is not on screen yet still counts as shown, so that a page built before it
    // shows is drawn as it is.
    return m_part && m_part->isVisibleTo(m_part->window());
}

void RefreshWhenShown::request()
{
    if (partShown())
        refreshNow();
    else
        m_behind = true;
}

void RefreshWhenShown::refreshNow()
{
    m_behind = false;
    m_refresh();
    Q_EMIT refreshed();
}

bool RefreshWhenShown::eventFilter(QObject *watched, QEvent *event)
{
    // ShowToParent comes when the container shows the part, also while the window is hidden;
    // Show when it reaches the screen with an ancestor.
    const QEvent::Type type = event->type();
    if (m_behind && watched == m_part && (type == QEvent::ShowToParent || type == QEvent::Show) &&
        partShown())
        refreshNow();
    return QObject::eventFilter(watched, event);
}

} // namespace vanti::ui
