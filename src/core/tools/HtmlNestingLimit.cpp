#include "core/tools/HtmlNestingLimit.h"

#include <QHash>
#include <cstring>
#include <optional>
#include <vector>

namespace vanti {

namespace {

// What the scan knows of an element name, as bits.
enum Trait : uint16_t {
    Void = 1 << 0,             // no content, no end tag
    Uncounted = 1 << 1,        // exists once, or only right inside a table
    ClosesParagraph = 1 << 2,  // its start tag closes an open <p> first
    RawText = 1 << 3,          // content read as text up to its own end tag
    Special = 1 << 4,          // the parser's "special" elements: other end tags stop there
    ScopeBoundary = 1 << 5,    // the search for an element "in scope" stops there
    ForeignBreakout = 1 << 6,  // its start tag takes the parser out of SVG or MathML
    IntegrationPoint = 1 << 7, // its children are HTML again inside SVG or MathML
    Heading = 1 << 8,
};

// Every name the scan knows, each with a small number and its traits: the stack holds
// numbers, so that the searches down it compare integers instead of hashing names.
class NameTable
{
public:
    static const NameTable &instance()
    {
        static const NameTable table;
        return table;
    }

    int idOf(const QByteArray &name) const { return m_ids.value(name, -1); }
    int size() const { return int(m_traits.size()); }
    uint16_t traits(int id) const { return id >= 0 && id < size() ? m_traits[size_t(id)] : 0; }

    // The names the rules below single out.
    int p, li, dd, dt, option, optgroup, rb, rtc, rt, rp, ruby, tr, td, th, tbody, thead, tfoot,
        button, html, table, templateId, ol, ul, address, div, svg, math, plaintext;

private:
    NameTable()
    {
        // clang-format off
        add(Void, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link",
                   "meta", "param", "source", "track", "wbr", "basefont", "bgsound", "frame",
                   "image", "menuitem"});
        add(Uncounted, {"colgroup", "caption", "html", "head", "body"});
        add(ClosesParagraph,
            {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
             "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
             "main", "menu", "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3",
             "h4", "h5", "h6", "pre", "listing", "form", "plaintext", "table", "hr", "xmp"});
        add(RawText, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea",
                      "title", "plaintext"});
        add(Special,
            {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
             "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
             "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
             "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
             "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
             "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes",
             "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script", "section",
             "select", "source", "style", "summary", "table", "tbody", "td", "template",
             "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp",
             "mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc"});
        add(ScopeBoundary, {"applet", "caption", "html", "table", "td", "th", "marquee", "object",
                            "template", "mi", "mo", "mn", "ms", "mtext", "annotation-xml",
                            "foreignobject", "desc", "title"});
        add(ForeignBreakout,
            {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt",
             "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li",
             "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span",
             "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var", "font"});
        add(IntegrationPoint, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
                               "annotation-xml"});
        add(Heading, {"h1", "h2", "h3", "h4", "h5", "h6"});
        // clang-format on
        p = intern("p");
        li = intern("li");
        dd = intern("dd");
        dt = intern("dt");
        option = intern("option");
        optgroup = intern("optgroup");
        rb = intern("rb");
        rtc = intern("rtc");
        rt = intern("rt");
        rp = intern("rp");
        ruby = intern("ruby");
        tr = intern("tr");
        td = intern("td");
        th = intern("th");
        tbody = intern("tbody");
        thead = intern("thead");
        tfoot = intern("tfoot");
        button = intern("button");
        html = intern("html");
        table = intern("table");
        templateId = intern("template");
        ol = intern("ol");
        ul = intern("ul");
        address = intern("address");
        div = intern("div");
        svg = intern("svg");
        math = intern("math");
        plaintext = intern("plaintext");
    }

    int intern(const QByteArray &name)
    {
        const auto it = m_ids.constFind(name);
        if (it != m_ids.constEnd())
            return *it;
        m_traits.push_back(0);
        return *m_ids.insert(name, size() - 1);
    }
    void add(Trait trait, std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            m_traits[size_t(intern(name))] |= trait;
    }

    QHash<QByteArray, int> m_ids;
    std::vector<uint16_t> m_traits;
};

// The names of one page: the known ones keep their table number, others get the next free
// ones in the order they appear.
class PageNames
{
public:
    int idOf(const QByteArray &name)
    {
        const int known = m_table.idOf(name);
        if (known >= 0)
            return known;
        auto it = m_others.constFind(name);
        if (it == m_others.constEnd())
            it = m_others.insert(name, m_table.size() + int(m_others.size()));
        return *it;
    }
    bool has(int id, uint16_t traits) const { return (m_table.traits(id) & traits) != 0; }
    const NameTable &table() const { return m_table; }

private:
    const NameTable &m_table = NameTable::instance();
    QHash<QByteArray, int> m_others;
};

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
    int name;     // its number in the page's names
    bool kept;    // reached the parser
    bool foreign; // inside SVG or MathML
};

using Stack = std::vector<Open>;

// How far the searches below look down the stack; beyond it they give up, which keeps more
// elements counted, never fewer.
constexpr size_t kSearchDepth = 64;

bool isForeignContent(const Stack &stack, const PageNames &names)
{
    return !stack.empty() && stack.back().foreign &&
           !names.has(stack.back().name, IntegrationPoint);
}

// The index of the nearest open element that `isTarget`, searching down from the top and
// stopping at one that `stops`.
template <typename Target, typename Stop>
std::optional<size_t> findOpen(const Stack &stack, size_t size, Target isTarget, Stop stops)
{
    for (size_t depth = 0; depth < size && depth < kSearchDepth; ++depth) {
        const size_t at = size - 1 - depth;
        const int name = stack[at].name;
        if (isTarget(name))
            return at;
        if (stops(name))
            return std::nullopt;
    }
    return std::nullopt;
}

// How many of the open elements stay when a start tag closes some implicitly, as the parser
// does (it may close more; then more stay counted here, never fewer).
size_t afterImplicitCloses(const Stack &stack, int name, const PageNames &names)
{
    const NameTable &n = names.table();
    const auto is = [](int id) { return [id](int other) { return other == id; }; };
    const auto inButtonScope = [&](int id) {
        return names.has(id, ScopeBoundary) || id == n.button;
    };
    const auto isTableScope = [&n](int id) {
        return id == n.html || id == n.table || id == n.templateId;
    };
    const auto isSection = [&n](int id) { return id == n.tbody || id == n.thead || id == n.tfoot; };
    // Special elements other than address, div and p.
    const auto isListStop = [&](int id) {
        return names.has(id, Special) && id != n.address && id != n.div && id != n.p;
    };
    size_t size = stack.size();
    auto top = [&]() { return stack[size - 1].name; };
    auto closeTo = [&size](std::optional<size_t> at) {
        if (at)
            size = *at;
    };
    if (names.has(name, ClosesParagraph))
        closeTo(findOpen(stack, size, is(n.p), inButtonScope));
    if (names.has(name, Heading) && size > 0 && names.has(top(), Heading))
        --size;
    if (name == n.li)
        closeTo(findOpen(stack, size, is(n.li), isListStop));
    if (name == n.dd || name == n.dt)
        closeTo(findOpen(
            stack, size, [&n](int id) { return id == n.dd || id == n.dt; }, isListStop));
    if (name == n.option || name == n.optgroup) {
        if (size > 0 && top() == n.option)
            --size;
        if (name == n.optgroup && size > 0 && top() == n.optgroup)
            --size;
    }
    if ((name == n.rb || name == n.rtc || name == n.rt || name == n.rp) &&
        findOpen(stack, size, is(n.ruby), [&](int id) { return names.has(id, ScopeBoundary); })) {
        const bool keepRtc = name == n.rt || name == n.rp;
        while (size > 0 &&
               (top() == n.rb || top() == n.rp || top() == n.rt || (!keepRtc && top() == n.rtc)))
            --size;
    }
    if (name == n.tr)
        closeTo(findOpen(stack, size, is(n.tr),
                         [&](int id) { return isTableScope(id) || isSection(id); }));
    if (name == n.td || name == n.th)
        closeTo(findOpen(
            stack, size, [&n](int id) { return id == n.td || id == n.th; },
            [&](int id) { return isTableScope(id) || id == n.tr || isSection(id); }));
    if (isSection(name))
        closeTo(findOpen(stack, size, isSection, isTableScope));
    return size;
}

// The open element an end tag closes, if the parser would close one.
std::optional<size_t> closedBy(const Stack &stack, int name, const PageNames &names)
{
    if (stack.empty())
        return std::nullopt;
    const NameTable &n = names.table();
    // Inside raw text only its own end tag counts.
    if (names.has(stack.back().name, RawText))
        return stack.back().name == name ? std::optional<size_t>(stack.size() - 1) : std::nullopt;
    const bool tablePart = name == n.tr || name == n.td || name == n.th || name == n.tbody ||
                           name == n.thead || name == n.tfoot;
    const bool stopAtSpecial = !names.has(name, Special);
    const auto stops = [&](int id) {
        const bool scope = tablePart
                               ? id == n.html || id == n.table || id == n.templateId
                               : names.has(id, ScopeBoundary) || (name == n.p && id == n.button) ||
                                     (name == n.li && (id == n.ol || id == n.ul));
        return scope || (stopAtSpecial && names.has(id, Special));
    };
    return findOpen(
        stack, stack.size(), [name](int id) { return id == name; }, stops);
}

} // namespace

QByteArray HtmlNestingLimit::apply(const QByteArray &html, int maxDepth,
                                   const std::atomic<bool> *cancel, int *dropped)
{
    QByteArray out;
    out.reserve(html.size());
    Stack stack;
    PageNames names;
    const NameTable &known = names.table();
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
            const int name = names.idOf(tagName(html, i + 2, &nameEnd));
            const qsizetype gt = html.indexOf('>', nameEnd);
            const qsizetype end = gt < 0 ? n : gt + 1;
            bool keep = true;
            if (!names.has(name, Void | Uncounted)) {
                if (const std::optional<size_t> target = closedBy(stack, name, names)) {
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
        const QByteArray nameText = tagName(html, i + 1, &nameEnd);
        const int name = names.idOf(nameText);
        const qsizetype end = tagEnd(html, nameEnd);
        bool keep = true;
        bool rawText = false;
        if (!names.has(name, Void)) {
            if (isForeignContent(stack, names) && names.has(name, ForeignBreakout)) {
                while (isForeignContent(stack, names))
                    stack.pop_back();
            }
            if (!names.has(name, Uncounted)) {
                // The elements this tag closes close only when the parser gets to see it.
                const size_t remaining = isForeignContent(stack, names)
                                             ? stack.size()
                                             : afterImplicitCloses(stack, name, names);
                keep = int(remaining) < maxDepth;
                if (keep)
                    stack.resize(remaining);
                const bool foreign =
                    name == known.svg || name == known.math || isForeignContent(stack, names);
                stack.push_back({name, keep, foreign});
                rawText = keep && !foreign && names.has(name, RawText);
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
            if (name != known.plaintext) {
                const QByteArray closing = "</" + nameText;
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
