/*
 * Paints a translucent gradient behind a child widget and moves it by repainting at each step of
 * an endless animation. The constructor starts the animation, a value change asks for a repaint,
 * and paintEvent() reads the current value back; hiding the widget pauses the animation and
 * showing it resumes it.
 */
#include "ui/common/AnimatedGradientBackground.h"

#include "ui/common/GradientPainter.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vanti::ui {

AnimatedGradientBackground::AnimatedGradientBackground(QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child), m_animation(new QVariantAnimation(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(cycleMs);
    m_animation->setLoopCount(-1); // repeats from 0 to 1, never reversing
    // The curve bends time into the painted value: 2000 of the 8000 ms give about 0.15 and 4000 ms
    // give 0.5. Movement is slowest around the jump from 1 back to 0.
    m_animation->setEasingCurve(QEasingCurve::InOutSine);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_animation->start();
}

QList<QColor> AnimatedGradientBackground::colours()
{
    return {QColor::fromRgba(0x33FF6B6B), QColor::fromRgba(0x334ECDC4),
            QColor::fromRgba(0x3345B7D1), QColor::fromRgba(0x33FF6B6B)};
}

double AnimatedGradientBackground::animationValue() const
{
    return m_animation->currentValue().toDouble();
}

bool AnimatedGradientBackground::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void AnimatedGradientBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    GradientPainter(colours(), animationValue()).paint(painter, size());
}

// A page that is not on screen does not need a ticking animation.
void AnimatedGradientBackground::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first show finds the animation already running and leaves it alone; a later one goes on
    // from the value where it paused.
    if (m_animation->state() == QAbstractAnimation::Paused)
        m_animation->resume();
}

void AnimatedGradientBackground::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_animation->state() == QAbstractAnimation::Running)
        m_animation->pause();
}

} // namespace vanti::ui
