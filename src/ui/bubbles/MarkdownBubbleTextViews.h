#pragma once

// The parts of a MarkdownBubbleText's layout, shared by its source files only.

#include "core/chat/MarkdownBlocks.h"
#include "core/chat/MarkdownDocumentBuilder.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkupBlockStates.h"

#include <QTextDocument>

namespace vanti::ui {

namespace bubbletext {

constexpr qreal kPieceSpacing = 6;   // between the pieces of a text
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
    MarkdownBlocks::Part part;
    bool plain = false;                 // plain text (a think body), not Markdown
    std::unique_ptr<QTextDocument> doc; // may be dropped again once laid out (size kept)
    MarkdownDocumentBuilder::Result built;
    bool fullWidth = false; // holds frames or rules drawn across the whole width
    qreal laidWidth = -1;   // the width `size` and `natural` were laid out for
    // From the top of its first drawn block or frame to the bottom of its last: a document
    // holds an empty block before a frame or table it begins with, and after one it ends with,
    // which the whole text does not have there.
    QSizeF size;
    qreal trimTop = 0; // where that begins in the document
    // What it begins and ends with at the top level: a frame (a code block, a quote, a table)
    // or a block of text; known once it is built.
    bool startsWithFrame = false;
    bool endsWithFrame = false;
    qreal natural = 0;
    // The boxes of its decorated frames (code blocks, quotes) as laid out, in the document's
    // coordinates, in the order of built.decoratedFrames, and whether each is a code block:
    // kept so that a paint looks at the frames it draws only, not at every frame of the part.
    struct FrameBox
    {
        QRectF rect;
        bool code = false;
    };
    std::vector<FrameBox> frameBoxes;
    // The height and width estimated from the text, for estimateWidth.
    qreal estimateWidth = -1;
    QSizeF estimate;
    quint64 paintedSerial = 0; // the paint that drew it last
    // Where it joins its neighbours, known once laid out at laidWidth (kept when the document
    // is let go), in its own coordinates (from the top of what it draws):
    // - a part that begins inside a line (part.inLine) begins its first line `indent` in,
    //   where the part before ends its last line; firstBaseline is that line's baseline;
    // - lastBaseline and lastEnd are its last line's baseline and where its text ends there,
    //   counted from where that line begins;
    // - leading is the room the whole text has above it, resumedFrames and continuedFrames
    //   count the frames it goes on with from the part before and into the part after;
    //   contentBottom is where what it draws inside the frames that go on ends.
    qreal indent = 0;
    // What its first line begins with that is no text of its own: a LineJoint and a word
    // joiner, or the character before the cut drawn as nothing.
    int joinChars = 0;
    qreal firstBaseline = 0;
    qreal lastBaseline = 0;
    qreal lastEnd = 0;   // from where its last line begins
    qreal lastCharX = 0; // where its last character begins, likewise
    qreal contentBottom = 0;
    // A slice of a long table: where its first row begins, and where the row after its last
    // would begin (rows follow each other across a cut as they do inside a table).
    qreal tableFirstRow = 0;
    qreal tableNextRow = 0;

    bool isBuiltFor(qreal width) const { return doc && laidWidth == width; }
    bool isLaidFor(qreal width) const { return laidWidth == width; }
    // The text a plain part shows: a part cut after a line break does not end with an empty
    // line.
    QString plainText() const
    {
        QStringView text = part.markdown();
        if (part.end < part.source.size() && text.endsWith(u'\n')) {
            text.chop(1);
            if (text.endsWith(u'\r'))
                text.chop(1);
        }
        return text.toString();
    }
};

// The layout of one piece; rectangles are in the text's coordinates.
struct MarkdownBubbleText::PieceView
{
    MarkupPiece piece;
    std::vector<std::shared_ptr<Chunk>> chunks; // Markdown: what is drawn, in order
    std::unique_ptr<MarkdownBlocks> blocks;       // Markdown: the text's parts
    std::vector<qreal> chunkTops;                 // Markdown: each part's top, from rect.top
    std::unique_ptr<QTextDocument> headerDoc;     // Details: the summary
    std::unique_ptr<MarkdownBubbleText> nested;   // Think, details: the open body
    LivePageConfigCache::Entry card;              // LivePage
    QRectF rect;
    QRectF headerRect;
    QRectF bodyRect;
    qreal bodyContentHeight = 0;
    qreal natural = 0;
    bool expanded = false;
};

// What a long text shows until a worker has cut it: a stretch of it, split and cut alone, and
// placed where the whole text would have it by estimate (see Inputs::cutOnWorker).
struct MarkdownBubbleText::Stretch
{
    // Characters of the text between two marks of the estimate.
    static constexpr qsizetype kStep = 1024;
    // The most of the text a stretch holds around what is asked for, and how far its ends
    // look for the end of a block.
    static constexpr qsizetype kLength = 20 * 1024;
    static constexpr qsizetype kSnap = 2048;
    // The length of the parts a stretch is cut into (those of a streaming reply).
    static constexpr qsizetype kPartLength = MarkdownBlocks::StreamPartLength;

    qsizetype from = 0; // the stretch shown: [from, to) of the text
    qsizetype to = 0;
    // The whole text estimated at a width: the y of every kStep-th character, and of its end,
    // and the code fence open there (empty outside one).
    qreal width = -1;
    std::vector<qreal> marks;
    std::vector<QString> fences;
    qreal top = 0;   // where the stretch begins: the estimate of what lies above it
    qreal after = 0; // the estimate of what lies below it
    qreal laid = 0;  // its height as laid out
    // The open state of its blocks: the stretch's pieces are not the whole text's.
    MarkupBlockStates states;
};

} // namespace vanti::ui
