#pragma once

#include "core/chat/MarkdownEvents.h"
#include "core/chat/MarkdownStyle.h"

#include <QList>
#include <QStringList>
#include <QTextFormat>

class QTextDocument;
class QTextFrame;

namespace vanti {

// Builds a text document from GitHub-flavoured Markdown (tables, strikethrough, task lists,
// autolinks) parsed by md4c. Raw HTML is never interpreted: it stays visible as text. Images
// become objects of ImageObjectType that carry their address (the view draws them), code
// blocks and quotes become frames marked with their kind (the view draws their rounded
// backgrounds), links carry their target as the anchor.
class MarkdownDocumentBuilder
{
public:
    static constexpr int ImageObjectType = QTextFormat::UserObject + 1;
    enum Property
    {
        ImageSource = QTextFormat::UserProperty + 1, // QString: the image address
        ImageAlt,                                    // QString: the alternative text
        FrameKind,                                   // int: a FrameKindValue
    };
    enum FrameKindValue
    {
        CodeBlockFrame = 1,
        QuoteFrame = 2,
    };

    // Quotes and lists nested deeper than this stay in the deepest quote frame or list: each
    // level indents further, and a text from anywhere can nest thousands deep.
    static constexpr int MaxNesting = 8;
    // The room between a code block's or a quote's frame and its text.
    static constexpr qreal FramePadding = 8;
    // The space between top-level blocks, and between the items of a loose (tight) list.
    static constexpr qreal BlockSpacing = 8;
    static constexpr qreal TightItemSpacing = 2;
    // What the view needs to know of a built document.
    struct Result
    {
        QList<QTextFrame *> decoratedFrames; // code blocks and quotes, outer ones first
        QStringList imageSources;            // the addresses of its images
        bool hasRule = false;                // a horizontal rule (drawn across the width)
        // Built from a recording that begins or ends inside long blocks (a part of a long
        // text): the first `resumedFrames` of decoratedFrames go on from the part before, and
        // those at `continuedFrames` (indices into it) go on in the part after.
        int resumedFrames = 0;
        QList<int> continuedFrames;
        // The first table goes on from the part before; the last one goes on after.
        bool resumesTable = false;
        bool continuesTable = false;
        // The room the whole text has above the first block or frame (a document lays its
        // first block at its top, whatever its margin).
        qreal leading = 0;
        // The block the first and the last text went to (block numbers; -1 without text): a
        // part that begins or ends inside a line of the whole text joins there.
        int firstTextBlock = -1;
        int lastTextBlock = -1;
    };

    // The md4c flags every text is parsed with (GitHub's dialect, raw HTML kept as text).
    static unsigned parserFlags();

    // Replaces the document's content with the Markdown text drawn in the style. Every quote
    // and code block gets its frame, and lines break between words, a word too long for a line
    // anywhere in it. The cost of a document grows faster than its text where it holds many
    // frames (the text document places each new frame by walking its siblings) or one long
    // run without a break (the text layout measures the rest of the run for each line): callers
    // that show text from outside hand it over in small blocks (see MarkdownBlocks).
    static Result build(QTextDocument &document, const QString &markdown,
                        const MarkdownStyle &style);
    // The same from recorded events, their texts found in `source` (which their positions
    // count from). A recording that begins inside long blocks opens them again as they go on
    // (a frame, a list numbered on, a table without its header), and one that ends inside them
    // leaves them open to the part after.
    static Result replay(QTextDocument &document, const MarkdownRecording &recording,
                         QStringView source, const MarkdownStyle &style);

    // The text of an HTML entity ("&amp;", "&#x4e2d;"), or the entity itself when it is not one.
    static QString decodeEntity(const QString &entity);
};

} // namespace vanti
