/*
 * Judges from pixels whether text was drawn, without reading it. textRowsIn does the counting;
 * blankBand applies it to slices of one tall picture and blankWhileScrolling to a frame at each
 * scroll position. Both describe the first blank place, or answer an empty text.
 */
#include "tests/support/ui/TextInk.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace vanti::test {

// The length is tested before each paragraph is added, so the text ends with a whole one and may
// run past `characters`; zero gives an empty text.
QString longMessage(int characters)
{
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("Paragraph %1 of a long message: the lantern by the door burned "
                               "low, and she read on past midnight without a sound.\n\n")
                    .arg(i);
    return text;
}

int textRowsIn(const QImage &image, int top, int bottom)
{
    // Sums the three channel differences: 0 for equal colours, 765 from black to white.
    const auto step = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
    };
    int rows = 0;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); y += 2) {
        int edges = 0;
        for (int x = 1; x < image.width(); ++x)
            edges += step(image.pixel(x - 1, y), image.pixel(x, y)) > 100 ? 1 : 0;
        rows += edges >= 6 ? 1 : 0;
    }
    return rows;
}

QString blankBand(const QImage &image, const QString &where, int band)
{
    if (image.height() <= band)
        return where + QStringLiteral(": only %1 rows").arg(image.height());
    // Steps by whole bands: 700 rows with a band of 300 give 0-300 and 300-600. A band of 300 has
    // 150 sampled rows, of which at least 11 must cross text.
    for (int top = 0; top + band <= image.height(); top += band)
        if (textRowsIn(image, top, top + band) <= 10)
            return where + QStringLiteral(": rows %1-%2 blank").arg(top).arg(top + band);
    return {};
}

QImage shownOver(QWidget *widget, const QColor &backdrop)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop);
    // DrawChildren without DrawWindowBackground keeps the backdrop where the widget paints
    // nothing.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString blankWhileScrolling(QAbstractScrollArea &view, const QString &where,
                            const std::function<QImage()> &frame)
{
    // With a maximum of 1500 the stops are 0, 700, 1400 and 1500. The maximum is read again at
    // each step, so a range that grows while scrolling is followed to its new end.
    QScrollBar *bar = view.verticalScrollBar();
    // A screen at a time, and the bottom itself.
    for (int value = 0;; value = std::min(value + 700, bar->maximum())) {
        bar->setValue(value);
        const QImage shown = frame ? frame() : view.viewport()->grab().toImage();
        if (textRowsIn(shown, 100, 700) <= 10)
            return where + QStringLiteral(": blank at %1 of %2").arg(value).arg(bar->maximum());
        if (value >= bar->maximum())
            return {};
    }
}

} // namespace vanti::test
