#pragma once

// The parts of a MarkdownBubbleText's layout, shared by its source files only.

#include "core/chat/MarkdownChunker.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QTextDocument>

namespace vanti::ui {

namespace bubbletext {

constexpr qreal kPieceSpacing = 6;   // between the pieces of a text
constexpr qreal kChunkSpacing = 8;   // between the parts of a long Markdown piece
constexpr qreal kIndent = 20;        // the bodies of think and details blocks
constexpr qreal kArrowSize = 16;
constexpr qreal kHeaderMinHeight = 24;
constexpr qreal kBodyGap = 4;        // between a header and its body
constexpr qreal kThinkSpinnerRoom = 16;
constexpr qreal kCardHeight = 64;
constexpr qreal kStatusCardHeight = 44;
constexpr qreal kScrollbarWidth = 4;

} // namespace bubbletext

// One part of a Markdown piece with its document, laid out for one width at a time.
struct MarkdownBubbleText::Chunk
{
    MarkdownChunker::Part part;
    // A region drawn whole: where it lies in the piece's text (-1 for a part).
    qsizetype start = -1;
    qsizetype end = -1;
    std::unique_ptr<QTextDocument> doc; // may be dropped again once laid out (size kept)
    MarkdownDocumentBuilder::Result built;
    bool fullWidth = false; // holds frames or rules drawn across the whole width
    qreal laidWidth = -1;   // the width `size` and `natural` were laid out for
    QSizeF size;
    qreal natural = 0;
    // The height and width estimated from the text, for estimateWidth.
    qreal estimateWidth = -1;
    QSizeF estimate;

    // The part goes on with a code block that the part before it began (it opens with the
    // block's fence): the two are drawn as one block.
    bool continuesCode() const
    {
        const QStringView opening = QStringView(part.opening).trimmed();
        return opening.startsWith(u"```") || opening.startsWith(u"~~~");
    }
};

// The layout of one piece; rectangles are in the text's coordinates.
struct MarkdownBubbleText::PieceView
{
    MarkupPiece piece;
    std::vector<std::shared_ptr<Chunk>> chunks; // Markdown: what is drawn, in order
    std::unique_ptr<MarkdownChunker> chunker;     // Markdown: the text's parts and regions
    std::vector<qreal> chunkTops;                 // Markdown: each part's top, from rect.top
    std::unique_ptr<QTextDocument> bodyDoc;       // Think: the open text
    QString bodyShown;                            // Think: what bodyDoc holds
    std::unique_ptr<QTextDocument> headerDoc;     // Details: the summary
    std::unique_ptr<MarkdownBubbleText> nested;   // Details: the open body
    LivePageConfigCache::Entry card;              // LivePage
    QRectF rect;
    QRectF headerRect;
    QRectF bodyRect;
    qreal bodyContentHeight = 0;
    qreal natural = 0;
    bool expanded = false;
};

} // namespace vanti::ui
