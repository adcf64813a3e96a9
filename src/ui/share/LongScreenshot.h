#pragma once

#include <QCoroTask>
#include <QString>
#include <QRectF>
#include <QSizeF>
#include <functional>

class QPainter;

namespace vanti::ui {

class SharePreviewCanvas;

// Captures the column of a share preview (SharePreviewCanvas::columnRect) as one tall PNG at
// a pixel ratio of 3, after the canvas has laid every message out once (measure()). The column
// is painted in strips of at most kStripRows pixel rows, each handed to a StreamedPngWriter as
// soon as it is drawn, so the memory used stays a few strips whatever the length of the
// conversation. Painting happens on the UI thread (the message texts live there), a slice of a
// strip per turn of the event loop, so the window keeps answering during a long capture; the
// compression runs on worker threads.
class LongScreenshot
{
public:
    static constexpr qreal kPixelRatio = 3;
    static constexpr int kStripRows = 1024;

    // Whether the capture should go on: checked after every wait. When it answers false the
    // capture stops at once, without touching the canvas again and without leaving a file.
    using Alive = std::function<bool()>;
    using Capture = std::function<QCoro::Task<bool>(SharePreviewCanvas &canvas, QString path,
                                                    Alive alive)>;

    // Writes the canvas's column (laid out as it is) to `path`. Answers false, writing
    // nothing, when there is nothing to capture (an empty column) or the capture was stopped
    // before its end; throws VantiError when the file cannot be written.
    static QCoro::Task<bool> capture(SharePreviewCanvas &canvas, QString path, Alive alive);

    // Draws the part `band` of a column (in the column's own coordinates, its top left corner
    // at 0, 0) with a painter already placed so that the column's coordinates are its own.
    using PaintBand = std::function<void(QPainter &painter, const QRectF &band)>;
    // Writes a column `size` logical pixels large, drawn by `paint` strip after strip, to
    // `path`, as capture() does for a share preview's column.
    static QCoro::Task<bool> captureBands(QSizeF size, PaintBand paint, QString path, Alive alive);

    // Tests: replaces what capture() does (an empty function restores it).
    static void setHookForTests(Capture hook);

private:
    static QCoro::Task<bool> render(SharePreviewCanvas &canvas, QString path, Alive alive);
};

} // namespace vanti::ui
