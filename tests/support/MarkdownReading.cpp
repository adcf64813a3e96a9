/*
 * Reduces Markdown and HTML to plain lines and text that a test can compare. For Markdown, read()
 * runs md4c with a Reader as its user data; the callbacks gather one line per block and, beside
 * it, the bare text. For HTML, a Parsed holds Gumbo's tree while walk() visits it, and the page
 * functions pick text, code blocks or table rows from the nodes. Results are copied into Qt
 * strings or counted, so they outlive the parser's data.
 */
#include "tests/support/MarkdownReading.h"

#include <gumbo.h>
#include <md4c.h>
#include <vector>

namespace vanti::test {

namespace markdownreading {

// md4c's strings have a size and no closing null. The text is taken as written, with entities
// undecoded.
QString attributeText(const MD_ATTRIBUTE &attribute)
{
    return QString::fromUtf8(attribute.text, qsizetype(attribute.size));
}

// Builds the reading from md4c's events, which come in document order and properly nested. Each
// line is the path of open containers, the kind of block and its content: "> - a" reads as
// "quote>ul>li>p: a". Inline markup shows as tags within the content.
struct Reader
{
    QStringList blocks;
    // The stack of open containers, outermost first. Each enter that pushes is matched by a leave
    // that pops.
    QStringList containers;
    bool inLeaf = false;
    // Set when the open paragraph was made by add() and not by md4c, which sends no paragraph for
    // the text of a tight list item. No leave event will close such a leaf.
    bool implicitLeaf = false;
    QString leafKind;
    // Content of the open leaf or table cell, whichever is being read.
    QString text;
    bool inHead = false;
    bool inCell = false;
    QStringList cells;
    int imageDepth = 0;
    QString imageSource;
    QString imageAlt;
    // The text alone, without paths, inline tags or images, and with a space after each leaf and
    // cell.
    QString plain;

    QString path() const
    {
        return containers.isEmpty() ? QString() : containers.join(QLatin1Char('>')) + u'>';
    }

    void openLeaf(const QString &kind)
    {
        inLeaf = true;
        implicitLeaf = false;
        leafKind = kind;
        text.clear();
    }

    void closeLeaf()
    {
        if (!inLeaf)
            return;
        // md4c ends every code line with a line break, so the last one is dropped: "a\nb\n" reads
        // as "a\nb". Only one goes, so blank lines at the end of the code still show.
        if (leafKind == QLatin1String("code") && text.endsWith(u'\n'))
            text.chop(1);
        blocks << path() + leafKind + QStringLiteral(": ") + text;
        // Keeps the last word of this block apart from the first of the next.
        plain += u' ';
        inLeaf = false;
        implicitLeaf = false;
    }

    // Has to run before containers changes, as closeLeaf() takes the path at that moment. In "- a"
    // with a nested "- b", entering the inner list first writes "ul>li>p: a", and the inner item
    // then gives "ul>li>ul>li>p: b".
    void closeImplicit()
    {
        if (implicitLeaf)
            closeLeaf();
    }

    // All inline content passes through here. With neither leaf nor cell open it starts a
    // paragraph of its own; inside an image it goes to the alt text only. Markup is passed with
    // isText false, which keeps it out of plain.
    void add(const QString &shown, bool isText = true)
    {
        if (!inLeaf && !inCell) {
            openLeaf(QStringLiteral("p"));
            // Set after openLeaf(), which resets it.
            implicitLeaf = true;
        }
        if (imageDepth > 0) {
            imageAlt += shown;
            return;
        }
        text += shown;
        if (isText)
            plain += shown;
    }

    // The detail's type depends on the block type, so each cast belongs to its case. Returning 0
    // tells md4c to go on; any other value would stop the parse.
    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC:
            break;
        case MD_BLOCK_QUOTE:
            closeImplicit();
            containers << QStringLiteral("quote");
            break;
        case MD_BLOCK_UL:
            closeImplicit();
            containers << QStringLiteral("ul");
            break;
        case MD_BLOCK_OL: {
            closeImplicit();
            const unsigned start = static_cast<MD_BLOCK_OL_DETAIL *>(detail)->start;
            // A list starting at 1 is plain "ol", one starting at 3 is "ol3", so a lost start
            // number shows up in a comparison.
            containers << (start == 1 ? QStringLiteral("ol") : QStringLiteral("ol%1").arg(start));
            break;
        }
        case MD_BLOCK_LI: {
            closeImplicit();
            const auto *li = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
            // The mark is kept as written: "- [x] a" gives "li[x]" and "- [ ] a" gives "li[ ]".
            containers << (li->is_task ? QStringLiteral("li[%1]").arg(QChar(li->task_mark))
                                       : QStringLiteral("li"));
            break;
        }
        case MD_BLOCK_HR:
            closeImplicit();
            blocks << path() + QStringLiteral("hr");
            break;
        case MD_BLOCK_H:
            closeImplicit();
            openLeaf(QStringLiteral("h%1").arg(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level));
            break;
        case MD_BLOCK_CODE:
            closeImplicit();
            openLeaf(QStringLiteral("code"));
            break;
        case MD_BLOCK_HTML:
            closeImplicit();
            openLeaf(QStringLiteral("html"));
            break;
        case MD_BLOCK_P:
            closeImplicit();
            openLeaf(QStringLiteral("p"));
            break;
        case MD_BLOCK_TABLE:
            closeImplicit();
            containers << QStringLiteral("table");
            break;
        case MD_BLOCK_THEAD:
            inHead = true;
            break;
        case MD_BLOCK_TBODY:
            break;
        case MD_BLOCK_TR:
            cells.clear();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            inCell = true;
            // Cells borrow the leaf's text buffer. inCell stops add() from opening a paragraph for
            // their content.
            text.clear();
            break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
        case MD_BLOCK_LI:
        case MD_BLOCK_TABLE:
            // A paragraph still open belongs to the container being left, so it is written before
            // the path loses that container.
            closeImplicit();
            containers.removeLast();
            break;
        case MD_BLOCK_H:
        case MD_BLOCK_CODE:
        case MD_BLOCK_HTML:
        case MD_BLOCK_P:
            closeLeaf();
            break;
        case MD_BLOCK_THEAD:
            inHead = false;
            break;
        case MD_BLOCK_TR: {
            bool empty = true;
            for (const QString &cell : std::as_const(cells))
                empty = empty && cell.isEmpty();
            // A header row whose cells are all empty is left out, while an empty body row is kept.
            // A row of two cells reads "table>td: a | b".
            if (!(inHead && empty))
                blocks << path() + (inHead ? QStringLiteral("th: ") : QStringLiteral("td: ")) +
                              cells.join(QStringLiteral(" | "));
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            cells << text;
            text.clear();
            plain += u' ';
            inCell = false;
            break;
        default:
            break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        switch (type) {
        case MD_SPAN_EM:
            add(QStringLiteral("<em>"), false);
            break;
        case MD_SPAN_STRONG:
            add(QStringLiteral("<strong>"), false);
            break;
        case MD_SPAN_CODE:
            add(QStringLiteral("<code>"), false);
            break;
        case MD_SPAN_DEL:
            add(QStringLiteral("<del>"), false);
            break;
        case MD_SPAN_U:
            add(QStringLiteral("<u>"), false);
            break;
        case MD_SPAN_A:
            // Only the address is shown; a link's title is not part of the reading.
            add(QStringLiteral("<a href=\"%1\">")
                    .arg(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href)),
                false);
            break;
        case MD_SPAN_IMG:
            // Only the outermost image sets the source; an image inside its alt text just adds its
            // own alt to it. The empty add() opens a paragraph when the image comes first in a
            // tight item, and the alt text is cleared after it.
            if (imageDepth++ == 0) {
                add(QString(), false);
                imageSource = attributeText(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src);
                imageAlt.clear();
            }
            break;
        default:
            add(QStringLiteral("<span%1>").arg(int(type)), false);
            break;
        }
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM:
            add(QStringLiteral("</em>"), false);
            break;
        case MD_SPAN_STRONG:
            add(QStringLiteral("</strong>"), false);
            break;
        case MD_SPAN_CODE:
            add(QStringLiteral("</code>"), false);
            break;
        case MD_SPAN_DEL:
            add(QStringLiteral("</del>"), false);
            break;
        case MD_SPAN_U:
            add(QStringLiteral("</u>"), false);
            break;
        case MD_SPAN_A:
            add(QStringLiteral("</a>"), false);
            break;
        case MD_SPAN_IMG:
            // The depth drops before add(), so the finished tag lands in the block's text and not
            // in the alt text. Both values go into one arg() call, so a "%2" within the source
            // isn't taken for a placeholder.
            if (--imageDepth == 0)
                add(QStringLiteral("<img src=\"%1\" alt=\"%2\">").arg(imageSource, imageAlt),
                    false);
            break;
        default:
            add(QStringLiteral("</span%1>").arg(int(type)), false);
            break;
        }
        return 0;
    }

    // Entities and raw HTML are marked and not interpreted: "&amp;" reads as "{entity &amp;}".
    // These marks count as text, so they appear in plain as well.
    int onText(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size)
    {
        const QString s = QString::fromUtf8(data, qsizetype(size));
        switch (type) {
        case MD_TEXT_BR:
            add(QStringLiteral("\n"));
            break;
        case MD_TEXT_SOFTBR:
            add(QStringLiteral(" "));
            break;
        case MD_TEXT_NULLCHAR:
            add(QString(QChar(0xFFFD)));
            break;
        case MD_TEXT_ENTITY:
            add(QStringLiteral("{entity ") + s + u'}');
            break;
        case MD_TEXT_HTML:
            add(QStringLiteral("{html ") + s + u'}');
            break;
        default:
            add(s);
            break;
        }
        return 0;
    }
};

Reader read(const QString &markdown)
{
    Reader reader;
    MD_PARSER parser{};
    parser.abi_version = 0;
    // GFM's tables, strikethrough and task lists. Not md4c's own guesses at links in bare text
    // (its "permissive" autolinks, which GFM does otherwise): next to a link they misread
    // emphasis that CommonMark reads.
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    // md4c takes plain C function pointers, so the lambdas capture nothing and get the Reader back
    // through the user pointer given to md_parse().
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
        return static_cast<Reader *>(self)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *, void *self) {
        return static_cast<Reader *>(self)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
        return static_cast<Reader *>(self)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void *, void *self) {
        return static_cast<Reader *>(self)->leaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size, void *self) {
        return static_cast<Reader *>(self)->onText(type, data, size);
    };
    // Kept in a local because the pointers passed to the callbacks may lead into these bytes while
    // parsing runs.
    const QByteArray utf8 = markdown.toUtf8();
    // A failure adds a line after whatever was read, so a half-read document can't pass for a
    // complete one.
    if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &reader) != 0)
        reader.blocks << QStringLiteral("{md4c failed}");
    return reader;
}

// Answers true for nodes whose whole subtree is skipped by walk(). Gumbo gives templates a node
// type of their own, so that is tested before other non-elements are let through.
bool isLeftOut(const GumboNode *n)
{
    if (n->type == GUMBO_NODE_TEMPLATE)
        return true;
    if (n->type != GUMBO_NODE_ELEMENT)
        return false;
    switch (n->v.element.tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
        return true;
    default:
        return false;
    }
}

// Gumbo keeps the children in a union, so the node type decides which member may be read. Null
// means a node that walk() doesn't go into.
const GumboVector *childrenOf(const GumboNode *n)
{
    if (n->type == GUMBO_NODE_DOCUMENT)
        return &n->v.document.children;
    if (n->type == GUMBO_NODE_ELEMENT)
        return &n->v.element.children;
    return nullptr;
}

// Visits the content nodes of the tree in document order, without recursion; `visit` answers
// whether to go into an element's children.
template <typename Visit> void walk(const GumboNode *root, Visit visit)
{
    // An explicit stack, so deeply nested markup can't exhaust the call stack.
    std::vector<const GumboNode *> pending{root};
    while (!pending.empty()) {
        const GumboNode *n = pending.back();
        pending.pop_back();
        if (isLeftOut(n) || !visit(n))
            continue;
        if (const GumboVector *children = childrenOf(n)) {
            // Pushed from last to first, so the first child is popped next. The index runs one
            // ahead because an unsigned count can't go below 0 to end the loop.
            for (unsigned i = children->length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode *>(children->data[i - 1]));
        }
    }
}

// Joins the text as it stands, with a line break for each br and nothing between blocks: two
// paragraphs "a" and "b" give "ab" unless there is whitespace between them in the source.
QString textOf(const GumboNode *root)
{
    QString out;
    walk(root, [&out](const GumboNode *n) {
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
            n->type == GUMBO_NODE_CDATA)
            out += QString::fromUtf8(n->v.text.text);
        else if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_BR)
            out += u'\n';
        return true;
    });
    return out;
}

// Owns one Gumbo tree and frees it at the end of its scope; node pointers are valid only that
// long. Copying is ruled out because two owners would free the same tree.
struct Parsed
{
    explicit Parsed(const QByteArray &html)
        : output(gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(),
                                          size_t(html.size())))
    {
    }
    ~Parsed() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    GumboOutput *output;
};

} // namespace markdownreading

QStringList readMarkdownBlocks(const QString &markdown)
{
    return markdownreading::read(markdown).blocks;
}

// The space after each block stays, also at the end: a heading "T" above the paragraph "a *b*"
// gives "T a b ".
QString readMarkdownText(const QString &markdown)
{
    return markdownreading::read(markdown).plain;
}

QString pageText(const QByteArray &html)
{
    const markdownreading::Parsed parsed(html);
    return markdownreading::textOf(parsed.output->document);
}

QStringList pageCodeBlocks(const QByteArray &html)
{
    const markdownreading::Parsed parsed(html);
    QStringList blocks;
    markdownreading::walk(parsed.output->document, [&blocks](const GumboNode *n) {
        if (n->type != GUMBO_NODE_ELEMENT || n->v.element.tag != GUMBO_TAG_PRE)
            return true;
        QString code = markdownreading::textOf(n);
        // Trims line breaks only, not spaces, so the first line keeps its indentation: "\n  a\n\n"
        // becomes "  a". Code that is blank throughout is left out.
        qsizetype from = 0;
        while (from < code.size() && code[from] == u'\n')
            ++from;
        qsizetype to = code.size();
        while (to > from && code[to - 1] == u'\n')
            --to;
        code = code.mid(from, to - from);
        if (!code.trimmed().isEmpty())
            blocks << code;
        // The pre element's text has been taken whole, so a pre nested in it isn't listed a second
        // time.
        return false;
    });
    return blocks;
}

int pageTableRows(const QByteArray &html)
{
    const markdownreading::Parsed parsed(html);
    int rows = 0;
    markdownreading::walk(parsed.output->document, [&rows](const GumboNode *n) {
        if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_TR) {
            const GumboVector &children = n->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                const auto *child = static_cast<const GumboNode *>(children.data[i]);
                if (child->type == GUMBO_NODE_ELEMENT && (child->v.element.tag == GUMBO_TAG_TD ||
                                                          child->v.element.tag == GUMBO_TAG_TH)) {
                    ++rows;
                    // One direct cell is enough, so a row of three cells counts once and a row
                    // without cells not at all. The walk still goes on into the row, which counts
                    // the rows of nested tables too.
                    break;
                }
            }
        }
        return true;
    });
    return rows;
}

// Drops whatever QChar counts as space, line breaks and no-break spaces included, so texts that
// differ only in layout compare equal.
QString withoutWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

} // namespace vanti::test
