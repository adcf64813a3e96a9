/*
 * Paints a card and runs a stored callback on a left click or on Enter or Space. Both input paths
 * end in click(), which alone checks that the card is enabled and the callback is set.
 */
#include "ui/stories/ClickableCard.h"

#include "ui/common/PaintedCardList.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vanti::ui {

ClickableCard::ClickableCard(std::function<void()> onClick, QWidget *parent)
    : QFrame(parent), m_onClick(std::move(onClick))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint on enter and leave; paintEvent() reads underMouse() and would otherwise
    // show a stale hover state.
    setAttribute(Qt::WA_Hover);
}

void ClickableCard::click()
{
    if (m_onClick && isEnabled())
        m_onClick();
}

void ClickableCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    cardlist::paintCard(painter, rect().adjusted(1, 1, -1, -1), isEnabled() && underMouse(),
                        hasFocus());
}

void ClickableCard::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the card cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        click();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ClickableCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        click();
        return;
    }
    QFrame::keyPressEvent(event);
}

} // namespace vanti::ui
