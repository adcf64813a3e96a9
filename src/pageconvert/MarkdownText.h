#pragma once

#include <QString>
#include <QStringView>

// The pieces of Markdown that the page writer (MarkdownWriter.cpp) puts around a page's text,
// written so that a CommonMark reader with GFM tables reads back exactly that text: a page's
// characters that would start markup where they stand are escaped, and no more of them than
// that, so that the text still reads cleanly ("2\*3\*4", "\_snake_case\_", "[x]" as it is).
namespace vanti::pageconvert::markdown {

// CommonMark's kinds of characters around a run of "*", "_" or "~".
bool isAsciiPunctuation(QChar c);
bool isPunctuation(QChar c);
bool isWhitespace(QChar c);
bool canOpen(QChar mark, QChar before, QChar after);
bool canClose(QChar mark, QChar before, QChar after);

// Where a piece of the page's text stands.
struct TextContext
{
    QChar before = QLatin1Char(' '); // the character written just before it
    bool lineStart = false;          // it starts a line of a block (after the line's containers)
    bool itemStart = false;          // it starts a list item's text (where "[x] " is a task box)
    bool brackets = false;           // inside a link's text: every bracket is escaped
    bool pipes = false;              // inside a table cell: every "|" is escaped
};

// Appends `text` (white space already collapsed, no line breaks) to `out`, escaped for where it
// stands. What follows it is not known: a character at its end that the next one could turn into
// markup is escaped.
void appendText(QString &out, QStringView text, const TextContext &context);

// The character of `text`, standing at the start of a line, that would make the line a block
// of its own (a heading, a list item, a quote, a rule, a fence, a heading's underline), or a list
// item's text a task's box; -1 where there is none.
qsizetype blockStartAt(QStringView text, bool itemStart);

// `code` as a code span: delimited by a run of backticks that does not occur inside it, padded by
// a space where CommonMark takes one away. Empty for empty code. In a table cell (`pipes`) each
// "|" stands between two spans as an escaped character: no reader agrees on a "|" inside one.
QString codeSpan(QStringView code, bool pipes);

// The longest run of `c` in `text`.
qsizetype longestRun(QStringView text, QChar c);

// A link's or an image's destination, between the parentheses of "[text](...)": as it is where
// that reads back the same, else in angle brackets or with its parentheses escaped. Tabs and
// line breaks, which a browser drops from an address, are dropped.
QString destination(QStringView address, bool pipes);

// True when the character at `at` is escaped by the backslashes before it.
bool isEscaped(QStringView text, qsizetype at);

} // namespace vanti::pageconvert::markdown
