#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace vanti {

// Scans for the tag shapes of reply and page text, each linear in what it reads, that find
// exactly what a global match of their pattern finds. The patterns themselves cost the square
// of the text's length on a text that opens many tags and closes none: the engine looks for a
// closing tag after every opening, each time to the end of the text.
class MarkupScan
{
public:
    // [start, end), with its body [bodyStart, bodyEnd).
    struct Block
    {
        qsizetype start = 0;
        qsizetype bodyStart = 0;
        qsizetype bodyEnd = 0;
        qsizetype end = 0;
    };

    // A block that opens with `open` and ends at the first `close` after it:
    // open[\s\S]*?close, or with `attributes` open[^>]*>[\s\S]*?close (the opening runs on to
    // the first '>'). Case-insensitive tags fold ASCII letters only, as the engine does
    // without Unicode.
    struct Tags
    {
        QStringView open;
        QStringView close;
        bool attributes = false;
        Qt::CaseSensitivity cs = Qt::CaseSensitive;
    };

    // The first `needle` at or after `from` (-1 when there is none); CaseInsensitive folds
    // ASCII letters only.
    static qsizetype indexOf(QStringView text, QStringView needle, qsizetype from,
                             Qt::CaseSensitivity cs = Qt::CaseSensitive);

    // The blocks in text order, without overlap, as a global match finds them; `visit`
    // answers whether to go on. An opening that no closing tag follows ends the scan: none
    // after it can be closed either.
    static void forEachBlock(QStringView text, const Tags &tags,
                             const std::function<bool(const Block &)> &visit);
    static std::optional<Block> firstBlock(QStringView text, const Tags &tags);
    // The text with each block replaced by what `with` answers for it. A text given as a
    // QString comes back as itself, not copied, when it has no block.
    static QString replaceBlocks(QStringView text, const Tags &tags,
                                 const std::function<QString(const Block &)> &with);
    static QString replaceBlocks(const QString &text, const Tags &tags,
                                 const std::function<QString(const Block &)> &with);
    static QString removeBlocks(QStringView text, const Tags &tags);
    static QString removeBlocks(const QString &text, const Tags &tags);

    // An element whose closing tag repeats its opening tag's name: "<" name ">" body "</" name
    // ">", as the pattern <(NAME)>([\s\S]*?)</\1> finds them. The body ends at the first
    // closing tag of the same name; elements do not overlap.
    struct Element
    {
        qsizetype start = 0;
        qsizetype nameStart = 0;
        qsizetype nameEnd = 0;
        qsizetype bodyStart = 0;
        qsizetype bodyEnd = 0;
        qsizetype end = 0;
    };

    // The names of the pattern: any text without '>' ([^>]+), or a fixed start followed by
    // word characters (PREFIX\w+, ASCII).
    struct Names
    {
        QStringView prefix;
        bool prefixedWord = false;

        static Names anyText() { return {}; }
        static Names wordAfter(QStringView prefix) { return Names{prefix, true}; }
    };

    // The elements in text order, as a global match finds them; `visit` answers whether to go
    // on. Names are compared by hashes of the text's prefixes (each match is then checked
    // character by character), so that openings whose names overlap ("<<<<a>") cost no more
    // than others.
    static void forEachElement(QStringView text, const Names &names,
                               const std::function<bool(const Element &)> &visit);
};

} // namespace vanti
