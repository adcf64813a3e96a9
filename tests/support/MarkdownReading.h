#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vanti::test {

// How a CommonMark reader with GitHub's tables, task lists and strikethrough reads Markdown, by
// md4c's events, raw HTML recognised as such: one line per block that
// holds text, "containers>kind: text". Containers are "quote", "ul", "ol" (with its start number
// when it is not 1) and "li" ("li[x]" for a task); kinds are "p", "h1".."h6", "code" (its text
// exact), "hr", and "th"/"td" for a table's header and body rows, their cells joined by " | " (a
// header row of empty cells, a table without a header, is left out). Text in a list item outside
// a paragraph (a tight list's) reads as a "p". Spans are tags: <em>, <strong>, <code>, <del>,
// <a href="...">, <img src="..." alt="...">; a hard line break is "\n", a soft one a space, an
// entity "{entity &...;}" and raw HTML "{html ...}": the page's text holds neither.
QStringList readMarkdownBlocks(const QString &markdown);

// All the text that reader shows (images' descriptions not), the blocks' texts joined by spaces:
// to compare with a page's text.
QString readMarkdownText(const QString &markdown);

// The text a browser shows of an HTML page (gumbo's tree: what is not content, the head, scripts,
// styles, templates, left out), its white space as in the page.
QString pageText(const QByteArray &html);

// The text of each <pre> of the page, as shown: its markup's text, without the line breaks at its
// ends (the first after <pre> is the parser's).
QStringList pageCodeBlocks(const QByteArray &html);

// The table rows (<tr> with at least one cell) of the page outside templates.
int pageTableRows(const QByteArray &html);

// The text without any white space: two readings that differ only in how text is broken into
// lines and blocks compare equal.
QString withoutWhitespace(const QString &text);

} // namespace vanti::test
