/*
 * Shortens the text only while painting, against the width of that moment, so a resize needs no
 * new text.
 */
#include "ui/common/ElidedLabel.h"

#include "ui/common/PlainText.h"

#include <QPainter>

namespace vanti::ui {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : ElidedLabel(parent)
{
    setWholeText(text);
}

void ElidedLabel::setWholeText(const QString &text)
{
    PlainText::set(this, text);
    PlainText::setToolTip(this, text);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // QLabel's own minimum width is that of the whole text, which would keep a layout from
    // narrowing the label.
    return {24, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    // This replaces QLabel's painting altogether, so an alignment set on the label has no effect.
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

} // namespace vanti::ui
