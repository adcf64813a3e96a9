#include "core/tools/HtmlNestingLimit.h"

#include <QSet>
#include <cstring>
#include <optional>
#include <vector>

namespace vanti {

namespace {

using Names = QSet<QByteArray>;

// Elements without content or end tag.
const Names &voidElements()
{
    static const Names names{"area",  "base",  "br",     "col",      "embed",  "hr",
                             "img",   "input", "keygen", "link",     "meta",   "param",
                             "source", "track", "wbr",   "basefont", "bgsound", "frame",
                             "image", "menuitem"};
    return names;
}

// Elements that exist once, or only right inside a table: not counted.
const Names &uncountedElements()
{
    static const Names names{"colgroup", "caption", "html", "head", "body"};
    return names;
}

// Start tags that close an open <p> first.
const Names &closesParagraph()
{
    static const Names names{"address", "article", "aside",   "blockquote", "center", "details",
                             "dialog",  "dir",     "div",     "dl",         "fieldset", "figcaption",
                             "figure",  "footer",  "header",  "hgroup",     "main",   "menu",
                             "nav",     "ol",      "p",       "section",    "summary", "ul",
                             "h1",      "h2",      "h3",      "h4",         "h5",     "h6",
                             "pre",     "listing", "form",    "plaintext",  "table",  "hr",
                             "xmp"};
    return names;
}

// Elements whose content the tokenizer reads as text up to their own end tag.
const Names &rawTextElements()
{
    static const Names names{"script", "style",    "xmp",      "iframe",   "noembed",
                             "noframes", "textarea", "title", "plaintext"};
    return names;
}

// The parser's "special" elements: an end tag of another kind does not close past them.
const Names &specialElements()
{
    static const Names names{
        "address", "applet",   "area",     "article",  "aside",   "base",    "basefont",
        "bgsound", "blockquote", "body",   "br",       "button",  "caption", "center",
        "col",     "colgroup", "dd",       "details",  "dir",     "div",     "dl",
        "dt",      "embed",    "fieldset", "figcaption", "figure", "footer", "form",
        "frame",   "frameset", "h1",       "h2",       "h3",      "h4",      "h5",
        "h6",      "head",     "header",   "hgroup",   "hr",      "html",    "iframe",
        "img",     "input",    "keygen",   "li",       "link",    "listing", "main",
        "marquee", "menu",     "meta",     "nav",      "noembed", "noframes", "noscript",
        "object",  "ol",       "p",        "param",    "plaintext", "pre",   "script",
        "section", "select",   "source",   "style",    "summary", "table",   "tbody",
        "td",      "template", "textarea", "tfoot",    "th",      "thead",   "title",
        "tr",      "track",    "ul",       "wbr",      "xmp",     "mi",      "mo",
        "mn",      "ms",       "mtext",    "annotation-xml", "foreignobject", "desc"};
    return names;
}

// Elements at which the search for an element "in scope" stops.
const Names &scopeBoundaries()
{
    static const Names names{"applet", "caption", "html", "table", "td", "th", "marquee",
                             "object", "template", "mi", "mo", "mn", "ms", "mtext",
                             "annotation-xml", "foreignobject", "desc", "title"};
    return names;
}

// Start tags that take the parser out of SVG or MathML content.
const Names &foreignBreakouts()
{
    static const Names names{"b",    "big",  "blockquote", "body", "br",    "center", "code",
                             "dd",   "div",  "dl",    "dt",   "em",   "embed", "h1",
                             "h2",   "h3",   "h4",    "h5",   "h6",   "head",  "hr",
                             "i",    "img",  "li",    "listing", "menu", "meta", "nobr",
                             "ol",   "p",    "pre",   "ruby", "s",    "small", "span",
                             "strong", "strike", "sub", "sup", "table", "tt",  "u",
                             "ul",   "var",  "font"};
    return names;
}

// Children of these are HTML again inside SVG or MathML.
const Names &integrationPoints()
{
    static const Names names{"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
                             "annotation-xml"};
    return names;
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool startsAt(const QByteArray &html, qsizetype at, const char *text)
{
    const qsizetype size = qsizetype(qstrlen(text));
    return at + size <= html.size() && std::memcmp(html.constData() + at, text, size_t(size)) == 0;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The tag name from `at` (lower-cased); `end` is set past it.
QByteArray tagName(const QByteArray &html, qsizetype at, qsizetype *end)
{
    qsizetype i = at;
    while (i < html.size() && !isSpace(html[i]) && html[i] != '/' && html[i] != '>')
        ++i;
    *end = i;
    return html.mid(at, i - at).toLower();
}

// Past the '>' that ends the tag whose attributes start at `from` (quoted values may hold
// '>'); the end of the page when there is none.
qsizetype tagEnd(const QByteArray &html, qsizetype from)
{
    qsizetype i = from;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '>')
            return i + 1;
        if (c == '=') {
            ++i;
            while (i < html.size() && isSpace(html[i]))
                ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const qsizetype close = html.indexOf(html[i], i + 1);
                if (close < 0)
                    return html.size();
                i = close + 1;
            }
            continue;
        }
        ++i;
    }
    return html.size();
}

// Past the end of the comment that starts at `at` ("<!--"), as the tokenizer ends it.
qsizetype commentEnd(const QByteArray &html, qsizetype at)
{
    const qsizetype body = at + 4;
    if (startsAt(html, body, ">"))
        return body + 1; // "<!-->"
    if (startsAt(html, body, "->"))
        return body + 2; // "<!--->"
    qsizetype best = html.size();
    for (const char *ending : {"-->", "--!>"}) {
        const qsizetype found = html.indexOf(ending, body);
        if (found >= 0)
            best = std::min(best, found + qsizetype(qstrlen(ending)));
    }
    return best;
}

struct Open
{
    QByteArray name;
    bool kept;    // reached the parser
    bool foreign; // inside SVG or MathML
};

using Stack = std::vector<Open>;

// How far the searches below look down the stack; beyond it they give up, which keeps more
// elements counted, never fewer.
constexpr size_t kSearchDepth = 64;

bool isForeignContent(const Stack &stack)
{
    return !stack.empty() && stack.back().foreign && !integrationPoints().contains(stack.back().name);
}

// The index of the nearest open element named one of `names`, searching down from the top and
// stopping at any of `stopAt` (and, with stopAtSpecial, at special elements other than
// `except`).
std::optional<size_t> findOpen(const Stack &stack, size_t size, const Names &names,
                               const Names &stopAt, bool stopAtSpecial = false,
                               const Names &except = {})
{
    for (size_t depth = 0; depth < size && depth < kSearchDepth; ++depth) {
        const size_t at = size - 1 - depth;
        const QByteArray &name = stack[at].name;
        if (names.contains(name))
            return at;
        if (stopAt.contains(name))
            return std::nullopt;
        if (stopAtSpecial && specialElements().contains(name) && !except.contains(name))
            return std::nullopt;
    }
    return std::nullopt;
}

// How many of the open elements stay when a start tag closes some implicitly, as the parser
// does (it may close more; then more stay counted here, never fewer).
size_t afterImplicitCloses(const Stack &stack, const QByteArray &name)
{
    static const Names buttonScope = scopeBoundaries() + Names{"button"};
    static const Names tableScope{"html", "table", "template"};
    size_t size = stack.size();
    auto top = [&]() -> const QByteArray & { return stack[size - 1].name; };
    auto isHeading = [](const QByteArray &tag) {
        return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
    };
    auto closeTo = [&size](std::optional<size_t> at) {
        if (at)
            size = *at;
    };
    if (closesParagraph().contains(name))
        closeTo(findOpen(stack, size, {"p"}, buttonScope));
    if (isHeading(name) && size > 0 && isHeading(top()))
        --size;
    if (name == "li")
        closeTo(findOpen(stack, size, {"li"}, {}, true, {"address", "div", "p"}));
    if (name == "dd" || name == "dt")
        closeTo(findOpen(stack, size, {"dd", "dt"}, {}, true, {"address", "div", "p"}));
    if (name == "option" || name == "optgroup") {
        if (size > 0 && top() == "option")
            --size;
        if (name == "optgroup" && size > 0 && top() == "optgroup")
            --size;
    }
    if ((name == "rb" || name == "rtc" || name == "rt" || name == "rp") &&
        findOpen(stack, size, {"ruby"}, scopeBoundaries())) {
        const bool keepRtc = name == "rt" || name == "rp";
        while (size > 0 && (top() == "rb" || top() == "rp" || top() == "rt" ||
                            (!keepRtc && top() == "rtc")))
            --size;
    }
    if (name == "tr")
        closeTo(findOpen(stack, size, {"tr"}, tableScope + Names{"tbody", "thead", "tfoot"}));
    if (name == "td" || name == "th")
        closeTo(findOpen(stack, size, {"td", "th"}, tableScope + Names{"tr", "tbody", "thead", "tfoot"}));
    if (name == "tbody" || name == "thead" || name == "tfoot")
        closeTo(findOpen(stack, size, {"tbody", "thead", "tfoot"}, tableScope));
    return size;
}

// The open element an end tag closes, if the parser would close one.
std::optional<size_t> closedBy(const Stack &stack, const QByteArray &name)
{
    if (stack.empty())
        return std::nullopt;
    // Inside raw text only its own end tag counts.
    if (rawTextElements().contains(stack.back().name))
        return stack.back().name == name ? std::optional<size_t>(stack.size() - 1) : std::nullopt;
    Names stopAt = scopeBoundaries();
    if (name == "p")
        stopAt += Names{"button"};
    if (name == "li")
        stopAt += Names{"ol", "ul"};
    if (name == "tr" || name == "td" || name == "th" || name == "tbody" || name == "thead" ||
        name == "tfoot")
        stopAt = Names{"html", "table", "template"};
    stopAt.remove(name);
    return findOpen(stack, stack.size(), {name}, stopAt, !specialElements().contains(name));
}

} // namespace

QByteArray HtmlNestingLimit::apply(const QByteArray &html, int maxDepth,
                                   const std::atomic<bool> *cancel, int *dropped)
{
    QByteArray out;
    out.reserve(html.size());
    std::vector<Open> stack;
    int droppedTags = 0;
    qsizetype checkedAt = 0;
    qsizetype i = 0;
    const qsizetype n = html.size();

    while (i < n) {
        if (cancel && i - checkedAt > (1 << 16)) {
            checkedAt = i;
            if (cancel->load(std::memory_order_relaxed))
                throw Cancelled{};
        }
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0) {
            out.append(html.constData() + i, n - i);
            break;
        }
        out.append(html.constData() + i, lt - i);
        i = lt;
        const char next = i + 1 < n ? html[i + 1] : '\0';

        if (startsAt(html, i, "<!--")) {
            const qsizetype end = commentEnd(html, i);
            out.append(html.constData() + i, end - i);
            i = end;
            continue;
        }
        if (next == '!' || next == '?' || (next == '/' && !(i + 2 < n && isAsciiAlpha(html[i + 2])))) {
            // Doctype, processing instruction, bogus comment: up to the next '>'.
            const qsizetype gt = html.indexOf('>', i);
            const qsizetype end = gt < 0 ? n : gt + 1;
            out.append(html.constData() + i, end - i);
            i = end;
            continue;
        }
        if (next == '/') {
            qsizetype nameEnd = 0;
            const QByteArray name = tagName(html, i + 2, &nameEnd);
            const qsizetype gt = html.indexOf('>', nameEnd);
            const qsizetype end = gt < 0 ? n : gt + 1;
            bool keep = true;
            if (!voidElements().contains(name) && !uncountedElements().contains(name)) {
                if (const std::optional<size_t> target = closedBy(stack, name)) {
                    keep = stack[*target].kept;
                    stack.resize(*target);
                }
            }
            if (keep)
                out.append(html.constData() + i, end - i);
            else
                ++droppedTags;
            i = end;
            continue;
        }
        if (!isAsciiAlpha(next)) {
            out.append('<');
            ++i;
            continue;
        }

        qsizetype nameEnd = 0;
        const QByteArray name = tagName(html, i + 1, &nameEnd);
        const qsizetype end = tagEnd(html, nameEnd);
        bool keep = true;
        bool rawText = false;
        if (!voidElements().contains(name)) {
            if (isForeignContent(stack) && foreignBreakouts().contains(name)) {
                while (isForeignContent(stack))
                    stack.pop_back();
            }
            if (!uncountedElements().contains(name)) {
                // The elements this tag closes close only when the parser gets to see it.
                const size_t remaining =
                    isForeignContent(stack) ? stack.size() : afterImplicitCloses(stack, name);
                keep = int(remaining) < maxDepth;
                if (keep)
                    stack.resize(remaining);
                const bool foreign = name == "svg" || name == "math" || isForeignContent(stack);
                stack.push_back({name, keep, foreign});
                rawText = keep && !foreign && rawTextElements().contains(name);
            }
        }
        if (keep)
            out.append(html.constData() + i, end - i);
        else
            ++droppedTags;
        i = end;
        if (rawText) {
            // The content is text to the parser: copied as it is, up to its own end tag.
            qsizetype close = n;
            if (name != "plaintext") {
                const QByteArray closing = "</" + name;
                for (qsizetype at = i; (at = html.indexOf("</", at)) >= 0; ++at) {
                    // (The page's bytes end with '\0', so the comparison stops there.)
                    if (qstrnicmp(html.constData() + at, closing.constData(),
                                  size_t(closing.size())) == 0) {
                        close = at;
                        break;
                    }
                }
            }
            out.append(html.constData() + i, close - i);
            i = close;
        }
    }
    if (dropped)
        *dropped = droppedTags;
    return out;
}

} // namespace vanti
