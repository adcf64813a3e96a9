#include "ui/share/LongScreenshot.h"

#include "core/share/StreamedPngWriter.h"
#include "ui/share/SharePreviewCanvas.h"

#include <QCoroTimer>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <memory>

namespace vanti::ui {

namespace {

LongScreenshot::Capture &hook()
{
    static LongScreenshot::Capture capture;
    return capture;
}

// A strip is painted a slice of this many device rows at a time, with a turn of the event
// loop between: a strip of text at three times its size takes a few frames to draw, and the
// compression rarely makes the capture wait, so strips would otherwise follow each other
// without the window answering in between.
constexpr int kSliceRows = 128;

// Device rows [firstRow + sliceRow, + sliceRows) of the picture, into the strip that begins at
// firstRow.
void paintSlice(QImage &strip, const LongScreenshot::PaintBand &paint, qreal columnWidth,
                int firstRow, int sliceRow, int sliceRows)
{
    const qreal top = firstRow / LongScreenshot::kPixelRatio;
    const QRectF band(0, (firstRow + sliceRow) / LongScreenshot::kPixelRatio, columnWidth,
                      sliceRows / LongScreenshot::kPixelRatio);
    QPainter painter(&strip);
    painter.translate(0, -top);
    painter.setClipRect(band);
    paint(painter, band);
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
        QImage strip(width, rows, QImage::Format_RGB32);
        strip.setDevicePixelRatio(kPixelRatio);
        strip.fill(Qt::black);
        // A turn before each slice and before the strip is handed on (which writes what was
        // compressed so far): each is one piece of work between the window's events.
        for (int slice = 0; slice <= rows; slice += kSliceRows) {
            auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
            co_await std::move(turn);
            if (!alive())
                co_return false;
            if (slice < rows)
                paintSlice(strip, paint, size.width(), row, slice, std::min(kSliceRows, rows - slice));
        }
        QCoro::Task<void> appending = writer->appendStrip(std::move(strip));
        co_await appending;
        if (!alive())
            co_return false;
    }
    QCoro::Task<void> finishing = writer->finish();
    co_await finishing;
    co_return true;
}

} // namespace vanti::ui
