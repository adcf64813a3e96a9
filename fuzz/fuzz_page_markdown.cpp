// A web page from anywhere turned into Markdown, in both styles the tools use.
// Two modes: an input is the page itself, or, when its first byte is 0x01, the recipe of a
// random tag soup: each following pair of bytes picks a piece (a start tag of the parser's
// special kinds, with or without a distinct attribute, an end tag, a self-closed tag, text, a
// comment) and how many times it repeats, so that a short input reaches the long structures
// (deep trees, cloned formatting) that hostile pages use. Either way the conversion stays
// within its bounds: it converts or is refused, the parse within its memory and nodes, the
// writer within its characters.
#include "core/tools/HtmlToMarkdown.h"
#include "fuzz/FuzzSupport.h"

#include <iterator>

using namespace vanti;

VANTI_FUZZ_APPLICATION(false)

namespace {

const char *const kNames[] = {"div",      "p",          "b",
                              "i",        "a",          "em",
                              "strong",   "font",       "nobr",
                              "code",     "span",       "ul",
                              "ol",       "li",         "dl",
                              "dd",       "dt",         "table",
                              "tbody",    "tr",         "td",
                              "th",       "caption",    "colgroup",
                              "col",      "select",     "option",
                              "optgroup", "template",   "frameset",
                              "frame",    "svg",        "math",
                              "mi",       "mtext",      "annotation-xml",
                              "desc",     "title",      "foreignObject",
                              "xmp",      "noframes",   "iframe",
                              "noscript", "noembed",    "script",
                              "style",    "textarea",   "plaintext",
                              "pre",      "listing",    "h1",
                              "h2",       "button",     "form",
                              "ruby",     "rt",         "rp",
                              "rb",       "html",       "body",
                              "head",     "br",         "hr",
                              "img",      "input",      "image",
                              "marquee",  "object",     "applet",
                              "main",     "blockquote", "address",
                              "search",   "x"};

QByteArray tagSoup(const uint8_t *data, size_t size)
{
    QByteArray page;
    for (size_t i = 0; i + 1 < size && page.size() < 512 * 1024; i += 2) {
        const uint8_t pick = data[i];
        const int times = 1 + data[i + 1] * data[i + 1] / 16; // up to 4,065
        const QByteArray name = kNames[pick % std::size(kNames)];
        QByteArray piece;
        switch (pick / std::size(kNames)) {
        case 0:
            piece = "<" + name + ">";
            break;
        case 1:
            piece = "</" + name + ">";
            break;
        case 2:
            piece = "<" + name + "/>";
            break;
        default:
            piece = (pick & 1) ? QByteArray("x") : QByteArray("<!-- c -->");
            break;
        }
        for (int k = 0; k < times && page.size() < 512 * 1024; ++k) {
            // A distinct attribute each time a formatting-like tag repeats with one.
            if (piece.startsWith('<') && piece[1] != '/' && (pick & 2))
                page += "<" + name + " id=" + QByteArray::number(k) + ">";
            else
                page += piece;
        }
    }
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = size > 0 && data[0] == 0x01
                             ? QString::fromLatin1(tagSoup(data + 1, size - 1))
                             : fuzz::text(data, size);
    static const HtmlToMarkdown::Style whole = HtmlToMarkdown::defaultStyle();
    static const HtmlToMarkdown::Style main = HtmlToMarkdown::mainContentStyle();
    const HtmlParse::Limits limits;
    for (const HtmlToMarkdown::Style *style : {&whole, &main}) {
        HtmlToMarkdown::Figures figures;
        try {
            HtmlToMarkdown::convert(html, *style, nullptr, limits, &figures);
        } catch (const HtmlToMarkdown::Refused &refused) {
            fuzz::require(!refused.message().isEmpty(), "a refusal says why");
            fuzz::require(refused.reason() != HtmlParse::Outcome::Failed,
                          "the parser ends normally");
        }
        fuzz::require(figures.parseBytes <= limits.maxBytes, "the parse within its memory");
        fuzz::require(figures.parseNodes <= limits.maxNodes + 1, "the parse within its nodes");
        fuzz::require(figures.writtenChars <= HtmlToMarkdown::maxWrittenChars,
                      "the writer within its characters");
    }
    return 0;
}
