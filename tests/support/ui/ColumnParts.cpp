/*
 * Verifies, for tests, that a message view builds and draws its text parts near the window only.
 * One function inspects the column as it stands, comparing each part's position with the visible
 * range; the other drives the scroll bar and the widget size, repaints, and calls the first after
 * each move. Both hand back the first fault as text and stop there, so an empty string means
 * success.
 */
#include "tests/support/ui/ColumnParts.h"

#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MessageColumn.h"
#include "ui/bubbles/MessageColumnView.h"

#include <QCoreApplication>
#include <QScrollBar>

namespace vanti::test {

QString partsBuiltOnlyNearView(const ui::MessageColumn &column, const QString &where)
{
    // Everything below is compared in the column's own coordinates: the window covers viewTop() to
    // viewTop() + viewHeight(), and each part's top is the sum of its row, the text's origin in
    // the row and the part's rectangle.
    const qreal top = column.viewTop();
    const qreal bottom = top + column.viewHeight();
    // What a text keeps around the range it lays out (2,000 pixels or twice the range), from a
    // range a little larger than the window.
    const qreal margin = std::max<qreal>(2100, 3 * column.viewHeight());
    for (int row = 0; row < column.count(); ++row) {
        QPointF origin;
        // Rows for which textIn gives no text have no parts to judge and are passed over.
        const ui::MarkdownBubbleText *text = column.textIn(row, origin);
        if (!text)
            continue;
        const qreal textTop = column.rowTop(row) + origin.y();
        for (int piece = 0; piece < text->pieces().size(); ++piece) {
            const QList<ui::MarkdownBubbleText::PartState> parts = text->partStates(piece);
            for (int i = 0; i < parts.size(); ++i) {
                const ui::MarkdownBubbleText::PartState &part = parts[i];
                const qreal partTop = textTop + part.rect.top();
                const qreal partBottom = partTop + part.rect.height();
                const auto fault = [&](const char *what) -> QString {
                    return where + QStringLiteral(": row %1, part %2 of %3 at %4-%5 %6 (the view at %7-%8)")
                                       .arg(row)
                                       .arg(i)
                                       .arg(parts.size())
                                       .arg(partTop)
                                       .arg(partBottom)
                                       .arg(QLatin1String(what))
                                       .arg(top)
                                       .arg(bottom);
                };
                // The overlap must be at least one pixel. With the view at 1000-1800, a part at
                // 1799.5-1900 overlaps by 0.5 and is not expected to be built; a part wholly
                // outside gives a negative overlap.
                const bool seen = std::min(partBottom, bottom) - std::max(partTop, top) >= 1;
                if (seen && !part.built)
                    return fault("in view, not built");
                if (seen && !part.painted)
                    return fault("in view, not drawn");
                // With a window 800 high the margin is 2400, with one 600 high it is 2100. Parts
                // between the window and the margin may be built or not; neither is a fault.
                if (part.built && (partBottom < top - margin || partTop > bottom + margin))
                    return fault("built far from the view");
            }
        }
    }
    return {};
}

QString scrollThroughBuildingOnlyNearView(ui::MessageColumnView &view, const QString &where,
                                          int steps)
{
    QScrollBar *bar = view.verticalScrollBar();
    // The repaint is synchronous, so the painted flags read right after it belong to the current
    // position and not to an earlier frame.
    const auto check = [&](const QString &step) {
        view.viewport()->repaint();
        return partsBuiltOnlyNearView(view.column(), where + QStringLiteral(", ") + step);
    };
    view.resize(420, 800);
    QCoreApplication::processEvents();
    // Both ends are included: i = 0 gives the top and i = steps the current maximum. The product
    // is formed in 64 bits because a tall column times the step could overflow an int. `steps`
    // must be at least 1, as it is the divisor.
    for (int i = 0; i <= steps; ++i) {
        // The range grows and shrinks as estimates are corrected: a share of it each time.
        bar->setValue(int(qint64(bar->maximum()) * i / steps));
        const QString fault = check(QStringLiteral("420 wide, step %1 of %2").arg(i).arg(steps));
        if (!fault.isEmpty())
            return fault;
    }
    // The last check repaints and may change the range, so the position is compared with the
    // maximum as it is now.
    if (bar->value() != bar->maximum())
        return where + QStringLiteral(": the bottom was not reached (%1 of %2)")
                           .arg(bar->value())
                           .arg(bar->maximum());
    // Changing the width wraps the texts anew and so moves the parts, which is why the check runs
    // once before scrolling on. The wide pass comes first and moves up from the bottom, leaving
    // room for the narrow pass to move down.
    for (const int width : {900, 420}) {
        view.resize(width, 800);
        QCoreApplication::processEvents();
        QString fault = check(QStringLiteral("%1 wide").arg(width));
        if (!fault.isEmpty())
            return fault;
        // A few windows up (and down again at the narrower width).
        for (int i = 1; i <= 3; ++i) {
            bar->setValue(bar->value() + (width == 900 ? -1 : 1) * bar->pageStep());
            fault = check(QStringLiteral("%1 wide, moved %2").arg(width).arg(i));
            if (!fault.isEmpty())
                return fault;
        }
    }
    return {};
}

} // namespace vanti::test
