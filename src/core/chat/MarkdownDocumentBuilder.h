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

    // A run of more characters than this without a place to break the line is broken
    // anywhere: the text layout lays out such a run in time growing with the square of its
    // length (a one-word reply of 1 MB would take minutes). Then every line of the document
    // may break anywhere.
    static constexpr qsizetype MaxUnbrokenRun = 2000;

    // The text of an HTML entity ("&amp;", "&#x4e2d;"), or the entity itself when it is not one.
    static QString decodeEntity(const QString &entity);
};

} // namespace vanti
