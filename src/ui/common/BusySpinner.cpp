/*
 * Paints a three-quarter arc turned by an endless animation: each new value is stored in m_angle
 * and asks for a repaint, and paintEvent() reads it from there. The show and hide events start and
 * stop the animation, so an owner only has to show or hide the widget.
 */
#include "ui/common/BusySpinner.h"

#include "ui/common/ShellTheme.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vanti::ui {

BusySpinner::BusySpinner(QWidget *parent, int size) : QWidget(parent)
{
    setObjectName(QStringLiteral("busySpinner"));
    setFixedSize(size, size);
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0);
    m_turn->setEndValue(360);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
        m_angle = angle.toInt();
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A tenth of the width, but at least 2: size 40 gives 4, size 16 gives 2 instead of 1.6. The
    // ring is inset by a whole pen, so the stroke, half a pen wide on either side, is not clipped.
    const qreal pen = std::max<qreal>(2, width() / 10.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(ShellTheme::scheme().primary, pen, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and grow counterclockwise, so the minus turns the arc
    // clockwise: 90 degrees becomes -1440.
    p.drawArc(ring, -m_angle * 16, 270 * 16);
}

// It turns only while shown: a hidden spinner costs nothing.
void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_turn->stop();
}

QWidget *BusySpinner::loadingPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    auto *spinner = new BusySpinner(page);
    spinner->setObjectName(QStringLiteral("loadingIndicator"));
    layout->addStretch(1);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return page;
}

} // namespace vanti::ui
