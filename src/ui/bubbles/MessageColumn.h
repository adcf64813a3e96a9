#pragma once

#include "ui/bubbles/MarkdownBubbleText.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <string_view>
#include <vector>

class QScrollBar;

namespace vanti::ui {

// A column of rows (messages, and whatever a view shows between them) seen through a window
// that moves over it: what every view of messages lays out by and keeps its reader's place by,
// whether it scrolls on screen, draws a long picture strip by strip or paints a feed.
//
// Only the rows in or near the window are laid out, and a long message in one of them only in
// the part that is seen (MarkdownBubbleText::layout(width, from, to) builds the parts there and
// lets go of those far from it). Every other row counts with the height it was laid out at, or
// with one estimated from its text until it is first seen: no row is asked its height at a
// width unless it is seen, and no view lays a long message out whole.
//
// When heights change (estimates corrected, a new width, a theme, rows added or removed) one
// point of what is seen stays where it was in the window: the column's end while the window is
// at its end, its start while the window is at its start, else a point in the row at the
// window's middle, held in its text where it lies there (so that a width change finds the same
// sentence, not the same distance from the row's top).
//
// The column keeps the rows' places, not the rows: its host answers for them through Rows, by
// index, and draws them where the column says.
class MessageColumn
{
public:
    class Rows
    {
    public:
        virtual ~Rows() = default;
        // The height of a row that is not laid out for `width`, found without laying anything
        // out (from the length of its text; a host may keep it).
        virtual qreal estimatedHeight(int row, qreal width) = 0;
        // The height of a row laid out for `width` (in part or whole), or nullopt when it is not.
        virtual std::optional<qreal> laidHeight(int row, qreal width) = 0;
        // Lays the row out for `width`, building what lies between from and to (the row's own
        // y), and answers its height.
        virtual qreal layoutRow(int row, qreal width, qreal from, qreal to) = 0;
        // The text of a row that a reader's place is kept in, laid out, and where its top left
        // corner lies in the row; nullptr when the row has none (or it is not laid out).
        virtual const MarkdownBubbleText *textOf(int row, QPointF &origin) const
        {
            Q_UNUSED(row);
            Q_UNUSED(origin);
            return nullptr;
        }
        // The row lies far from the window now: it lets go of what it built and keeps its
        // height (MarkdownBubbleText::release).
        virtual void releaseRow(int row) { Q_UNUSED(row); }
    };

    // A point of what is seen, kept in its place in the window while heights change.
    struct Anchor
    {
        enum class Kind
        {
            End,   // the column's end at the window's bottom
            Start, // the column's start at the window's top
            Point, // a point in a row at viewY in the window
        };
        Kind kind = Kind::End;
        QString key;
        qreal inRow = 0;
        std::optional<MarkdownBubbleText::Anchor> text;
        qreal viewY = 0;
    };

    explicit MessageColumn(Rows &rows);

    // The rows anew, top to bottom, by their keys (a message id); every height is asked again.
    void setKeys(const QStringList &keys);
    int count() const { return int(m_slots.size()); }
    const QString &keyAt(int row) const { return m_slots[size_t(row)].key; }
    // The row of a key, or -1.
    int indexOf(const QString &key) const;
    // A row's height may have changed (-1: any row's): asked again, nothing laid out.
    void heightsChanged(int row = -1);

    // The width the rows are laid out for: a new one asks every height again (laying none out).
    void setWidth(qreal width);
    qreal width() const { return m_width; }
    void setViewHeight(qreal height) { m_viewHeight = std::max<qreal>(0, height); }
    qreal viewHeight() const { return m_viewHeight; }
    // Room above the first row and below the last.
    void setSpace(qreal lead, qreal trail);
    // Whether a window at the column's start stays there when heights change (a view that
    // never gets rows above its first keeps its top in place; a chat, whose older messages
    // arrive above, keeps what is read instead).
    void setKeepsStart(bool keeps) { m_keepsStart = keeps; }
    // How far beyond the window rows are laid out too, so that what scrolls in next is mostly
    // ready; by default a quarter of the window, at most 100.
    void setLayoutMargin(std::optional<qreal> margin) { m_margin = margin; }
    qreal layoutMargin() const;

    qreal contentHeight() const;
    // The column's y at the window's top (negative when the column is shorter than the window:
    // it then sits at the window's bottom).
    qreal viewTop() const { return contentHeight() - m_viewHeight - m_fromEnd; }
    void setViewTop(qreal top);
    // From the window's bottom to the column's end.
    qreal fromEnd() const { return m_fromEnd; }
    void setFromEnd(qreal fromEnd);
    // The window inside the column: from its start to its end at most.
    void clampView();
    qreal scrollRange() const;

    qreal rowTop(int row) const { return m_slots[size_t(row)].top; }
    qreal rowHeight(int row) const { return m_slots[size_t(row)].height; }
    // The last row whose top is at or above y (the first one above the column), -1 when empty.
    int rowAt(qreal y) const;
    // The row under y, or -1 (between the rows, outside them).
    int rowUnder(qreal y) const;
    // The text a row holds, laid out for the width, and where it lies in the row (nullptr when
    // the row has none or is not laid out).
    const MarkdownBubbleText *textIn(int row, QPointF &origin) const
    {
        return m_rows.textOf(row, origin);
    }

    // What is seen now. `followEnd`: a window at most this far from the end stays at the end.
    // Until the window is moved, it is the point last kept in place: width changes back and
    // forth keep the one place the reader left, not one found again at each width.
    Anchor captureAnchor(qreal followEnd = 0) const;
    // A point of a row held at viewY in the window (a header clicked stays under the pointer).
    Anchor pointAnchor(int row, qreal inRow, qreal viewY) const;
    // Moves the window so that the anchor is where it was.
    void restoreAnchor(const Anchor &anchor);
    // The point kept last is not what the reader reads (the window was placed for a row): the
    // next capture finds what is seen anew.
    void forgetHeldAnchor() { m_held.reset(); }
    // Lays out the rows in or near the window, again while that changes their heights, with
    // `anchor` kept in place; true when a height or the window moved.
    bool layoutVisible(const Anchor &anchor);
    // Lays out the rows that lie between from and to (the column's y) without moving the window
    // (a band of a picture drawn strip by strip); true when a height changed.
    bool layoutBand(qreal from, qreal to);

    // A scroll bar over the column: its range, page and value follow the window...
    void syncScrollBar(QScrollBar &bar) const;
    // ... and the window follows the value the user gave it.
    void scrolledTo(const QScrollBar &bar);

    // The average character and line of a message text, for estimates.
    struct TextMetrics
    {
        qreal charWidth = 7;
        qreal lineHeight = 20;
        // Of the theme's message font at `size` pixels (its body size when none).
        static TextMetrics of(const MarkdownTheme &theme, std::optional<qreal> size = {});
        // The height of a text `width` wide, estimated from its length: a line at least.
        qreal height(QStringView text, qreal width) const;
        qreal height(std::string_view utf8, qreal width) const;
    };
    // The lines a text of `width` takes, estimated from its length: average characters (a wide
    // one counts twice), half a line for a blank line. Linear in the text and laying nothing
    // out; a UTF-8 text counts its bytes.
    static qreal estimatedLines(QStringView text, qreal width, qreal charWidth);
    static qreal estimatedLines(std::string_view utf8, qreal width, qreal charWidth);

private:
    struct Slot
    {
        QString key;
        qreal top = 0;
        qreal height = 0;
    };
    qreal heightOf(int row);
    void restack(int from = 0);
    // Lays out the rows between from and to; the first whose height changed, or -1.
    int layoutRange(qreal from, qreal to);
    // The rows laid out earlier that lie far from from..to now let go of what they built.
    void releaseFar(qreal from, qreal to);
    // The anchor's row laid out for the width at the anchor, so that its text says where the
    // anchor lies now rather than where it lay at another width.
    void prepareAnchor(const Anchor &anchor);

    Rows &m_rows;
    std::vector<Slot> m_slots;
    // The rows that were laid out in part and may hold what they built, by key.
    QSet<QString> m_holding;
    // The point last kept in place, and where that left the window.
    std::optional<Anchor> m_held;
    qreal m_heldFromEnd = 0;
    QHash<QString, int> m_index;
    qreal m_width = -1;
    qreal m_viewHeight = 0;
    qreal m_fromEnd = 0;
    qreal m_lead = 0;
    qreal m_trail = 0;
    std::optional<qreal> m_margin;
    bool m_keepsStart = false;
};

} // namespace vanti::ui
