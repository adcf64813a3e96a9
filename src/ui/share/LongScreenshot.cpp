#include "ui/share/LongScreenshot.h"

#include "core/share/StreamedPngWriter.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>

namespace vanti::ui {

namespace {

LongScreenshot::Capture &hook()
{
    static LongScreenshot::Capture capture;
    return capture;
}

// One strip of the column: device rows [firstRow, firstRow + rows) of the picture.
QImage paintStrip(const LongScreenshot::PaintBand &paint, qreal columnWidth, int width, int firstRow, int rows)
{
    QImage strip(width, rows, QImage::Format_RGB32);
    strip.setDevicePixelRatio(LongScreenshot::kPixelRatio);
    strip.fill(Qt::black);
    const qreal top = firstRow / LongScreenshot::kPixelRatio;
    QPainter painter(&strip);
    painter.translate(0, -top);
    paint(painter, QRectF(0, top, columnWidth, rows / LongScreenshot::kPixelRatio));
    return strip;
}

} // namespace

void LongScreenshot::setHookForTests(Capture capture)
{
    hook() = std::move(capture);
}

QCoro::Task<bool> LongScreenshot::capture(SharePreviewCanvas &canvas, QString path, Alive alive)
{
    if (hook()) {
        QCoro::Task<bool> hooked = hook()(canvas, path, alive);
        co_return co_await hooked;
    }
    QCoro::Task<bool> rendering = render(canvas, path, alive);
    co_return co_await rendering;
}

QCoro::Task<bool> LongScreenshot::render(SharePreviewCanvas &canvas, QString path, Alive alive)
{
    // The picture's height is the column's: every message is laid out once first, band by band
    // (its parts built and let go again as the bands pass), between turns of the event loop.
    if (!canvas.isMeasured()) {
        QCoro::Task<bool> measuring = canvas.measure(alive);
        if (!co_await measuring)
            co_return false;
    }
    const QRectF column = canvas.columnRect();
    // The canvas is reached by pointer: it outlives the capture, which its page awaits.
    SharePreviewCanvas *drawn = &canvas;
    PaintBand paint = [drawn, column](QPainter &painter, const QRectF &band) {
        painter.translate(-column.left(), 0);
        const QRectF onCanvas = band.translated(column.left(), 0);
        // Each strip builds the parts it draws (their heights are known: nothing moves).
        drawn->layoutBand(onCanvas);
        drawn->paint(painter, onCanvas);
    };
    QCoro::Task<bool> capturing = captureBands(column.size(), std::move(paint), std::move(path), std::move(alive));
    co_return co_await capturing;
}

QCoro::Task<bool> LongScreenshot::captureBands(QSizeF size, PaintBand paint, QString path, Alive alive)
{
    const int width = int(std::lround(size.width() * kPixelRatio));
    const int height = int(std::lround(size.height() * kPixelRatio));
    if (width < 1 || height < 1)
        co_return false;
    auto writer = std::make_unique<StreamedPngWriter>(path, width, height);
    writer->open();
    for (int row = 0; row < height; row += kStripRows) {
        const int rows = std::min(kStripRows, height - row);
        QCoro::Task<void> appending = writer->appendStrip(paintStrip(paint, size.width(), width, row, rows));
        co_await appending;
        if (!alive())
            co_return false;
    }
    QCoro::Task<void> finishing = writer->finish();
    co_await finishing;
    co_return true;
}

} // namespace vanti::ui
