#include "core/tools/HtmlNestingLimit.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <gumbo.h>
#include <optional>
#include <vector>

namespace vanti {

namespace {

// What the scan knows of an element name, as bits.
enum Trait : uint16_t {
    Void = 1 << 0,            // no content, no end tag
    Uncounted = 1 << 1,       // exists once, or only right inside a table
    ClosesParagraph = 1 << 2, // its start tag closes an open <p> first
    RawText = 1 << 3,         // content read as text up to its own end tag
    Special = 1 << 4,         // the parser's "special" elements: other end tags stop there
    ScopeBoundary = 1 << 5,   // the search for an element "in scope" stops there
    ForeignBreakout = 1 << 6, // its start tag takes the parser out of SVG or MathML
    Heading = 1 << 8,
    Formatting = 1 << 9,     // kept in the parser's list of active formatting elements
    Marker = 1 << 10,        // puts a marker into that list, which stops what is opened again
    NoReconstruct = 1 << 11, // its start tag does not open the formatting elements again
    ClosesThrough = 1 << 12, // its end tag closes what is open above it, special or not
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
        button, html, table, templateId, ol, ul, address, div, svg, math, plaintext, select, form,
        a, font, frameset, script, textarea, foreignObject, desc, title, mi, mo, mn, ms, mtext,
        annotationXml, col, br, mglyph, malignmark, nobr, htmlTitle;

private:
    NameTable()
    {
        // clang-format off
        add(Void, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link",
                   "meta", "param", "source", "track", "wbr", "basefont", "bgsound", "frame",
                   "image", "menuitem"});
        add(Uncounted, {"colgroup", "caption", "html", "head", "body"});
        add(ClosesParagraph,
            {"address", "article", "aside", "blockquote", "center", "details", "dir",
             "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
             "main", "menu", "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3",
             "h4", "h5", "h6", "pre", "listing", "form", "plaintext", "hr", "xmp", "li", "dd",
             "dt"});
        add(RawText, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea",
                      "title", "plaintext"});
        add(Special,
            {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
             "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
             "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
             "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
             "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
             "listing", "marquee", "menu", "meta", "nav", "noembed", "noframes",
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
        add(Heading, {"h1", "h2", "h3", "h4", "h5", "h6"});
        add(ClosesThrough,
            {"address", "article", "aside", "blockquote", "button", "center", "details", "dir",
             "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
             "listing", "main", "menu", "nav", "ol", "pre", "section", "summary", "ul", "form",
             "p", "li", "dd", "dt", "h1", "h2", "h3", "h4",
             "h5", "h6", "applet", "marquee", "object", "template", "table", "tr", "td", "th",
             "tbody", "thead", "tfoot"});
        add(Formatting, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                         "strike", "strong", "tt", "u"});
        add(Marker, {"applet", "object", "marquee", "template", "td", "th"});
        add(NoReconstruct,
            {"address", "article", "aside", "blockquote", "center", "details", "dir",
             "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
             "main", "menu", "nav", "ol", "p", "section", "summary", "ul", "h1", "h2",
             "h3", "h4", "h5", "h6", "pre", "listing", "form", "li", "dd", "dt", "plaintext",
             "table", "hr", "param", "source", "track", "textarea", "iframe", "noembed",
             "noframes", "rb", "rtc", "rp", "rt", "caption", "col", "colgroup", "frame", "head",
             "tbody", "td", "tfoot", "th", "thead", "tr", "html", "body", "frameset", "base",
             "basefont", "bgsound", "link", "meta", "script", "style", "template", "title"});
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
        script = intern("script");
        textarea = intern("textarea");
        select = intern("select");
        a = intern("a");
        nobr = intern("nobr");
        font = intern("font");
        col = intern("col");
        br = intern("br");
        frameset = intern("frameset");
        foreignObject = intern("foreignobject");
        desc = intern("desc");
        title = intern("title");
        mi = intern("mi");
        mo = intern("mo");
        mn = intern("mn");
        ms = intern("ms");
        mtext = intern("mtext");
        annotationXml = intern("annotation-xml");
        mglyph = intern("mglyph");
        // An HTML <title> is special, but no scope boundary as SVG's is.
        htmlTitle = intern("#html-title");
        m_traits[size_t(htmlTitle)] = Special;
        malignmark = intern("malignmark");
        form = intern("form");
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
        if (it == m_others.constEnd()) {
            it = m_others.insert(name, m_table.size() + int(m_others.size()));
            m_unknown.push_back(gumbo_tagn_enum(name.constData(), unsigned(name.size())) ==
                                GUMBO_TAG_UNKNOWN);
        }
        return *it;
    }
    bool has(int id, uint16_t traits) const { return (m_table.traits(id) & traits) != 0; }
    // Whether the HTML rules take `id` for `other`: the parser tells the names it does not
    // know apart from none (an end tag of any of them closes the nearest HTML element of any of
    // them); in SVG and MathML it compares them as written.
    bool sameInHtml(int id, int other) const
    {
        return id == other || (unknown(id) && unknown(other));
    }
    const NameTable &table() const { return m_table; }

private:
    bool unknown(int id) const
    {
        return id >= m_table.size() && m_unknown[size_t(id - m_table.size())];
    }

    const NameTable &m_table = NameTable::instance();
    QHash<QByteArray, int> m_others;
    std::vector<bool> m_unknown; // of the others, by number: unknown to the parser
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

// The value of the attribute `wanted` (lower-case) of a tag whose attributes run from `from`
// to `to`, as the tokenizer reads them (the first of a repeated name counts); nullopt when the
// tag has none.
std::optional<QByteArray> attribute(const QByteArray &html, qsizetype from, qsizetype to,
                                    const char *wanted)
{
    qsizetype i = from;
    while (i < to) {
        while (i < to && (isSpace(html[i]) || html[i] == '/'))
            ++i;
        const qsizetype start = i;
        // An attribute name may start with '=' (its first character is taken as it is).
        if (i < to && html[i] == '=')
            ++i;
        while (i < to && !isSpace(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=')
            ++i;
        const bool found = html.mid(start, i - start).toLower() == wanted;
        while (i < to && isSpace(html[i]))
            ++i;
        qsizetype valueStart = i;
        qsizetype valueEnd = i;
        if (i < to && html[i] == '=') {
            ++i;
            while (i < to && isSpace(html[i]))
                ++i;
            if (i < to && (html[i] == '"' || html[i] == '\'')) {
                const qsizetype close = html.indexOf(html[i], i + 1);
                valueStart = i + 1;
                valueEnd = close < 0 || close >= to ? to : close;
                i = valueEnd + 1;
            } else {
                valueStart = i;
                while (i < to && !isSpace(html[i]) && html[i] != '>')
                    ++i;
                valueEnd = i;
            }
        }
        if (found && i > start)
            return html.mid(valueStart, valueEnd - valueStart);
        if (i == start)
            ++i;
    }
    return std::nullopt;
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

enum class Space : quint8 { Html, Svg, MathMl };

struct Open
{
    int name;           // its number in the page's names
    bool kept;          // reached the parser
    Space space;        // an HTML element, or one of SVG or MathML
    bool integration;   // an SVG or MathML element whose content is HTML again
    bool marker;        // its start tag put a marker into the list of formatting elements
    quint32 entry;      // its entry in that list (0: none)
    qint64 pushedAt;    // when it was opened (a count of events, growing up the stack)
    bool ended = false; // a form whose end tag came while others were open inside it
    // The parser may have closed it already (with an element below it that this scan keeps):
    // it stays counted, but no end tag takes it for its own, which would close what was
    // opened above it since.
    bool orphan = false;
    // A formatting element opened again where the parser may have left it waiting (before text
    // of spaces alone, which in a table it does not take as text).
    bool unsure = false;

    bool foreign() const { return space != Space::Html; }
};

using Stack = std::vector<Open>;

// How far the searches below look down the stack; beyond it they give up, which keeps more
// elements counted, never fewer.
constexpr size_t kSearchDepth = 64;

// Whether the current node is in SVG or MathML, so that a tag makes an element there too.
bool isForeignContent(const Stack &stack)
{
    return !stack.empty() && stack.back().foreign() && !stack.back().integration;
}

// The name by which an open element stops a search down the stack (by the traits Special and
// ScopeBoundary): the special names of MathML and SVG stop it only in their namespace, other
// elements of those namespaces never, and one left out (no element to the parser) never.
int stopName(const Open &open)
{
    constexpr int kNone = -1;
    const NameTable &n = NameTable::instance();
    if (!open.kept)
        return kNone;
    const int name = open.name;
    const bool mathSpecial = name == n.mi || name == n.mo || name == n.mn || name == n.ms ||
                             name == n.mtext || name == n.annotationXml;
    const bool svgSpecial = name == n.foreignObject || name == n.desc || name == n.title;
    switch (open.space) {
    case Space::MathMl:
        return mathSpecial ? name : kNone;
    case Space::Svg:
        return svgSpecial ? name : kNone;
    case Space::Html:
        break;
    }
    if (name == n.title)
        return n.htmlTitle;
    return mathSpecial || svgSpecial ? kNone : name;
}

// The index of the nearest open HTML element that `isTarget`, searching down from the top and
// stopping at one that `stops` (by stopName). `gaveUp` (optional) is set when the search ended
// at its depth without an answer.
template <typename Target, typename Stop>
std::optional<size_t> findOpen(const Stack &stack, size_t size, Target isTarget, Stop stops,
                               bool *gaveUp = nullptr)
{
    for (size_t depth = 0; depth < size && depth < kSearchDepth; ++depth) {
        const size_t at = size - 1 - depth;
        const int name = stack[at].name;
        if (!stack[at].foreign() && !stack[at].orphan && isTarget(name))
            return at;
        if (stops(stopName(stack[at])))
            return std::nullopt;
    }
    if (gaveUp && size > kSearchDepth)
        *gaveUp = true;
    return std::nullopt;
}

// How many of the open elements stay when a start tag closes some implicitly, as the parser
// does (it may close more; then more stay counted here, never fewer).
// `paragraphs`: whether an HTML <p> is open (else none is looked for).
size_t afterImplicitCloses(const Stack &stack, size_t from, int name, const PageNames &names,
                           bool paragraphs, bool inSelect, bool inTable, bool *gaveUp)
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
    size_t size = from;
    auto top = [&]() { return stack[size - 1].name; };
    auto closeTo = [&size](std::optional<size_t> at) {
        if (at)
            size = *at;
    };
    // Inside a <select> the parser ignores all but these.
    if (inSelect && name != n.option && name != n.optgroup)
        return size;
    // (A list item closes the one before it first, then an open paragraph.)
    if (name == n.li)
        closeTo(findOpen(stack, size, is(n.li), isListStop, gaveUp));
    if (name == n.dd || name == n.dt)
        closeTo(findOpen(
            stack, size, [&n](int id) { return id == n.dd || id == n.dt; }, isListStop, gaveUp));
    if (names.has(name, ClosesParagraph) && paragraphs)
        closeTo(findOpen(stack, size, is(n.p), inButtonScope, gaveUp));
    if (names.has(name, Heading) && size > 0 && names.has(top(), Heading))
        --size;
    if (name == n.option || name == n.optgroup) {
        if (size > 0 && top() == n.option)
            --size;
        // (Only a <select> closes an optgroup so; elsewhere they nest.)
        if (name == n.optgroup && inSelect && size > 0 && top() == n.optgroup)
            --size;
    }
    if ((name == n.rb || name == n.rtc || name == n.rt || name == n.rp) &&
        findOpen(stack, size, is(n.ruby), [&](int id) { return names.has(id, ScopeBoundary); })) {
        // The elements whose end tags are implied, all of them.
        const bool keepRtc = name == n.rt || name == n.rp;
        const auto implied = [&](int id) {
            return id == n.rb || id == n.rp || id == n.rt || (!keepRtc && id == n.rtc) ||
                   id == n.dd || id == n.dt || id == n.li || id == n.option || id == n.optgroup ||
                   id == n.p;
        };
        while (size > 0 && implied(top()))
            --size;
    }
    // (In a template without a table they may make elements, which close nothing.)
    if (name == n.tr && inTable)
        closeTo(findOpen(
            stack, size, is(n.tr), [&](int id) { return isTableScope(id) || isSection(id); },
            gaveUp));
    if ((name == n.td || name == n.th) && inTable)
        closeTo(findOpen(
            stack, size, [&n](int id) { return id == n.td || id == n.th; },
            [&](int id) { return isTableScope(id) || id == n.tr || isSection(id); }, gaveUp));
    if (isSection(name) && inTable)
        closeTo(findOpen(stack, size, isSection, isTableScope, gaveUp));
    // What was put in front of the table (foster parented) above its nearest row, section or
    // itself closes too: the parser clears the stack back to them (in a cell it closed the
    // cell above).
    if ((name == n.tr || name == n.td || name == n.th || isSection(name)) && inTable) {
        const std::optional<size_t> structure = findOpen(
            stack, size,
            [&](int id) {
                return id == n.table || id == n.tr || isSection(id) || id == n.td || id == n.th;
            },
            [&](int id) { return id == n.html || id == n.templateId; }, gaveUp);
        if (structure && stack[*structure].name != n.td && stack[*structure].name != n.th)
            size = *structure + 1;
    }
    return size;
}

// The open element an end tag closes, if the parser would close one.
// `bare`: the end tag holds nothing after its name.
std::optional<size_t> closedBy(const Stack &stack, int name, bool bare, const PageNames &names,
                               bool inTable, bool *gaveUp)
{
    if (stack.empty())
        return std::nullopt;
    const NameTable &n = names.table();
    // Inside raw text only its own end tag counts.
    if (names.has(stack.back().name, RawText) && !stack.back().foreign())
        return stack.back().name == name ? std::optional<size_t>(stack.size() - 1) : std::nullopt;
    // In SVG or MathML an end tag closes the nearest element of its name there, before any
    // HTML element; past those, the HTML rules below hold (for HTML elements). (The parser
    // compares the names there as written, so that one with anything after its name, even a
    // space, closes none.)
    for (size_t depth = 0; bare && depth < stack.size() && depth < kSearchDepth; ++depth) {
        const Open &open = stack[stack.size() - 1 - depth];
        if (!open.foreign())
            break;
        if (open.name == name && !open.orphan)
            return stack.size() - 1 - depth;
    }
    // </template> closes all that was opened in it.
    if (name == n.templateId)
        return findOpen(
            stack, stack.size(), [&](int id) { return id == name; }, [](int) { return false; },
            gaveUp);
    const bool tablePart = name == n.tr || name == n.td || name == n.th || name == n.tbody ||
                           name == n.thead || name == n.tfoot || name == n.table;
    // Outside a table the parser ignores them (in a template it may not: then they close
    // nothing here). In a table they close through what is open in their table (a cell's
    // content, what was put in front of the table).
    if (tablePart && !inTable)
        return std::nullopt;
    // Other end tags stop at the first special element (or close it, when it is theirs).
    const bool stopAtSpecial = !names.has(name, ClosesThrough);
    // Any heading closes the nearest open heading, of whatever level.
    const bool heading = names.has(name, Heading);
    const auto stops = [&](int id) {
        const bool scope = tablePart
                               ? id == n.html || id == n.table || id == n.templateId
                               : names.has(id, ScopeBoundary) || (name == n.p && id == n.button) ||
                                     (name == n.li && (id == n.ol || id == n.ul));
        return scope || (stopAtSpecial && names.has(id, Special));
    };
    return findOpen(
        stack, stack.size(),
        [&](int id) { return names.sameInHtml(id, name) || (heading && names.has(id, Heading)); },
        stops, gaveUp);
}

// The open elements as the parser keeps them, with its list of active formatting elements.
// A formatting element (<b>, <a>, <font> ...) that another element's end tag closes stays in
// that list, and the parser opens it again at the next text or inline start tag, on top of
// whatever is open then: a page that closes many of them at once (a <div> of distinct
// <b id=...>, closed by </div>) has each round open them all again a level deeper. So each of
// them counts here until the parser is known to have dropped it, whether it is open or waits
// to be opened again. Where the parser may or may not have opened one again (the scan does
// not follow every insertion mode), an end tag drops it only when that holds either way: it
// is then counted as long as the parser may keep it, or longer, never shorter.
class OpenElements
{
public:
    explicit OpenElements(const PageNames &names) : m_names(names), m_known(names.table()) {}

    const Stack &stack() const { return m_stack; }
    size_t size() const { return m_stack.size(); }
    // The elements open, and the formatting elements that wait to be opened again.
    size_t count() const { return m_stack.size() + m_waiting; }
    // The same once the elements from `size` up are closed.
    size_t countAfterClosingTo(size_t size) const
    {
        size_t count = size + m_waiting;
        for (size_t at = size; at < m_stack.size(); ++at)
            count += m_stack[at].entry != 0 ? 1 : 0;
        return count;
    }
    // Whether a table is open, in which rows, cells and sections close each other; elsewhere
    // the parser ignores their start tags, but in a template, which may take them.
    bool inTable() const { return m_tables > 0; }
    bool inTemplate() const { return m_templates > 0; }
    bool inSelect() const { return m_selects > 0; }
    bool paragraphOpen() const { return m_paragraphs > 0; }
    bool inFrameset() const { return m_framesets > 0; }

    // `attributes`: the text of a formatting element's attributes, as the page has it.
    void push(int name, bool kept, Space space, bool integration, const QByteArray &attributes = {})
    {
        Open open{name, kept, space, integration, false, 0, ++m_clock};
        // One left out is no element to the parser: what it reads next falls where it read
        // before (in SVG or not, ...).
        if (!kept) {
            open.space = m_stack.empty() ? Space::Html : m_stack.back().space;
            open.integration = !m_stack.empty() && m_stack.back().integration;
        }
        if (kept && space == Space::Html) {
            if (m_names.has(name, Formatting)) {
                forgetFourthAlike(name, attributes);
                open.entry = m_nextEntry++;
                m_list.push_back({name, open.entry, true, 0, attributes});
            } else if (m_names.has(name, Marker) &&
                       ((name != m_known.td && name != m_known.th) || inTableContext())) {
                open.marker = true;
                m_list.push_back({kMarker, 0, true, 0, {}});
            }
            if (name == m_known.select)
                ++m_selects;
            if (name == m_known.p)
                ++m_paragraphs;
            if (name == m_known.table)
                ++m_tables;
            if (name == m_known.templateId)
                ++m_templates;
            if (name == m_known.frameset)
                ++m_framesets;
        }
        m_stack.push_back(open);
    }

    // Closes the elements from `size` up. Formatting elements among them wait to be opened
    // again; a cell (or another element with a marker) takes the formatting elements opened
    // inside it along, as the parser clears its list up to the marker.
    void closeTo(size_t size)
    {
        bool markerClosed = false;
        while (m_stack.size() > size) {
            const Open open = m_stack.back();
            m_stack.pop_back();
            if (const size_t at = open.entry != 0 ? indexOf(open.entry) : kNone; at != kNone) {
                m_list[at].open = false;
                m_list[at].closedAt = ++m_clock;
                ++m_waiting;
            }
            // (One that the parser may have closed before, unseen here, clears nothing.)
            if (open.marker && m_stack.size() >= m_unsureBelow)
                markerClosed = true;
            forgetOpen(open);
        }
        m_unsureBelow = std::min(m_unsureBelow, m_stack.size());
        if (markerClosed)
            clearToLastMarker();
        dropEndedOnTop();
    }

    // A search down the stack gave up: the parser may have closed elements below where it
    // looked, whose markers then clear nothing here when they close.
    void searchGaveUp() { m_unsureBelow = std::max(m_unsureBelow, m_stack.size() - kSearchDepth); }

    // The formatting elements that wait, opened again on top, as the parser does before text
    // and most start tags (not inside <select> or foreign content).
    // `sure`: the parser surely opens them here.
    void reopen(bool sure = true)
    {
        if (m_selects > 0) {
            passOver();
            return;
        }
        if (m_waiting == 0)
            return;
        size_t from = m_list.size();
        while (from > 0 && m_list[from - 1].name != kMarker)
            --from;
        for (size_t at = from; at < m_list.size(); ++at) {
            Entry &entry = m_list[at];
            if (entry.open)
                continue;
            entry.open = true;
            --m_waiting;
            Open open{entry.name, true, Space::Html, false, false, entry.id, ++m_clock};
            open.unsure = !sure;
            m_stack.push_back(open);
        }
    }

    // A point where the parser may open the waiting elements again (it does so in places this
    // scan does not follow: some tags inside SVG, MathML or a <select>), which this scan
    // leaves as they are.
    void passOver()
    {
        if (m_waiting > 0)
            m_passedOverAt = ++m_clock;
    }

    // The end tag of a formatting element, or an <a> while an <a> is active (which the parser
    // ends first). False when the list holds none of that name: then the tag closes as any
    // other end tag would.
    bool endFormatting(int name)
    {
        if (m_selects > 0)
            return true; // ignored inside a <select>
        const size_t at = lastActive(name);
        if (at == kNone)
            return false;
        const Entry entry = m_list[at];
        if (!entry.open) {
            // Waiting for the parser too (this scan opens them again wherever it may, but
            // where it passed over): dropped.
            if (entry.closedAt > m_passedOverAt) {
                m_list.erase(m_list.begin() + std::ptrdiff_t(at));
                --m_waiting;
                return true;
            }
            // Dropped by the parser if it did not open it again; if it did, it is dropped
            // along with all that was opened after it, when that holds no element that would
            // keep it (the parser's "special" and scope elements).
            const size_t since =
                std::size_t(std::partition_point(
                                m_stack.begin(), m_stack.end(),
                                [&](const Open &open) { return open.pushedAt < entry.closedAt; }) -
                            m_stack.begin());
            if (m_stack.size() - since <= kSearchDepth && calmFrom(since)) {
                m_list.erase(m_list.begin() + std::ptrdiff_t(at));
                --m_waiting;
            }
            return true;
        }
        // The nearest special element above it (the last the parser's adoption goes through)
        // and how many there are.
        size_t lastSpecial = kNone;
        int specials = 0;
        for (size_t depth = 0; depth < m_stack.size() && depth < kSearchDepth; ++depth) {
            const size_t index = m_stack.size() - 1 - depth;
            if (m_stack[index].entry == entry.id) {
                if (specials > 0) {
                    adopt(index, at, lastSpecial, specials);
                    return true;
                }
                m_list.erase(m_list.begin() + std::ptrdiff_t(at));
                if (!m_stack[index].unsure) {
                    // The parser closes what was opened after it too.
                    m_stack[index].entry = 0;
                    closeTo(index);
                    return true;
                }
                // Or only this one, when it was waiting there: only this one is closed, and
                // what is above it is not taken for what a later end tag closes.
                m_stack.erase(m_stack.begin() + std::ptrdiff_t(index));
                orphanFrom(index);
                dropEndedOnTop();
                return true;
            }
            const int stop = stopName(m_stack[index]);
            if (m_names.has(stop, ScopeBoundary))
                return true; // not in scope: the parser leaves all as it is
            if (m_names.has(stop, Special)) {
                if (lastSpecial == kNone)
                    lastSpecial = index;
                ++specials;
            }
        }
        return true;
    }

    // The end of the formatting element at `index` (its entry at `at`) with special elements
    // above it, the last at `lastSpecial`: the parser adopts them one at a time (at most
    // eight), moving them under copies of the formatting elements between, and closes what is
    // above the last. It drops the formatting element and the plain elements between; the
    // special ones stay open, the current node the last.
    void adopt(size_t index, size_t at, size_t lastSpecial, int specials)
    {
        if (m_stack[index].unsure || specials >= 8) {
            // It may have been waiting there (the parser then only drops it from its list), or
            // the adoption stops halfway: counted as open, never taken for what an end tag
            // closes, but the special elements, open either way.
            orphanFrom(index);
            for (size_t i = index; i <= lastSpecial; ++i)
                if (m_names.has(stopName(m_stack[i]), Special))
                    m_stack[i].orphan = false;
            return;
        }
        closeTo(lastSpecial + 1);
        m_list.erase(m_list.begin() + std::ptrdiff_t(at));
        size_t to = index;
        for (size_t from = index; from < m_stack.size(); ++from) {
            const Open &open = m_stack[from];
            const bool stays =
                from != index && (open.entry != 0 || m_names.has(stopName(open), Special));
            if (stays)
                m_stack[to++] = open;
            else
                forgetOpen(open);
        }
        m_stack.resize(to);
    }

    // The elements from `index` up, which the parser may have closed by now (or never took).
    void orphanFrom(size_t index)
    {
        for (size_t at = index; at < m_stack.size(); ++at)
            m_stack[at].orphan = true;
    }

    // Takes an element that was left out off the stack: the end tag that closes it is left
    // out too, and closes nothing the parser has.
    void closeLeftOut(size_t index)
    {
        m_stack.erase(m_stack.begin() + std::ptrdiff_t(index));
        dropEndedOnTop();
    }

    // </form>: the parser takes the form off its stack alone, while the elements opened
    // inside it stay open, and inside it in the page's tree. So it counts here until they are
    // closed.
    void endForm(size_t index)
    {
        if (index + 1 == m_stack.size())
            closeTo(index);
        else
            m_stack[index].ended = true;
    }

private:
    static constexpr int kMarker = -1;
    static constexpr size_t kNone = size_t(-1);

    struct Entry
    {
        int name;              // kMarker for a marker
        quint32 id;            // as in Open::entry
        bool open;             // on the stack; else waiting to be opened again
        qint64 closedAt;       // when it left the stack
        QByteArray attributes; // as the page wrote them
    };

    // The parser keeps at most three alike (same name and attributes) after the last marker:
    // a fourth drops the earliest from the list. Attributes written alike are alike; others
    // may be too, and then stay counted here.
    void forgetFourthAlike(int name, const QByteArray &attributes)
    {
        size_t alike = 0;
        size_t earliest = kNone;
        for (size_t at = m_list.size(); at-- > 0 && m_list[at].name != kMarker;) {
            if (m_list[at].name == name && m_list[at].attributes == attributes) {
                ++alike;
                earliest = at;
            }
        }
        if (alike < 3)
            return;
        const Entry entry = m_list[earliest];
        m_list.erase(m_list.begin() + std::ptrdiff_t(earliest));
        if (!entry.open) {
            --m_waiting;
            return;
        }
        // Still open: it stays open, as a plain element.
        for (size_t at = m_stack.size(); at-- > 0;)
            if (m_stack[at].entry == entry.id) {
                m_stack[at].entry = 0;
                break;
            }
    }

    size_t indexOf(quint32 id) const
    {
        for (size_t at = m_list.size(); at-- > 0;)
            if (m_list[at].id == id)
                return at;
        return kNone;
    }

    // A form ended before becomes the current node: new elements go beside it, not inside.
    void dropEndedOnTop()
    {
        while (!m_stack.empty() && m_stack.back().ended) {
            forgetOpen(m_stack.back());
            m_stack.pop_back();
        }
    }

    void forgetOpen(const Open &open)
    {
        if (!open.kept || open.foreign())
            return;
        if (open.name == m_known.select)
            --m_selects;
        if (open.name == m_known.p)
            --m_paragraphs;
        if (open.name == m_known.table)
            --m_tables;
        if (open.name == m_known.templateId)
            --m_templates;
        if (open.name == m_known.frameset)
            --m_framesets;
    }

    // The last entry of that name after the last marker.
    size_t lastActive(int name) const
    {
        for (size_t at = m_list.size(); at-- > 0;) {
            if (m_list[at].name == kMarker)
                return kNone;
            if (m_list[at].name == name)
                return at;
        }
        return kNone;
    }

    // Whether none of the open elements from `from` up would stop the parser's adoption of a
    // formatting element below them.
    bool calmFrom(size_t from) const
    {
        for (size_t at = from; at < m_stack.size(); ++at)
            if (m_names.has(stopName(m_stack[at]), Special | ScopeBoundary))
                return false;
        return true;
    }

    // A cell's start tag adds a marker only where the parser makes the cell: right inside a
    // table, its section or row.
    bool inTableContext() const
    {
        // The parser's current node: the nearest element it has.
        const Open *current = nullptr;
        for (size_t depth = 0; depth < m_stack.size() && depth < kSearchDepth && !current; ++depth)
            if (m_stack[m_stack.size() - 1 - depth].kept)
                current = &m_stack[m_stack.size() - 1 - depth];
        if (!current || current->foreign())
            return false;
        const int top = current->name;
        return top == m_known.table || top == m_known.tbody || top == m_known.thead ||
               top == m_known.tfoot || top == m_known.tr;
    }

    void clearToLastMarker()
    {
        while (!m_list.empty()) {
            const Entry entry = m_list.back();
            m_list.pop_back();
            if (entry.name == kMarker)
                return;
            if (!entry.open) {
                --m_waiting;
                continue;
            }
            // Still open (never so after its cell closed): it counts as an open element.
            for (size_t at = m_stack.size(); at-- > 0;)
                if (m_stack[at].entry == entry.id) {
                    m_stack[at].entry = 0;
                    break;
                }
        }
    }

    const PageNames &m_names;
    const NameTable &m_known;
    Stack m_stack;
    std::vector<Entry> m_list;
    size_t m_waiting = 0;
    size_t m_selects = 0; // open <select> elements, in which the parser ignores most tags
    size_t m_tables = 0;  // open <table> elements
    size_t m_paragraphs = 0;
    size_t m_templates = 0;
    size_t m_framesets = 0;
    // Markers of elements below this index may belong to elements the parser closed already.
    size_t m_unsureBelow = 0;
    qint64 m_clock = 0;
    qint64 m_passedOverAt = 0; // the last time passOver() found elements waiting
    quint32 m_nextEntry = 1;
};

} // namespace

QByteArray HtmlNestingLimit::apply(const QByteArray &html, int maxDepth,
                                   const std::atomic<bool> *cancel, int *dropped)
{
    QByteArray out;
    out.reserve(html.size());
    PageNames names;
    OpenElements elements(names);
    const Stack &stack = elements.stack();
    const NameTable &known = names.table();
    int droppedTags = 0;
    // Set when the scan cannot follow the parser any more: a tag of text content (such as
    // <textarea>) inside a <select>, where the parser may ignore the tag and read on as
    // markup, or take it and read text; a <template> that holds columns, in which it ignores
    // all but a few tags. Then every start tag counts and nothing closes, which holds either
    // way. Inside a frameset the same holds until it closes (the parser takes nothing but
    // framesets there, if it took the frameset at all).
    bool frozen = false;
    qsizetype checkedAt = 0;
    qsizetype i = 0;
    const qsizetype n = html.size();
    // Text opens the waiting formatting elements again, except inside SVG or MathML.
    const auto text = [&](qsizetype from, qsizetype to) {
        if (to <= from)
            return;
        out.append(html.constData() + from, to - from);
        if (isForeignContent(stack) || frozen || elements.inFrameset())
            elements.passOver();
        else
            elements.reopen(std::any_of(html.constData() + from, html.constData() + to,
                                        [](char c) { return !isSpace(c); }));
    };

    while (i < n) {
        if (cancel && i - checkedAt > (1 << 16)) {
            checkedAt = i;
            if (cancel->load(std::memory_order_relaxed))
                throw Cancelled{};
        }
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0) {
            text(i, n);
            break;
        }
        text(i, lt);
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
            // </br> is taken as <br>.
            if (name == known.br && !frozen && !elements.inFrameset()) {
                if (isForeignContent(stack))
                    elements.passOver();
                else
                    elements.reopen();
            }
            if (frozen || elements.inFrameset()) {
                if (!frozen && name == known.frameset && stack.back().name == name) {
                    keep = stack.back().kept;
                    elements.closeTo(stack.size() - 1);
                }
            } else {
                // (No HTML element has a void name, nor that of <html> and the like; SVG and
                // MathML elements may.)
                bool gaveUp = false;
                const bool bare = nameEnd < n && html[nameEnd] == '>';
                constexpr size_t kNone = size_t(-1);
                size_t target =
                    closedBy(stack, name, bare, names, elements.inTable(), &gaveUp).value_or(kNone);
                const size_t size = stack.size();
                // The parser closes a frameset only when it is the current node; a <frameset>
                // that it ignored (almost always, after any content) leaves its end tag
                // ignored too.
                if (name == known.frameset)
                    target = size > 0 && stack[size - 1].name == name ? size - 1 : kNone;
                const bool inRawText = size > 0 && names.has(stack[size - 1].name, RawText);
                // Inside a <select> the parser ignores end tags but its own, and those of an
                // option or option group that is the current node.
                if (elements.inSelect() && !inRawText && name != known.select &&
                    name != known.templateId) {
                    target = kNone;
                    if (name == known.option && size > 0 && stack[size - 1].name == name)
                        target = size - 1;
                    if (name == known.optgroup && size > 0) {
                        if (stack[size - 1].name == name)
                            target = size - 1;
                        else if (size > 1 && stack[size - 1].name == known.option &&
                                 stack[size - 2].name == name)
                            target = size - 2;
                    }
                }
                if (target != kNone && !stack[target].kept) {
                    // Closes one that was left out: left out too.
                    keep = false;
                    elements.closeLeftOut(target);
                } else if (!inRawText && names.has(name, Formatting) &&
                           !(target != kNone && stack[target].foreign()) &&
                           elements.endFormatting(name)) {
                } else if (target != kNone && name == known.form) {
                    if (!stack[target].ended) // (else ended before: ignored)
                        elements.endForm(target);
                } else if (target != kNone) {
                    elements.closeTo(target);
                }
                if (gaveUp)
                    elements.searchGaveUp();
            }
            if (keep)
                out.append(html.constData() + i, end - i);
            else
                ++droppedTags;
            i = end;
            continue;
        }
        if (!isAsciiAlpha(next)) {
            text(i, i + 1);
            ++i;
            continue;
        }

        qsizetype nameEnd = 0;
        const QByteArray nameText = tagName(html, i + 1, &nameEnd);
        const int name = names.idOf(nameText);
        const qsizetype end = tagEnd(html, nameEnd);
        bool keep = true;
        bool rawText = false;
        const bool tablePart = name == known.tr || name == known.td || name == known.th ||
                               name == known.tbody || name == known.thead || name == known.tfoot;
        // Outside a table the parser ignores them (and they close nothing).
        const bool ignored =
            tablePart && !elements.inTable() && !elements.inTemplate() && !isForeignContent(stack);
        // <font> leaves SVG and MathML only with one of these attributes.
        const bool breaksOut =
            names.has(name, ForeignBreakout) &&
            (name != known.font || attribute(html, nameEnd, end, "color") ||
             attribute(html, nameEnd, end, "face") || attribute(html, nameEnd, end, "size"));
        // Inside SVG or MathML every tag that stays there makes an element, <input> and <html>
        // too.
        // (<mglyph> and <malignmark> stay in MathML at its text integration points.)
        const bool foreignElement =
            (isForeignContent(stack) && !breaksOut) ||
            (!stack.empty() && stack.back().space == Space::MathMl && stack.back().integration &&
             stack.back().name != known.annotationXml &&
             (name == known.mglyph || name == known.malignmark));
        if (name == known.col && !stack.empty() && stack.back().name == known.templateId &&
            stack.back().kept && !stack.back().foreign())
            frozen = true;
        if (frozen || elements.inFrameset()) {
            keep = int(elements.count()) < maxDepth;
            elements.push(name, keep, Space::Svg, false); // (in no list)
            elements.passOver();
        } else if (!ignored) {
            // Tags that leave SVG and MathML close what is open there first, when the parser
            // gets to see them.
            size_t outside = stack.size();
            if (isForeignContent(stack) && breaksOut)
                while (outside > 0 && stack[outside - 1].foreign() &&
                       !stack[outside - 1].integration)
                    --outside;
            bool gaveUp = false;
            if (names.has(name, Void) && !foreignElement) {
                // Always kept; <hr> closes an open paragraph all the same.
                elements.closeTo(
                    names.has(name, ClosesParagraph)
                        ? afterImplicitCloses(stack, outside, name, names, elements.paragraphOpen(),
                                              elements.inSelect(), elements.inTable(), &gaveUp)
                        : outside);
                if (!names.has(name, NoReconstruct))
                    elements.reopen();
            } else if (names.has(name, Uncounted) && !foreignElement) {
                elements.closeTo(outside); // <body>, <head>: never left out
            } else {
                // The elements this tag closes close only when the parser gets to see it.
                const size_t remaining =
                    foreignElement
                        ? stack.size()
                        : afterImplicitCloses(stack, outside, name, names, elements.paragraphOpen(),
                                              elements.inSelect(), elements.inTable(), &gaveUp);
                // A cell or row right inside a table gets the section and row the parser makes
                // for it (which its end tags then close).
                std::vector<int> implied;
                if (!foreignElement && elements.inTable() && !elements.inSelect() &&
                    remaining > 0 && !stack[remaining - 1].foreign()) {
                    const int below = stack[remaining - 1].name;
                    const bool section =
                        below == known.tbody || below == known.thead || below == known.tfoot;
                    if ((name == known.td || name == known.th) && below == known.table)
                        implied = {known.tbody, known.tr};
                    else if ((name == known.td || name == known.th) && section)
                        implied = {known.tr};
                    else if (name == known.tr && below == known.table)
                        implied = {known.tbody};
                }
                keep = int(elements.countAfterClosingTo(remaining) + implied.size()) < maxDepth;
                if (keep) {
                    elements.closeTo(remaining);
                    for (const int made : implied)
                        elements.push(made, true, Space::Html, false);
                    if (foreignElement) {
                        elements.passOver();
                    } else {
                        if (name == known.a) // an active <a> is ended first
                            elements.endFormatting(name);
                        // An open <nobr> or <button> in scope is ended first too (the former
                        // through the adoption of formatting elements): what was opened above
                        // it may be closed. (In scope or not: whether the parser ends it.)
                        if (name == known.nobr || name == known.button) {
                            if (const std::optional<size_t> open = findOpen(
                                    stack, stack.size(), [name](int id) { return id == name; },
                                    [](int) { return false; }))
                                elements.orphanFrom(*open);
                        }
                        if (!names.has(name, NoReconstruct))
                            elements.reopen();
                    }
                }
                // An element in SVG or MathML takes the namespace of the one it is in (an
                // <svg> in MathML's annotation-xml excepted), in HTML <svg> and <math> start
                // theirs.
                Space space = Space::Html;
                if (foreignElement)
                    space = name == known.svg && stack.back().name == known.annotationXml
                                ? Space::Svg
                                : stack.back().space;
                else if (name == known.svg)
                    space = Space::Svg;
                else if (name == known.math)
                    space = Space::MathMl;
                bool integration = false;
                if (space == Space::Svg)
                    integration =
                        name == known.foreignObject || name == known.desc || name == known.title;
                if (space == Space::MathMl) {
                    integration = name == known.mi || name == known.mo || name == known.mn ||
                                  name == known.ms || name == known.mtext;
                    if (name == known.annotationXml) {
                        const QByteArray encoding = attribute(html, nameEnd, end, "encoding")
                                                        .value_or(QByteArray())
                                                        .toLower();
                        integration =
                            encoding == "text/html" || encoding == "application/xhtml+xml";
                    }
                }
                // (The attributes as written, for telling formatting elements alike.)
                elements.push(name, keep, space, integration,
                              keep && names.has(name, Formatting)
                                  ? html.mid(nameEnd, end - nameEnd).trimmed()
                                  : QByteArray());
                // A row, cell or section in a template (nearer than any table) is an element
                // only where the template's content started with table parts: counted, but
                // never taken for what another tag closes.
                if (tablePart && space == Space::Html &&
                    findOpen(
                        stack, stack.size() - 1, [&](int id) { return id == known.templateId; },
                        [&](int id) { return id == known.table; }))
                    elements.orphanFrom(stack.size() - 1);
                rawText = keep && space == Space::Html && names.has(name, RawText);
                if (rawText && elements.inSelect() && name != known.script &&
                    name != known.textarea) {
                    rawText = false;
                    frozen = true;
                }
            }
            if (gaveUp)
                elements.searchGaveUp();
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
                    // (The page's bytes end with '\0', so the comparison stops there.) The
                    // name ends there: "</scripts" goes on with the text.
                    const qsizetype after = at + closing.size();
                    if (qstrnicmp(html.constData() + at, closing.constData(),
                                  size_t(closing.size())) == 0 &&
                        (after >= n || isSpace(html[after]) || html[after] == '/' ||
                         html[after] == '>')) {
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
