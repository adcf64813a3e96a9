#pragma once

#include "core/chat/MarkdownDocumentBuilder.h"
#include "core/chat/MarkdownEvents.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <memory>

namespace vanti {

// Cuts a Markdown text into parts that are built and laid out one by one, so that no document
// holds thousands of frames or one run of a megabyte, and a part that comes into view costs a
// bounded time.
//
// The text is parsed once (md4c) and its events recorded; every part is built from its stretch
// of those events, so it draws exactly what the whole text draws there (link references,
// lazy lines, fences, list numbering and the like decided once, by the parser, for the whole
// text). Every end of a top-level block is a cut; parts hold whole top-level blocks up to a
// bound. A block longer than a part is cut by its kind, each part replaying first the blocks
// it lies in: a code block between lines (drawn as one frame), a table between rows (the
// first slice has the header, all share the column widths), a list between items (numbered
// on, as tight or loose as the whole list), a quote or a list item between the blocks inside
// it (and so on inwards), a paragraph between lines, then between words; one word longer than
// a part inside it, where the two halves draw as the whole word does. A part that begins
// inside a line goes on on the line where the part before it ends (see Part::inLine).
//
// A text that grows at its end (a streaming reply) is parsed again only from the start of
// its last two parts (or a little before, where they begin inside a block): appended text
// changes at most the last blocks. Until the text is cut whole again, a link in the parsed
// stretch that refers to a definition before it shows as its text.
class MarkdownBlocks
{
public:
    static constexpr qsizetype MaxPartLength = 8000;
    // A reply that still streams is cut finer: its last part is built again on every frame.
    static constexpr qsizetype StreamPartLength = 2000;
    // What each block or span a part lies in counts against its bound: a part opens them all
    // again, so one deep inside thousands of them is longer (and there are fewer of them).
    static constexpr qsizetype LevelCost = 16;

    struct Part
    {
        // What the part holds: whole top-level blocks, or a slice of one long top-level block
        // of that kind (cut wherever inside it).
        enum class Kind : quint8
        {
            Blocks,      // whole top-level blocks, as they stand in the text
            CodeLines,   // lines of one long code block
            TableRows,   // rows of one long table
            ListItems,   // a stretch of one long list
            Words,       // a stretch of one long paragraph or heading (or of a plain text)
            QuoteBlocks, // a stretch of one long quote
        };
        Kind kind = Kind::Blocks;
        // Where it lies in the text (UTF-16 positions).
        qsizetype start = 0;
        qsizetype end = 0;
        // It goes on with the long block that the part before it began, and the part after it
        // goes on with its own.
        bool continues = false;
        bool continued = false;
        // It begins inside a line of the whole text (between words, or inside a long word):
        // its first line goes on on the line where the part before it ends.
        bool inLine = false;
        // Whether (and how) parsing a text that grew may start again where the part starts:
        // the stretch from there parses alone as the rest of the text, given what it lies in.
        enum class Restart : quint8
        {
            No,
            Block,          // a top-level block begins there
            Paragraph,      // a top-level paragraph goes on after a blank (outside any span)
            Quote,          // a block inside quotes begins there (its line holds their marks)
            QuoteParagraph, // a paragraph inside quotes goes on on the next line
            List,           // an item of a top-level list begins there
            Item,           // a block inside an item of a loose top-level list begins there
            ItemParagraph,  // a paragraph inside such an item goes on on the next line
        };
        Restart restart = Restart::No;
        // Item, ItemParagraph: where the item begins (the line of its marker).
        qsizetype opener = -1;
        // The text the part was cut from (shared, not copied).
        QString source;
        // What it draws: its stretch of the events of the whole text's parse, with the blocks
        // it lies in (none for a plain text).
        std::shared_ptr<const MarkdownRecording> recording;

        // Its stretch of the text.
        QStringView markdown() const { return QStringView(source).sliced(start, end - start); }
        // Whether the two build the same document (wherever they lie in their texts).
        bool buildsAs(const Part &other) const;
        // The same part of the same text (or of a text that only grew after it).
        bool operator==(const Part &other) const
        {
            return start == other.start && end == other.end && restart == other.restart &&
                   opener == other.opener && buildsAs(other);
        }
    };

    explicit MarkdownBlocks(qsizetype maxLength = MaxPartLength, bool plain = false);

    // Cuts `text`. Answers whether it continued the text cut last (its parts but the last
    // few are then the same objects' values as before).
    bool update(const QString &text);
    // Takes parts made for `text` elsewhere (by cut(), with the same bound).
    void assign(const QString &text, QList<Part> parts);
    const QList<Part> &parts() const { return m_parts; }
    const QString &text() const { return m_text; }

    // Builds a part into a document as it is drawn: its stretch of the whole text's events.
    static MarkdownDocumentBuilder::Result build(QTextDocument &document, const Part &part,
                                                 const MarkdownStyle &style);

    // The parts of a Markdown text at once.
    static QList<Part> cut(const QString &text, qsizetype maxLength = MaxPartLength);
    // The parts of a plain text: cut after a line break where there is one, else before a
    // blank, else inside a word too long for any line (never inside a character).
    static QList<Part> cutPlain(const QString &text, qsizetype maxLength = MaxPartLength);

    // Where a word too long for a part may be cut: at least this far into it, so that no line
    // of any width holds the part of it before the cut and anything else.
    static constexpr qsizetype MinWordPrefix = 1500;
    // Whether a word may be cut between text[at - 1] and text[at]: both halves then draw as
    // the whole word does (no character, cluster, ligature or joined script is split).
    static bool isWordCut(QStringView text, qsizetype at);

private:
    qsizetype m_maxLength;
    bool m_plain;
    QString m_text;
    QList<Part> m_parts;
};

} // namespace vanti
