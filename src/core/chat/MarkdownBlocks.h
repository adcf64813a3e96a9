#pragma once

#include "core/chat/MarkdownDocumentBuilder.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace vanti {

// Cuts a Markdown text into parts that are built and laid out one by one, so that no document
// holds thousands of frames or one run of a megabyte, and a part that comes into view costs a
// bounded time.
//
// The cuts come from the Markdown parser that builds the documents (md4c): the text is parsed
// once, and a part ends only where the parser ends a top-level block. A cut is kept only when
// the part, parsed alone, gives the very blocks, spans and texts that the whole text gives
// there; so a part draws as the same stretch of the whole does (link references, lazy lines,
// fences, list numbering and the like are decided by the parser, not guessed). The parts are
// joined with the spacing the whole document has between top-level blocks.
//
// A single block longer than a part is cut by its own kind, each slice being a block of its
// own kind again: a code block between lines (drawn as one frame), a table between rows (only
// the first slice has the header; all share the column widths), a list between items (the
// numbers and the tightness of the whole list carried), a paragraph between words. A block
// of another kind, or one that cannot be cut so, stays one part.
//
// A text that grows at its end (a streaming reply) is parsed again only from the start of its
// last two parts: appended text changes at most the last top-level block.
class MarkdownBlocks
{
public:
    static constexpr qsizetype MaxPartLength = 8000;
    // A reply that still streams is cut finer: its last part is built again on every frame.
    static constexpr qsizetype StreamPartLength = 2000;

    struct Part
    {
        enum class Kind : quint8
        {
            Blocks,    // whole top-level blocks, as they stand in the text
            CodeLines, // lines of one long code block, as a code block of their own
            TableRows, // rows of one long table, as a table of their own
            ListItems, // items of one long list, as a list of their own
            Words,     // a stretch of one long paragraph (or of a plain text)
        };
        Kind kind = Kind::Blocks;
        // Where it lies in the text (UTF-16 positions).
        qsizetype start = 0;
        qsizetype end = 0;
        // The same in the text's UTF-8 form.
        qsizetype byteStart = 0;
        qsizetype byteEnd = 0;
        // What is built.
        QString markdown;
        // It goes on with the long block that the part before it began, and the part after it
        // goes on with its own.
        bool continues = false;
        bool continued = false;
        // ListItems: the whole list's kind and tightness, and the number of its first item.
        bool ordered = false;
        bool tight = true;
        unsigned firstNumber = 1;
        // TableRows: the first line of markdown is the header, which this part does not show;
        // columnWeights are the widest cell of each column of the whole table, in characters.
        bool headless = false;
        QList<int> columnWeights;

        bool operator==(const Part &) const = default;
    };

    explicit MarkdownBlocks(qsizetype maxLength = MaxPartLength, bool plain = false);

    // Cuts `text`. Answers whether it continued the text cut last (its parts but the last
    // two are then the same objects' values as before).
    bool update(const QString &text);
    // Takes parts made for `text` elsewhere (by cut(), with the same bound).
    void assign(const QString &text, QList<Part> parts);
    const QList<Part> &parts() const { return m_parts; }
    const QString &text() const { return m_text; }

    // Builds a part into a document as it is drawn: whole blocks as they stand, a slice of one
    // long block with what it carries of the whole block.
    static MarkdownDocumentBuilder::Result build(QTextDocument &document, const Part &part,
                                                 const MarkdownStyle &style);

    // The parts of a Markdown text at once.
    static QList<Part> cut(const QString &text, qsizetype maxLength = MaxPartLength);
    // The parts of a plain text: cut after a line break where there is one, else between
    // words, else anywhere (never inside a character).
    static QList<Part> cutPlain(const QString &text, qsizetype maxLength = MaxPartLength);

private:
    static QList<Part> cutFrom(QByteArrayView utf8, qsizetype byteBase, qsizetype utf16Base,
                               qsizetype maxLength);
    static QList<Part> cutPlainFrom(QStringView text, qsizetype utf16Base, qsizetype maxLength);

    qsizetype m_maxLength;
    bool m_plain;
    QString m_text;
    QList<Part> m_parts;
};

} // namespace vanti
