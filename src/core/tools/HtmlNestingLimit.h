#pragma once

#include <QByteArray>
#include <atomic>

namespace vanti {

// Bounds how deeply the elements of an HTML page nest, before the page reaches the parser.
// An HTML5 parser checks the open elements on every tag, so a page of deeply nested elements
// (a hostile one: a million nested <div>) costs it time that grows with the square of the
// depth, and its tree is freed recursively. Tags that would open an element beyond `maxDepth`
// are left out together with their end tags; the text between them stays. The scan follows
// the tokenizer and the parser (gumbo) closely enough that it never counts fewer open elements
// than the parser keeps (comments, raw text of scripts and styles, end tags the parser
// ignores, elements whose end tag is optional, formatting elements that the parser opens again
// after another element's end tag closed them, SVG and MathML, tags it ignores in tables,
// selects, templates and framesets); where it cannot tell, it counts more. Linear in the size
// of the page.
class HtmlNestingLimit
{
public:
    // Thrown when `cancel` was set during the scan.
    struct Cancelled
    {
    };

    // The page with its nesting bounded; `dropped` (optional) counts the tags left out.
    static QByteArray apply(const QByteArray &html, int maxDepth,
                            const std::atomic<bool> *cancel = nullptr, int *dropped = nullptr);
};

} // namespace vanti
