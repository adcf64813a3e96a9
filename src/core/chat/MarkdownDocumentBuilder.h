#pragma once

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
    // Past this many frames a document's quotes and code blocks are written as plain blocks
    // (code keeps its font): the text document places each new frame among its siblings by
    // walking them, so thousands of frames in one document would cost time in the square of
    // their count.
    static constexpr qsizetype MaxFrames = 256;

    // What the view needs to know of a built document.
    struct Result
    {
        QList<QTextFrame *> decoratedFrames; // code blocks and quotes, outer ones first
        QStringList imageSources;            // the addresses of its images
        bool hasRule = false;                // a horizontal rule (drawn across the width)
    };

    // Replaces the document's content with the Markdown text drawn in the style.
    static Result build(QTextDocument &document, const QString &markdown,
                        const MarkdownStyle &style);

    // Past this many characters a part of a long text is cut wherever it can be (see chunks).
    static constexpr qsizetype MaxChunkLength = 8000;

    // One part of a long Markdown text. `opening` is drawn before its text without being part
    // of it: the line that opened the code fence a part was cut inside of, or the header and
    // delimiter rows of the table it was cut inside of.
    struct Chunk
    {
        QString text;
        QString opening;
        // Cut where the text could start (its beginning, or after a blank line outside any
        // block): the pieces of the text from here on are those of that rest alone.
        bool fresh = true;

        QString markdown() const { return opening + text; }
        bool operator==(const Chunk &) const = default;
    };

    // Cuts a long Markdown text into pieces that render as the whole does, so that a reply
    // that grows at its end lays out only its last piece again. A cut falls only before a
    // line that follows a blank line, starts in the first column with something other than a
    // list marker, and lies outside code fences; pieces are at least minLength long (but the
    // last). A piece that reaches maxLength without such a place is cut before its next line
    // wherever that is (inside a code fence or a table the next piece carries the fence's or
    // the table's opening), and a line longer than maxLength is cut inside: no piece is longer,
    // so that the work of a growing reply stays bounded whatever its shape. Joined, the
    // pieces' texts are the text.
    static QList<Chunk> chunks(const QString &markdown, qsizetype minLength = 1500,
                               qsizetype maxLength = MaxChunkLength);

    // The text of an HTML entity ("&amp;", "&#x4e2d;"), or the entity itself when it is not one.
    static QString decodeEntity(const QString &entity);
};

} // namespace vanti
