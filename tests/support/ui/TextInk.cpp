#include "tests/support/ui/TextInk.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace vanti::test {

QString longMessage(int characters)
{
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("Paragraph %1 of a long message: the lantern by the door burned "
                               "low, and she read on past midnight without a sound.\n\n")
                    .arg(i);
    return text;
}

int inkIn(const QImage &image, int top, int bottom)
{
    QHash<QRgb, int> counts;
    for (int y = top; y < bottom; y += 2)
        for (int x = 0; x < image.width(); x += 2)
            ++counts[image.pixel(x, y)];
    QRgb common = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    int ink = 0;
    for (int y = top; y < bottom; y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            const int diff = qAbs(qRed(p) - qRed(common)) + qAbs(qGreen(p) - qGreen(common)) +
                             qAbs(qBlue(p) - qBlue(common));
            ink += diff > 120 ? 1 : 0;
        }
    }
    return ink;
}

QString blankBand(const QImage &image, const QString &where, int band)
{
    if (image.height() <= band)
        return where + QStringLiteral(": only %1 rows").arg(image.height());
    for (int top = 0; top + band <= image.height(); top += band)
        if (inkIn(image, top, top + band) <= 40)
            return where + QStringLiteral(": rows %1-%2 blank").arg(top).arg(top + band);
    return {};
}

QImage shownOver(QWidget *widget, const QColor &backdrop)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString blankWhileScrolling(QAbstractScrollArea &view, const QString &where,
                            const std::function<QImage()> &frame)
{
    QScrollBar *bar = view.verticalScrollBar();
    // A screen at a time, and the bottom itself.
    for (int value = 0;; value = std::min(value + 700, bar->maximum())) {
        bar->setValue(value);
        const QImage shown = frame ? frame() : view.viewport()->grab().toImage();
        if (inkIn(shown, 100, std::min(700, shown.height())) <= 40)
            return where + QStringLiteral(": blank at %1 of %2").arg(value).arg(bar->maximum());
        if (value >= bar->maximum())
            return {};
    }
}

} // namespace vanti::test
