// Painting and input of MarkdownBubbleText.
#include "ui/bubbles/MarkdownBubbleText.h"

#include "core/platform/Bilingual.h"
#include "ui/bubbles/ChatPaint.h"
#include "ui/bubbles/LivePageCardWidget.h"
#include "ui/bubbles/MarkdownBubbleTextViews.h"
#include "ui/bubbles/MarkupBlockStates.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>

namespace vanti::ui {

using namespace bubbletext;

namespace {

// A drag shorter than this is still a click.
constexpr qreal kDragThreshold = 4;

} // namespace

// Draws the pieces that meet the clip, in order. The clip and the piece rectangles are in the
// text's own coordinates; only the painter is moved by origin. Nothing here places the pieces, so
// layout has to run for the wanted width first.
void MarkdownBubbleText::paint(QPainter &painter, const QPointF &origin, const QRectF &clip) const
{
    // A null clip is the whole text: a caller whose own clip misses the text draws nothing
    // instead of handing on the empty intersection.
    const QRectF visible = clip.isNull() ? QRectF(QPointF(0, 0), m_size) : clip;
    // paintMarkdown stamps this number on the chunks it draws, so a chunk whose paintedSerial
    // equals it was drawn by the latest paint.
    ++m_paintSerial;
    painter.save();
    painter.translate(origin);
    for (int i = 0; i < int(m_views.size()); ++i) {
        const PieceView &view = *m_views[size_t(i)];
        if (view.rect.height() <= 0 || !view.rect.intersects(visible))
            continue;
        switch (view.piece.kind) {
        case MarkupPiece::Kind::Markdown: paintMarkdown(painter, view, visible); break;
        case MarkupPiece::Kind::Think: paintThink(painter, view, visible); break;
        case MarkupPiece::Kind::Details: paintDetails(painter, view, i, visible); break;
        case MarkupPiece::Kind::LivePage: paintCard(painter, view); break;
        }
    }
    painter.restore();
}

// Draws doc with its top left corner at `at`. The clip comes in the same coordinates as `at` and
// is moved into the document's own. selectableIndex is the document's place in m_selectable, or -1
// for one drawn without a selection.
void MarkdownBubbleText::paintDocument(QPainter &painter, QTextDocument &doc, const QPointF &at,
                                       const QRectF &clip, const QColor &text,
                                       int selectableIndex) const
{
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, text);
    context.clip = clip.translated(-at);
    // The part of the selection inside this document.
    if (selectableIndex >= 0 && m_anchor.doc >= 0 && !(m_anchor == m_focus)) {
        // The anchor is where the selection began and the focus where it stands now, so a drag
        // upwards puts the focus first and the two are swapped. With anchor {2, 5} and focus {1,
        // 8}, document 1 is highlighted from 8 to its end and document 2 from its textStart to 5.
        TextPos from = m_anchor;
        TextPos to = m_focus;
        if (std::tie(to.doc, to.pos) < std::tie(from.doc, from.pos))
            std::swap(from, to);
        if (selectableIndex >= from.doc && selectableIndex <= to.doc) {
            // A joint at its start is no text of its own.
            const int own = m_selectable[size_t(selectableIndex)].textStart;
            QTextCursor cursor(&doc);
            cursor.setPosition(std::max(own, selectableIndex == from.doc ? from.pos : 0));
            if (selectableIndex == to.doc)
                cursor.setPosition(to.pos, QTextCursor::KeepAnchor);
            else
                cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = cursor;
            selection.format.setBackground(ChatPaint::withAlpha(m_theme.scheme.primary, 0.45));
            context.selections.append(selection);
        }
    }
    painter.save();
    painter.translate(at);
    doc.documentLayout()->draw(&painter, context);
    painter.restore();
}

// Draws the chunks that meet the clip: builds a chunk's document if needed, fills the backgrounds
// of its frames, then draws the text over them. Chunks out of sight are skipped before
// ensureBuilt, so painting a long text does not ask for all of its documents.
void MarkdownBubbleText::paintMarkdown(QPainter &painter, const PieceView &view,
                                       const QRectF &clip) const
{
    const QColor ink = m_inputs.plain ? m_inputs.style.textColor.value_or(ChatPaint::withAlpha(
                                            m_theme.scheme.onSurface, 0.8))
                                      : m_style.text;
    for (size_t c = 0; c < view.chunks.size() && c < view.chunkTops.size(); ++c) {
        Chunk &chunk = *view.chunks[c];
        const QPointF top = view.rect.topLeft() + QPointF(0, view.chunkTops[c]);
        // A chunk not yet laid out at this width has only its estimate, which then decides whether
        // it is in view.
        const qreal height =
            chunk.laidWidth == m_width ? chunk.size.height() : chunk.estimate.height();
        if (!QRectF(top, QSizeF(m_width, height)).intersects(clip))
            continue;
        // What is drawn is built for the width it is drawn at, whatever brought it here.
        ensureBuilt(chunk, c > 0 ? view.chunks[c - 1].get() : nullptr, m_width);
        // The document begins trimTop above what is to be seen of it. With top.y() at 100 and a
        // trimTop of 12 it is drawn from y 88, and its first visible line lands on 100.
        const QPointF at = top - QPointF(0, chunk.trimTop);
        chunk.paintedSerial = m_paintSerial;
        // A frame (a code block, a quote) cut between two parts is one frame: where the parts
        // overlap (their frames' padding, a line they share) the first one's background ends
        // and the next one's begins, square, where what the first one draws inside ends.
        qreal joinAbove = top.y();
        // The part before has a usable contentBottom only when laid out at this width; otherwise
        // the box starts at this part's own top. With the piece at y 0, the part before at 200 and
        // its contentBottom at 90, the background goes on from 290, even if this part's top is
        // 284.
        if (c > 0 && view.chunks[c - 1]->isLaidFor(m_width))
            joinAbove = view.rect.top() + view.chunkTops[c - 1] + view.chunks[c - 1]->contentBottom;
        const qreal joinBelow = top.y() + chunk.contentBottom;
        // Quotes and code blocks get their rounded backgrounds under the text.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_style.quoteBackground);
        for (size_t f = 0; f < chunk.frameBoxes.size(); ++f) {
            QRectF box = chunk.frameBoxes[f].rect.translated(at);
            const bool code = chunk.frameBoxes[f].code;
            const qreal radius = code ? 4 : 2;
            // The frames that go on from the part before are the first ones in frameBoxes, so a
            // count is enough for them. Those that go on into the next part can be any, so they
            // are listed by index.
            const bool squareTop = c > 0 && int(f) < chunk.built.resumedFrames;
            const bool squareBottom = chunk.built.continuedFrames.contains(int(f));
            if (squareTop)
                box.setTop(joinAbove);
            if (squareBottom)
                box.setBottom(joinBelow);
            // A part may hold hundreds of code blocks: only those in the clip are drawn.
            if (!box.intersects(clip) || box.height() <= 0)
                continue;
            if (!squareTop && !squareBottom) {
                painter.drawRoundedRect(box, radius, radius);
                continue;
            }
            // The rounded box is made longer by the radius on a cut side, so that its corners
            // there fall outside the real box, and the intersection leaves a straight edge. A code
            // box from y 100 to 180 that goes on below is rounded from 100 to 184, and the curve
            // between 180 and 184 is cut off.
            QPainterPath rounded;
            rounded.addRoundedRect(box.adjusted(0, squareTop ? -radius : 0, 0,
                                                squareBottom ? radius : 0),
                                   radius, radius);
            QPainterPath inside;
            inside.addRect(box);
            painter.drawPath(rounded.intersected(inside));
        }
        painter.restore();
        // The text comes after the backgrounds, which would otherwise cover it.
        paintDocument(painter, *chunk.doc, at, clip, ink, selectableIndexOf(chunk.doc.get()));
    }
}

// Draws the header (arrow, label, then a spinner while the piece is thinking or a bulb afterwards)
// and, when the block is open, the nested text below it.
void MarkdownBubbleText::paintThink(QPainter &painter, const PieceView &view,
                                    const QRectF &clip) const
{
    const QColor accent = accentColor();
    const QRectF header = view.headerRect;
    const qreal mid = header.center().y();
    ChatPaint::icon(painter, QRectF(header.left(), mid - kArrowSize / 2, kArrowSize, kArrowSize),
                    view.expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
                    accent);
    const QFont font = labelFont(thinkTextSize(), true);
    const QString label = T::pick("内心独白", "Thinking");
    // The label is measured in the font it is drawn with, since the mark after it is placed by
    // this width and the label differs by language.
    const qreal labelWidth = QFontMetricsF(font).horizontalAdvance(label);
    painter.save();
    painter.setFont(font);
    painter.setPen(accent);
    painter.drawText(QRectF(header.left() + kArrowSize + 4, header.top(), labelWidth + 2,
                            header.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label);
    painter.restore();
    // With the header at x 0 and a label 50 wide, the label starts at 20 and this 12 by 12 mark at
    // 76, centred on the header's middle.
    const QRectF mark(header.left() + kArrowSize + 4 + labelWidth + 6, mid - 6, 12, 12);
    if (view.piece.thinking)
        ChatPaint::spinner(painter, mark, accent, 1.5);
    else
        ChatPaint::icon(painter, mark, QStringLiteral("lightbulb"), accent);
    // The clip test also protects the nested paint: an empty intersection would reach it as a null
    // clip, which it takes to mean the whole text.
    if (!view.expanded || !view.nested || !clip.intersects(view.bodyRect))
        return;
    const QPointF at = view.bodyRect.topLeft();
    // The nested text counts from its own top left corner, so the clip is cut to the body and then
    // moved by -at.
    view.nested->paint(painter, at, clip.intersected(view.bodyRect).translated(-at));
    if (view.piece.thinking) {
        const QColor spin = m_inputs.style.textColor.value_or(
            ChatPaint::withAlpha(m_theme.scheme.primary, 0.6));
        // Right of the text's first line.
        const qreal textWidth = std::min(view.nested->size().width(), view.bodyRect.width());
        const qreal lineHeight = QFontMetricsF(labelFont(thinkTextSize(), false)).height();
        ChatPaint::spinner(painter,
                           QRectF(view.bodyRect.left() + textWidth + 4,
                                  view.bodyRect.top() + (lineHeight - 10) / 2, 10, 10),
                           spin, 1.5);
    }
}

// How far a details body is scrolled down, 0 when nothing is stored for it. The offset is kept in
// the block states under the state key and piece index, where wheel writes it, and not in the
// PieceView.
qreal MarkdownBubbleText::detailsScroll(int piece) const
{
    const MarkupBlockStates::State *state =
        states().find(m_stateKey, piece, MarkupPiece::Kind::Details);
    return state ? state->scroll : 0;
}

// Draws the arrow and the summary and, when the block is open, the nested text moved up by the
// scroll offset behind a window the size of bodyRect. A bar is added when the content is taller
// than that window.
void MarkdownBubbleText::paintDetails(QPainter &painter, const PieceView &view, int index,
                                      const QRectF &clip) const
{
    const QColor accent = accentColor();
    const QRectF header = view.headerRect;
    const QSizeF summary = view.headerDoc ? view.headerDoc->size() : QSizeF();
    const qreal summaryTop = header.top() + (header.height() - summary.height()) / 2;
    const QFontMetricsF metrics(labelFont(detailsHeaderSize(), true));
    // The arrow sits on the summary's first line.
    const qreal arrowTop = summaryTop + (metrics.height() - kArrowSize) / 2;
    ChatPaint::icon(painter, QRectF(header.left(), arrowTop, kArrowSize, kArrowSize),
                    view.expanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
                    accent);
    // The index -1 keeps the summary out of the selection. The indent of 20 clears the arrow,
    // which is 16 wide.
    if (view.headerDoc)
        paintDocument(painter, *view.headerDoc, QPointF(header.left() + kIndent, summaryTop), clip,
                      accent, -1);
    if (!view.expanded || !view.nested || !clip.intersects(view.bodyRect))
        return;
    const qreal scroll = detailsScroll(index);
    painter.save();
    // The clip handed down only chooses what is drawn, so a line half inside the window would
    // spill over its edge without a clip on the painter. Intersecting keeps the window of an outer
    // details body in force.
    painter.setClipRect(view.bodyRect, Qt::IntersectClip);
    // With the body at y 50 and a scroll of 30, the nested text starts at y 20, and the clip's top
    // edge becomes 30 in its coordinates.
    const QPointF at = view.bodyRect.topLeft() - QPointF(0, scroll);
    const QRectF innerClip = clip.intersected(view.bodyRect).translated(-at);
    view.nested->paint(painter, at, innerClip);
    painter.restore();
    // Content up to half a pixel taller than the window gets no bar.
    if (view.bodyContentHeight > view.bodyRect.height() + 0.5) {
        // A thin bar shows where the scrolled body stands.
        const qreal track = view.bodyRect.height();
        // The thumb takes the share of the track that the window takes of the content, but at
        // least 24. For a track of 200 and content of 800 it is 50 high; a scroll of 300 out of
        // 600 puts it 75 below the track's top.
        const qreal thumb = std::max<qreal>(24, track * track / view.bodyContentHeight);
        const qreal travel = view.bodyContentHeight - track;
        const qreal top = view.bodyRect.top() + (track - thumb) * (travel > 0 ? scroll / travel : 0);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ChatPaint::withAlpha(accent, 0.45));
        painter.drawRoundedRect(QRectF(view.bodyRect.right() + kScrollbarWidth / 2, top,
                                       kScrollbarWidth, thumb),
                                kScrollbarWidth / 2, kScrollbarWidth / 2);
        painter.restore();
    }
}

// Draws the card by the state of its lookup, no wider than the text. A found entry without a
// config leaves the space empty.
void MarkdownBubbleText::paintCard(QPainter &painter, const PieceView &view) const
{
    const QRectF box(view.rect.topLeft(), QSizeF(std::min(view.rect.width(), m_width), view.rect.height()));
    switch (view.card.state) {
    case LivePageConfigCache::State::Found:
        if (view.card.config)
            LivePageCardWidget::paint(painter, box, *view.card.config, m_theme.dark,
                                      m_inputs.style.textColor);
        return;
    case LivePageConfigCache::State::Pending:
        LivePageCardWidget::paintLoading(painter, box, m_theme.dark, m_inputs.style.textColor);
        return;
    case LivePageConfigCache::State::Missing:
        LivePageCardWidget::paintNotFound(painter, box, view.piece.slug);
        return;
    }
}

// ---- Input ----

MarkdownBubbleText *MarkdownBubbleText::bodyAt(int piece, const QPointF &pos, QPointF &inner) const
{
    // Turns pos into the nested text's coordinates, undoing the shift of paintDetails: with the
    // body at y 50 and a scroll of 30, y 60 becomes 40. It does not check that pos lies in the
    // body, so a drag can be followed outside it. The view keeps ownership of the result, which is
    // null for a piece with no nested text; inner is left untouched for an index out of range.
    if (piece < 0 || piece >= int(m_views.size()))
        return nullptr;
    const PieceView &view = *m_views[size_t(piece)];
    inner = pos - view.bodyRect.topLeft() + QPointF(0, detailsScroll(piece));
    return view.nested.get();
}

// Documents are compared by address, and one that is not in the list gives -1, which paintDocument
// draws without a selection.
int MarkdownBubbleText::selectableIndexOf(const QTextDocument *doc) const
{
    for (size_t i = 0; i < m_selectable.size(); ++i)
        if (m_selectable[i].doc == doc)
            return int(i);
    return -1;
}

// Finds what lies under pos, which is in the text's coordinates. A point in the body of a think or
// details block is reported as DetailsBody for both; callers go on with bodyAt and ask the nested
// text themselves.
MarkdownBubbleText::Hit MarkdownBubbleText::hitTest(const QPointF &pos) const
{
    for (int i = 0; i < int(m_views.size()); ++i) {
        const PieceView &view = *m_views[size_t(i)];
        if (!view.rect.contains(pos))
            continue;
        switch (view.piece.kind) {
        case MarkupPiece::Kind::Markdown: {
            // Two parts share the line where one goes on with the other's: either may hold
            // the link there.
            bool text = false;
            for (size_t c = 0; c < view.chunks.size() && c < view.chunkTops.size(); ++c) {
                const Chunk &chunk = *view.chunks[c];
                const QPointF top = view.rect.topLeft() + QPointF(0, view.chunkTops[c]);
                // Only a document that exists and is laid out at this width can be asked for a
                // link. Other chunks are passed over, since a hit test builds nothing.
                if (!chunk.isBuiltFor(m_width) || !QRectF(top, chunk.size).contains(pos))
                    continue;
                const QPointF at = top - QPointF(0, chunk.trimTop);
                // The position needs the same trimTop shift as in paintMarkdown, or the link would
                // be looked up trimTop away from where it is drawn.
                const QString link = chunk.doc->documentLayout()->anchorAt(pos - at);
                if (!link.isEmpty())
                    return {HitKind::Link, i, link};
                text = true;
            }
            return {text ? HitKind::Text : HitKind::None, i, {}};
        }
        case MarkupPiece::Kind::Think:
        case MarkupPiece::Kind::Details:
            if (view.headerRect.contains(pos))
                return {HitKind::Header, i, {}};
            if (view.bodyRect.contains(pos))
                return {HitKind::DetailsBody, i, {}};
            // A point in neither rectangle still belongs to this piece, so the search ends here
            // with nothing hit.
            return {HitKind::None, i, {}};
        case MarkupPiece::Kind::LivePage:
            return {HitKind::Card, i, {}};
        }
    }
    return {};
}

// Goes down through open bodies to the innermost text under pos, so a link inside nested details
// answers like one at the top level.
bool MarkdownBubbleText::isClickable(const QPointF &pos) const
{
    const Hit hit = hitTest(pos);
    QPointF inner;
    if (hit.kind == HitKind::DetailsBody)
        if (const MarkdownBubbleText *body = bodyAt(hit.piece, pos, inner))
            return body->isClickable(inner);
    return hit.kind == HitKind::Link || hit.kind == HitKind::Header || hit.kind == HitKind::Card;
}

// A nested body keeps its own list of selectable documents, so it is asked when none of this
// text's own holds pos.
bool MarkdownBubbleText::isOverSelectableText(const QPointF &pos) const
{
    for (const SelectableDoc &doc : m_selectable)
        if (doc.rect.contains(pos))
            return true;
    const Hit hit = hitTest(pos);
    QPointF inner;
    if (hit.kind == HitKind::DetailsBody)
        if (const MarkdownBubbleText *body = bodyAt(hit.piece, pos, inner))
            return body->isOverSelectableText(inner);
    return false;
}

// Turns a point into a document and a position in it. A point above the document gives its start
// and one below it its end, so a drag may leave the text. With clampToAnchorDoc the anchor's
// document is used wherever pos is, which needs an anchor set by press.
MarkdownBubbleText::TextPos MarkdownBubbleText::textPosAt(const QPointF &pos,
                                                          bool clampToAnchorDoc) const
{
    if (m_selectable.empty())
        return {};
    const auto posIn = [&](int index) {
        const SelectableDoc &d = m_selectable[size_t(index)];
        if (pos.y() < d.rect.top())
            return TextPos{index, 0};
        // characterCount includes the closing paragraph separator, so the last cursor position is
        // one less: "abc" counts 4 and ends at 3.
        if (pos.y() >= d.rect.bottom())
            return TextPos{index, d.doc->characterCount() - 1};
        // A fuzzy hit takes the nearest character when pos is beside the text; a -1 for no hit
        // becomes the start.
        const int at = d.doc->documentLayout()->hitTest(pos - d.origin, Qt::FuzzyHit);
        return TextPos{index, std::max(0, at)};
    };
    if (clampToAnchorDoc)
        return posIn(m_anchor.doc);
    // The document under pos, else the nearest one above it.
    int chosen = 0;
    // The last document that begins at or above pos wins. With tops at 0, 100 and 200, y 150 gives
    // document 1, and y -5 stays with document 0.
    for (int i = 0; i < int(m_selectable.size()); ++i)
        if (m_selectable[size_t(i)].rect.top() <= pos.y())
            chosen = i;
    return posIn(chosen);
}

// Starts a gesture and keeps its position and hit for drag and release. A press in an open body
// goes to the nested text, and m_activeChild then sends the rest of the gesture there too. Links,
// headers and cards act on release only.
MarkdownBubbleText::Action MarkdownBubbleText::press(const QPointF &pos)
{
    Action action;
    m_pressPos = pos;
    m_dragged = false;
    m_selecting = false;
    m_activeChild = -1;
    m_pressHit = hitTest(pos);
    // This has to be read before the reset below, after which it would be false and the old
    // highlight would stay on screen without the Repaint at the end.
    const bool hadSelection = hasSelection();
    // A press anywhere drops the selection that was there.
    if (m_selectionChild >= 0) {
        if (MarkdownBubbleText *child = detailsBody(m_selectionChild))
            child->clearSelection();
        m_selectionChild = -1;
    }
    m_anchor = m_focus = TextPos{};
    QPointF inner;
    if (m_pressHit.kind == HitKind::DetailsBody) {
        if (MarkdownBubbleText *body = bodyAt(m_pressHit.piece, pos, inner)) {
            m_activeChild = m_pressHit.piece;
            Action childAction = body->press(inner);
            childAction.consumed = true;
            return childAction;
        }
    }
    // A selection can begin only inside a selectable document. Anchor and focus start out equal,
    // which counts as no selection until a drag moves the focus.
    for (int i = 0; i < int(m_selectable.size()); ++i) {
        if (m_selectable[size_t(i)].rect.contains(pos)) {
            m_anchor = textPosAt(pos, false);
            m_focus = m_anchor;
            m_selecting = true;
            break;
        }
    }
    action.consumed = m_selecting || m_pressHit.kind == HitKind::Link ||
                      m_pressHit.kind == HitKind::Header || m_pressHit.kind == HitKind::Card;
    if (hadSelection)
        action.kind = Action::Repaint;
    return action;
}

// Moves the end of the selection to pos, or passes the move to the body the press went to.
MarkdownBubbleText::Action MarkdownBubbleText::drag(const QPointF &pos)
{
    Action action;
    // The length is the sum of both distances: 2 across and 2 down is a drag, 3 across alone is
    // not. The flag stays set until the next press, so coming back to the start does not make a
    // click of it again.
    if ((pos - m_pressPos).manhattanLength() >= kDragThreshold)
        m_dragged = true;
    if (m_activeChild >= 0) {
        QPointF inner;
        MarkdownBubbleText *body = bodyAt(m_activeChild, pos, inner);
        if (!body)
            return action;
        action = body->drag(inner);
        // From here on hasSelection, selectedText and clearSelection answer for this body.
        if (body->hasSelection())
            m_selectionChild = m_activeChild;
        action.consumed = true;
        return action;
    }
    if (!m_selecting || !m_dragged)
        return action;
    // Text that is not selectable lets a selection grow only inside the document it began in.
    const TextPos focus = textPosAt(pos, !m_inputs.selectable);
    action.consumed = true;
    // A move within the same character changes nothing on screen, so it asks for no repaint.
    if (!(focus == m_focus)) {
        m_focus = focus;
        action.kind = Action::Repaint;
    }
    return action;
}

// Ends the gesture. After a drag nothing is clicked, even if the pointer stands on a link. Without
// one, the release acts only if it hits the same thing as the press, so pressing one header and
// letting go on another toggles neither.
MarkdownBubbleText::Action MarkdownBubbleText::release(const QPointF &pos)
{
    Action action;
    if (m_activeChild >= 0) {
        const int child = m_activeChild;
        // Cleared before the body is looked up, so the gesture ends even if the body is gone.
        m_activeChild = -1;
        QPointF inner;
        MarkdownBubbleText *body = bodyAt(child, pos, inner);
        if (!body)
            return action;
        action = body->release(inner);
        if (body->hasSelection())
            m_selectionChild = child;
        // A block opened or closed in the body changes the body's height and so the places in this
        // text; the returned Relayout tells the caller as well.
        if (action.kind == Action::Relayout)
            m_dirty = true;
        action.consumed = true;
        return action;
    }
    m_selecting = false;
    if (m_dragged) {
        action.consumed = hasSelection();
        return action;
    }
    // A plain click leaves anchor and focus on one character; both go back to the unset position.
    if (m_anchor == m_focus)
        m_anchor = m_focus = TextPos{};
    const Hit hit = hitTest(pos);
    if (!(hit == m_pressHit))
        return action;
    switch (hit.kind) {
    case HitKind::Header:
        setExpanded(hit.piece, !isExpanded(hit.piece));
        action.kind = Action::Relayout;
        action.consumed = true;
        break;
    case HitKind::Link:
        action.kind = Action::Link;
        action.link = hit.link;
        action.consumed = true;
        break;
    case HitKind::Card: {
        action.consumed = true;
        // Only a card whose record was found opens; a loading or missing one stays as it is.
        const PieceView &view = *m_views[size_t(hit.piece)];
        if (view.card.state != LivePageConfigCache::State::Found || !view.card.config)
            break;
        action.kind = Action::LivePage;
        action.piece = hit.piece;
        action.slug = view.piece.slug;
        // The action carries what opening the card takes, so the caller can open it without access
        // to the views.
        LivePageCardWidget::Inputs card;
        card.config = *view.card.config;
        card.data = view.piece.data;
        card.darkStyle = m_theme.dark;
        card.textColor = m_inputs.style.textColor;
        card.chatId = m_inputs.chatId;
        card.chatEnvironment = m_inputs.chatEnvironment;
        card.apiConfig = m_inputs.apiConfig;
        action.card = std::move(card);
        break;
    }
    default: break;
    }
    return action;
}

// Scrolls the details body under pos and returns whether something moved; on false the caller may
// pass the wheel on. The innermost body goes first, and an outer one moves only when the inner one
// cannot.
bool MarkdownBubbleText::wheel(const QPointF &pos, qreal deltaY)
{
    // Only an open details body under the pointer takes the wheel: what lies under it in a
    // Markdown part (a link, a table cell) is not asked, which for a part of a long table
    // walked all of its cells on every wheel step.
    Hit hit;
    for (int i = 0; i < int(m_views.size()); ++i) {
        const PieceView &candidate = *m_views[size_t(i)];
        if (candidate.piece.kind == MarkupPiece::Kind::Details &&
            candidate.rect.contains(pos) && !candidate.headerRect.contains(pos) &&
            candidate.bodyRect.contains(pos)) {
            hit = {HitKind::DetailsBody, i, {}};
            break;
        }
    }
    if (hit.kind != HitKind::DetailsBody)
        return false;
    const PieceView &view = *m_views[size_t(hit.piece)];
    QPointF inner;
    MarkdownBubbleText *body = bodyAt(hit.piece, pos, inner);
    if (!body)
        return false;
    const qreal scroll = detailsScroll(hit.piece);
    // The widget lays out the outermost text only, so every level above the body that moved marks
    // itself dirty too.
    if (body->wheel(inner, deltaY)) {
        m_dirty = true;
        return true;
    }
    // A positive deltaY scrolls back towards the top. With content of 500 in a window of 200 the
    // limit is 300: from 280 a deltaY of -48 stops at 300 instead of 328, and the next such step
    // returns false.
    const qreal limit = std::max<qreal>(0, view.bodyContentHeight - view.bodyRect.height());
    const qreal next = std::clamp<qreal>(scroll - deltaY, 0, limit);
    if (next == scroll)
        return false;
    states().at(m_stateKey, hit.piece, MarkupPiece::Kind::Details).scroll = next;
    // What scrolls into the body's window is built by the next layout, in its place, before
    // it is painted.
    m_dirty = true;
    return true;
}

// A selection is in this text or in the nested body that m_selectionChild names. If that body no
// longer exists, this text's own anchor and focus decide.
bool MarkdownBubbleText::hasSelection() const
{
    if (m_selectionChild >= 0)
        if (const MarkdownBubbleText *child = detailsBody(m_selectionChild))
            return child->hasSelection();
    return m_anchor.doc >= 0 && !(m_anchor == m_focus);
}

// Joins the selected stretch of each document from the earlier end to the later one. From position
// 2 of "Hello" to position 3 of "World" in the next document, a block of its own, it gives "llo",
// a line break and "Wor". An end that points past the list of documents gives an empty text.
QString MarkdownBubbleText::selectedText() const
{
    if (m_selectionChild >= 0)
        if (const MarkdownBubbleText *child = detailsBody(m_selectionChild))
            return child->selectedText();
    if (!hasSelection() || m_anchor.doc >= int(m_selectable.size()) ||
        m_focus.doc >= int(m_selectable.size()))
        return {};
    TextPos from = m_anchor;
    TextPos to = m_focus;
    if (std::tie(to.doc, to.pos) < std::tie(from.doc, from.pos))
        std::swap(from, to);
    QString text;
    for (int i = from.doc; i <= to.doc; ++i) {
        const SelectableDoc &selectable = m_selectable[size_t(i)];
        QTextCursor cursor(selectable.doc);
        // Both ends are kept at or after textStart, so the joint characters at the start of a cut
        // part are not copied.
        cursor.setPosition(std::max(selectable.textStart, i == from.doc ? from.pos : 0));
        if (i == to.doc)
            cursor.setPosition(std::max(selectable.textStart, to.pos), QTextCursor::KeepAnchor);
        else
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        // Documents stand for blocks apart, but for the parts of one line.
        if (i > from.doc && !selectable.insideLine)
            text += QStringLiteral("\n");
        text += cursor.selection().toPlainText();
    }
    return text;
}

// The nested body is cleared first, because resetting m_selectionChild loses the way to it.
void MarkdownBubbleText::clearSelection()
{
    if (m_selectionChild >= 0)
        if (MarkdownBubbleText *child = detailsBody(m_selectionChild))
            child->clearSelection();
    m_selectionChild = -1;
    m_anchor = m_focus = TextPos{};
}

} // namespace vanti::ui
