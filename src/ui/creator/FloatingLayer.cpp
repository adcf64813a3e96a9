/*
 * Rebuilds the layer's mask from its children that are not hidden, so the mouse reaches the layer
 * only over them. childEvent() puts an event filter on each child widget as it is added, and the
 * filter calls updateMask() when that child moves, resizes, is shown or is hidden. When the layer
 * itself is resized, the ball and panel are placed first and the mask is taken afterwards.
 */
#include "ui/creator/FloatingLayer.h"

#include "ui/creator/FloatingBallWidget.h"
#include "ui/creator/FloatingPanelDialog.h"

#include <QChildEvent>
#include <QEvent>

namespace vanti::ui {

FloatingLayer::FloatingLayer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("floatingLayer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    m_ball = new FloatingBallWidget(this);
    updateMask();
}

FloatingLayer::~FloatingLayer() = default;

FloatingPanelDialog *FloatingLayer::panel() const
{
    return findChild<FloatingPanelDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

void FloatingLayer::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    else if (event->removed())
        updateMask();
}

bool FloatingLayer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        updateMask();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingLayer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_ball->place();
    if (FloatingPanelDialog *p = panel())
        p->relayout();
    updateMask();
}

void FloatingLayer::updateMask()
{
    QRegion taken;
    for (QObject *object : children()) {
        auto *child = qobject_cast<QWidget *>(object);
        // isHidden() is the child's own state, so the mask can be computed before the layer is
        // shown.
        if (!child || child->isHidden() || child->geometry().isEmpty())
            continue;
        // A child's mask is in its own coordinates: for a child at (100, 50), its point (0, 0)
        // becomes (100, 50).
        taken += child->mask().isEmpty() ? QRegion(child->geometry())
                                         : child->mask().translated(child->pos());
    }
    // An empty mask would be no mask at all (the whole layer): with nothing shown the layer
    // lets every mouse event through instead.
    setAttribute(Qt::WA_TransparentForMouseEvents, taken.isEmpty());
    if (taken.isEmpty())
        clearMask();
    else
        setMask(taken);
}

} // namespace vanti::ui
