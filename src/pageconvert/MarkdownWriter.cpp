#include "pageconvert/MarkdownText.h"
#include "pageconvert/PageConversion.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace vanti::pageconvert {

namespace {

using markdown::TextContext;

bool isHtmlSpace(QChar c)
{
    // The white space that HTML collapses: other spaces (no-break, ideographic) are shown.
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

QString collapseWhitespace(QStringView text)
{
    // Written through a pointer: this runs over every character of the page's text.
    QString out(text.size(), Qt::Uninitialized);
    QChar *to = out.data();
    bool space = false;
    for (QChar c : text) {
        if (isHtmlSpace(c)) {
            space = true;
            continue;
        }
        if (space)
            *to++ = QLatin1Char(' ');
        space = false;
        *to++ = c;
    }
    if (space)
        *to++ = QLatin1Char(' ');
    out.truncate(to - out.constData());
    return out;
}

QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *attr = gumbo_get_attribute(&element.attributes, name);
    return attr ? QString::fromUtf8(attr->value).trimmed() : QString();
}

int numberAttribute(const GumboElement &element, const char *name, int fallback, int low, int high)
{
    bool ok = false;
    const qlonglong value = attribute(element, name).toLongLong(&ok);
    return ok ? int(std::clamp<qlonglong>(value, low, high)) : fallback;
}

// What a frame's text becomes.
enum class Kind : quint8 {
    Block,   // the page: lines of blocks inside quotes and list items
    Heading, // inline text of a heading, a link, an emphasis or a table cell
    Link,
    Wrap,
    Cell,
    Code, // the text of inline code, as it is (no markup inside)
    Pre,  // the text of a code block, as it is
};

bool isInline(Kind kind)
{
    return kind == Kind::Heading || kind == Kind::Link || kind == Kind::Wrap || kind == Kind::Cell;
}

bool isLiteral(Kind kind)
{
    return kind == Kind::Code || kind == Kind::Pre;
}

// An emphasis whose closing mark is written and whose reading depends on what follows it.
struct Closer
{
    qsizetype open = 0;
    qsizetype close = 0;
    qsizetype length = 0;
    QChar mark;
    QChar last; // the character inside, before the closing mark
};

// The block written last in a frame, for a code block that would otherwise join it.
enum class After : quint8 { Nothing, List, IndentedCode };

// The writer's state for one piece of output: the page, or the text of a heading, link, cell or
// emphasis (written inline), or the text of code.
struct Frame
{
    Kind kind = Kind::Block;
    QString out;
    QString prefix;                 // what starts each line inside the open quotes and list items
    QString linePrefix;             // the prefix the current line started with
    QChar start = QLatin1Char(' '); // what stands before the frame's text once it is written
    int pending = 0;                // a line break (1) or a blank line (2); inline: a space
    int items = 0;                  // list items open in this frame
    bool lineStart = true;
    bool hardBreak = false;    // the pending line break is the page's own
    bool verbatimLine = false; // the current line is code: its blanks are kept
    bool itemStart = false;    // right after a list item's marker: its first block starts here
    bool leadingSpace = false; // inline: the text began with white space
    After after = After::Nothing;
    std::optional<Closer> closer;
    // Inline code not written yet: code right after it joins it, and it is written as one span
    // once anything else comes.
    QString code;
    bool codePipes = false;
};

// One step of the walk. The walk keeps its own stack of steps instead of recursing, so that no
// tree, however deep, can exhaust the thread's stack.
enum class Step : quint8 {
    Node,       // write a node (depth: its depth)
    Children,   // write the children of `node` from `index` on (depth: theirs)
    ListItems,  // write the items of a list from `index` on (text: the list's prefix)
    RowCells,   // collect the cells of a table row from `index` on
    EndHeading, // number: the level
    EndWrap,    // text: the mark around the element's text; number: 0 emphasis, 1 strong
    EndLink,
    EndCode,
    EndPre,
    EndList,
    EndItem,  // text: the prefix to restore
    EndQuote, // text: the prefix to restore
    EndCell,  // number: the columns it spans
    EndTable,
    EndBlock,
};

struct Task
{
    Step step;
    int depth = 0;
    const GumboNode *node = nullptr;
    unsigned index = 0;
    int number = 0;
    QString text;
};

// A table is written once all its rows are read: a header row (the page's, or an empty one) and
// the separator below it need the number of columns.
struct Table
{
    struct Row
    {
        QStringList cells;
        std::vector<int> spans;
        bool head = false;
        bool allHeaderCells = true;
    };
    size_t frame = 0;
    std::vector<Row> rows;
};

// Thrown inside the writer when it has written its limit.
struct OutputFull
{
};

const GumboVector *childrenOf(const GumboNode *n)
{
    if (n->type == GUMBO_NODE_DOCUMENT)
        return &n->v.document.children;
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
        return &n->v.element.children;
    return nullptr;
}

bool isElement(const GumboNode *n, GumboTag tag)
{
    return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

// Elements that are not content: neither written nor read for their text, at any depth. A
// template's content is a node kind of its own, whatever its tag.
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

bool isBlock(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_LI: // outside a list
        return true;
    default:
        return false;
    }
}

bool isList(GumboTag tag)
{
    return tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU ||
           tag == GUMBO_TAG_DIR;
}

// Spaces only: the text of inline frames holds no other white space at its ends.
QString trimmedSpaces(QString text, bool *leading = nullptr, bool *trailing = nullptr)
{
    qsizetype from = 0;
    while (from < text.size() && text[from] == QLatin1Char(' '))
        ++from;
    qsizetype to = text.size();
    while (to > from && text[to - 1] == QLatin1Char(' '))
        --to;
    if (leading)
        *leading = from > 0;
    if (trailing)
        *trailing = to < text.size();
    if (from == 0 && to == text.size())
        return text;
    return text.mid(from, to - from);
}

QString commonPrefix(const QString &a, const QString &b)
{
    qsizetype n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return a.left(n);
}

void chopSpaces(QString &text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == QLatin1Char(' '))
        --n;
    text.truncate(n);
}

class MarkdownWriter
{
public:
    MarkdownWriter(const Style &style, qint64 maxChars) : m_style(style), m_maxChars(maxChars) {}

    qint64 written() const { return m_written; }

    QString write(const GumboNode *document)
    {
        m_frames.emplace_back();
        m_tasks.push_back(Task{Step::Node, 0, document});
        try {
            while (!m_tasks.empty())
                step();
            writeCode(m_frames.front());
        } catch (const OutputFull &) {
            // What was written stays, the text of elements not yet finished with it.
            for (Frame &f : m_frames)
                f.code.clear();
            while (m_frames.size() > 1) {
                const QString inner = popFrame();
                frame().out += inner;
            }
        }
        Frame &page = m_frames.front();
        if (!page.verbatimLine)
            chopSpaces(page.out);
        return std::move(page.out);
    }

private:
    Frame &frame() { return m_frames.back(); }

    void pushFrame(Kind kind, QChar start = QLatin1Char(' '))
    {
        Frame f;
        f.kind = kind;
        f.start = start;
        m_frames.push_back(std::move(f));
    }

    // The frame's text, and whether white space stood at its ends (inline frames).
    QString popFrame(bool *leading = nullptr, bool *trailing = nullptr)
    {
        Frame &f = m_frames.back();
        writeCode(f);
        const bool pendingSpace = f.pending > 0 && isInline(f.kind);
        QString out = isInline(f.kind) ? trimmedSpaces(std::move(f.out), leading, trailing)
                                       : std::move(f.out);
        if (leading)
            *leading = *leading || f.leadingSpace;
        if (trailing)
            *trailing = *trailing || pendingSpace;
        m_frames.pop_back();
        return out;
    }

    void pushChildren(const GumboNode *n, int depth)
    {
        m_tasks.push_back(Task{Step::Children, depth, n});
    }

    void count(qsizetype added)
    {
        if (m_written + added > m_maxChars)
            throw OutputFull{};
        m_written += added;
    }

    void step()
    {
        Task &top = m_tasks.back();
        switch (top.step) {
        case Step::Children: {
            const GumboVector *list = childrenOf(top.node);
            if (!list || top.index >= list->length) {
                m_tasks.pop_back();
                return;
            }
            const auto *child = static_cast<const GumboNode *>(list->data[top.index++]);
            const int depth = top.depth;
            m_tasks.push_back(Task{Step::Node, depth, child});
            return;
        }
        case Step::ListItems:
            listItems();
            return;
        case Step::RowCells:
            rowCells();
            return;
        default:
            break;
        }
        const Task task = std::move(top);
        m_tasks.pop_back();
        switch (task.step) {
        case Step::Node:
            node(task.node, task.depth);
            return;
        case Step::EndHeading:
            endHeading(task.number);
            return;
        case Step::EndWrap:
            endWrap(task.text, task.number);
            return;
        case Step::EndLink:
            endLink(task.node);
            return;
        case Step::EndCode:
            endCode();
            return;
        case Step::EndPre:
            endPre();
            return;
        case Step::EndList:
            blockBreak();
            if (frame().kind == Kind::Block)
                frame().after = After::List;
            return;
        case Step::EndItem: {
            Frame &f = frame();
            f.prefix = task.text;
            f.itemStart = false;
            f.hardBreak = false;
            --f.items;
            // The items of a list follow each other line by line: a list is loose (spaced)
            // only where an item holds more than one block.
            f.pending = 1;
            return;
        }
        case Step::EndQuote:
            frame().prefix = task.text;
            blockBreak();
            return;
        case Step::EndCell: {
            --m_cellDepth;
            QString cell = popFrame();
            if (!m_tables.empty() && !m_tables.back().rows.empty()) {
                Table::Row &row = m_tables.back().rows.back();
                row.cells << std::move(cell);
                row.spans.push_back(task.number);
            }
            return;
        }
        case Step::EndTable:
            endTable();
            return;
        case Step::EndBlock:
            blockBreak();
            return;
        default:
            return;
        }
    }

    void node(const GumboNode *n, int depth)
    {
        // Deeper than any real page: the rest of the subtree is plain text.
        if (depth >= maxWriterDepth) {
            text(flatText(n));
            return;
        }
        switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text(QString::fromUtf8(n->v.text.text));
            break;
        case GUMBO_NODE_DOCUMENT:
            pushChildren(n, depth + 1);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            element(n, depth + 1);
            break;
        default:
            break;
        }
    }

    // The text of a subtree, found without recursion (what is not content left out, as
    // above this depth).
    QString flatText(const GumboNode *root)
    {
        QString out;
        std::vector<const GumboNode *> pending{root};
        while (!pending.empty()) {
            const GumboNode *n = pending.back();
            pending.pop_back();
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                n->type == GUMBO_NODE_CDATA) {
                out += QString::fromUtf8(n->v.text.text);
                continue;
            }
            const GumboVector *children = childrenOf(n);
            if (!children || isLeftOut(n))
                continue;
            for (unsigned i = children->length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode *>(children->data[i - 1]));
            out += QLatin1Char(' ');
            if (out.size() > m_maxChars)
                break;
        }
        return out;
    }

    // The character a reader sees before what is written next.
    QChar lastChar(const Frame &f) const
    {
        if (!f.code.isEmpty())
            return QLatin1Char('`');
        if (f.pending > 0)
            return QLatin1Char(' ');
        return f.out.isEmpty() ? f.start : f.out.back();
    }

    // The emphasis closed last in `f`, now that `next` follows it: where a reader would not
    // close it there (or would join its mark with the next one), its marks go and its text
    // stays.
    void settle(Frame &f, QChar next)
    {
        if (!f.closer)
            return;
        const Closer c = *f.closer;
        f.closer.reset();
        if (markdown::canClose(c.mark, c.last, next) && next != c.mark)
            return;
        // Nothing was written after the closing mark: taking the marks away moves only the
        // emphasis' own text, never the page before it.
        Q_ASSERT(c.close + c.length == f.out.size());
        f.out.chop(c.length);
        f.out.remove(c.open, c.length);
    }

    // Writes markup (or text already escaped), first starting the pending line or block break.
    void raw(const QString &s, bool evenIfEmpty = false)
    {
        if (s.isEmpty() && !evenIfEmpty)
            return;
        Frame &f = frame();
        writeCode(f);
        flush();
        if (!s.isEmpty()) {
            settle(f, s.front());
            escapeBefore(f, s.front());
        }
        count(s.size());
        f.out += s;
        if (!s.isEmpty()) {
            f.lineStart = false;
            f.itemStart = false;
            f.after = After::Nothing;
        }
    }

    // A character written before, which what follows it now makes markup: "!" before a link
    // (an image), "]" before "(" (a link), "<" before a letter (a tag), "\" before punctuation.
    void escapeBefore(Frame &f, QChar next)
    {
        if (f.out.isEmpty())
            return;
        const qsizetype at = f.out.size() - 1;
        const QChar last = f.out[at];
        bool escape = false;
        switch (last.unicode()) {
        case '!':
            escape = next == QLatin1Char('[');
            break;
        case ']':
            escape = next == QLatin1Char('(') || next == QLatin1Char(':');
            break;
        case '<':
            escape = (next.unicode() < 128 && next.isLetter()) || next == QLatin1Char('/') ||
                     next == QLatin1Char('!') || next == QLatin1Char('?') ||
                     next == QLatin1Char('[');
            break;
        default:
            break;
        }
        if (escape && !markdown::isEscaped(f.out, at)) {
            count(1);
            f.out.insert(at, QLatin1Char('\\'));
        }
    }

    void flush()
    {
        Frame &f = frame();
        writeCode(f);
        if (f.pending == 0)
            return;
        settle(f, QLatin1Char(' '));
        if (isInline(f.kind)) {
            count(1);
            if (f.out.isEmpty())
                f.leadingSpace = true;
            else if (!f.out.endsWith(QLatin1Char(' ')))
                f.out += QLatin1Char(' ');
            f.pending = 0;
            return;
        }
        if (f.out.isEmpty()) {
            count(f.prefix.size());
            f.out += f.prefix;
        } else {
            if (!f.verbatimLine)
                chopSpaces(f.out);
            // The page's own line break, kept where a paragraph goes on (two spaces end the line).
            if (f.pending == 1 && f.hardBreak && !f.out.endsWith(QLatin1Char('\n')))
                f.out += QStringLiteral("  ");
            // Blank lines belong to the quotes open on both sides of them.
            QString blank = commonPrefix(f.linePrefix, f.prefix);
            chopSpaces(blank);
            count(qsizetype(f.pending) * (1 + blank.size()) + f.prefix.size() + 2);
            for (int i = 1; i < f.pending; ++i)
                f.out += QLatin1Char('\n') + blank;
            f.out += QLatin1Char('\n');
            f.out += f.prefix;
        }
        f.linePrefix = f.prefix;
        f.pending = 0;
        f.lineStart = true;
        f.hardBreak = false;
        f.verbatimLine = false;
    }

    // The page's text, escaped where it stands.
    void text(const QString &t)
    {
        Frame &f = frame();
        if (isLiteral(f.kind)) {
            count(t.size());
            f.out += t;
            return;
        }
        writeCode(f);
        QString s = collapseWhitespace(t);
        const bool inlineFrame = isInline(f.kind);
        const bool lineStart = !inlineFrame && (f.pending > 0 || f.lineStart);
        if (s.startsWith(QLatin1Char(' ')) &&
            (lineStart || f.pending > 0 || f.out.isEmpty() || f.out.endsWith(QLatin1Char(' ')))) {
            s.remove(0, 1);
            if (inlineFrame && f.out.isEmpty())
                f.leadingSpace = true;
        }
        if (s.isEmpty())
            return;
        TextContext context;
        context.before = lastChar(f);
        context.lineStart = lineStart;
        context.itemStart = f.itemStart;
        context.brackets = m_linkDepth > 0;
        context.pipes = m_cellDepth > 0;
        m_escaped.resize(0); // its room is kept for the next text
        markdown::appendText(m_escaped, s, context);
        raw(m_escaped);
    }

    void newline()
    {
        Frame &f = frame();
        writeCode(f);
        if (!f.itemStart)
            f.pending = std::max(f.pending, 1);
    }

    void blockBreak()
    {
        Frame &f = frame();
        writeCode(f);
        if (!f.itemStart)
            f.pending = 2;
        f.hardBreak = false;
    }

    void lineBreak()
    {
        Frame &f = frame();
        if (f.kind == Kind::Pre) {
            count(1);
            f.out += QLatin1Char('\n');
            return;
        }
        if (f.kind == Kind::Code) {
            count(1);
            f.out += QLatin1Char(' ');
            return;
        }
        writeCode(f);
        if (isInline(f.kind) || f.itemStart) {
            newline();
            return;
        }
        // A second break in a row leaves a blank line: a paragraph ends there.
        if (f.pending > 0 || f.lineStart) {
            if (!f.out.isEmpty())
                f.pending = 2;
            return;
        }
        f.pending = 1;
        f.hardBreak = true;
    }

    // The element's content written inline into a frame of its own; `end` then writes it.
    void inlineContent(const GumboNode *n, int depth, Kind kind, QChar start, Task end)
    {
        pushFrame(kind, start);
        m_tasks.push_back(std::move(end));
        pushChildren(n, depth);
    }

    // A block element's children, between block breaks (between spaces in inline text).
    void block(const GumboNode *n, int depth)
    {
        blockBreak();
        m_tasks.push_back(Task{Step::EndBlock});
        pushChildren(n, depth);
    }

    // `depth` is that of the element's children.
    void element(const GumboNode *n, int depth)
    {
        if (isLeftOut(n))
            return;
        const GumboElement &e = n->v.element;
        Frame &f = frame();
        if (isLiteral(f.kind)) {
            // Code is its text as the page shows it: markup inside is not Markdown.
            if (e.tag == GUMBO_TAG_BR)
                lineBreak();
            else if (e.tag != GUMBO_TAG_IMG)
                pushChildren(n, depth);
            return;
        }
        const bool inlineFrame = isInline(f.kind);
        switch (e.tag) {
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6: {
            if (inlineFrame) {
                block(n, depth);
                return;
            }
            Task end{Step::EndHeading};
            end.number = int(e.tag) - int(GUMBO_TAG_H1) + 1;
            inlineContent(n, depth, Kind::Heading, QLatin1Char(' '), std::move(end));
            return;
        }
        case GUMBO_TAG_BR:
            lineBreak();
            return;
        case GUMBO_TAG_HR:
            if (inlineFrame) {
                newline();
                return;
            }
            {
                // Right after a list item's marker, a rule of the marker's character would
                // read as a rule instead of the item.
                const bool unlikeMarker =
                    f.itemStart && m_style.bullet.startsWith(QLatin1Char('-'));
                blockBreak();
                raw(unlikeMarker ? QStringLiteral("***") : QStringLiteral("---"));
                blockBreak();
            }
            return;
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B:
            wrap(n, depth, m_style.strong, 1);
            return;
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I:
            wrap(n, depth, m_style.emphasis, 0);
            return;
        case GUMBO_TAG_CODE:
            pushFrame(Kind::Code);
            m_tasks.push_back(Task{Step::EndCode});
            pushChildren(n, depth);
            return;
        case GUMBO_TAG_A: {
            if (m_linkDepth > 0) {
                pushChildren(n, depth);
                return;
            }
            ++m_linkDepth;
            Task end{Step::EndLink};
            end.node = n;
            inlineContent(n, depth, Kind::Link, QLatin1Char('['), std::move(end));
            return;
        }
        case GUMBO_TAG_IMG:
            image(e);
            return;
        case GUMBO_TAG_PRE:
            pushFrame(Kind::Pre);
            m_tasks.push_back(Task{Step::EndPre});
            pushChildren(n, depth);
            return;
        case GUMBO_TAG_BLOCKQUOTE:
            if (inlineFrame) {
                block(n, depth);
                return;
            }
            blockBreak();
            {
                Task end{Step::EndQuote};
                end.text = f.prefix;
                m_tasks.push_back(std::move(end));
            }
            f.prefix += QStringLiteral("> ");
            pushChildren(n, depth);
            return;
        case GUMBO_TAG_TABLE:
            if (inlineFrame) {
                block(n, depth);
                return;
            }
            blockBreak();
            m_tables.push_back(Table{m_frames.size() - 1, {}});
            m_tasks.push_back(Task{Step::EndTable});
            pushChildren(n, depth);
            return;
        case GUMBO_TAG_TR:
            if (!inlineFrame && !m_tables.empty() && m_tables.back().frame == m_frames.size() - 1) {
                Table::Row row;
                row.head = n->parent && isElement(n->parent, GUMBO_TAG_THEAD);
                m_tables.back().rows.push_back(std::move(row));
                m_tasks.push_back(Task{Step::RowCells, depth, n});
                return;
            }
            block(n, depth);
            return;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            newline();
            pushChildren(n, depth);
            return;
        default:
            break;
        }
        if (isList(e.tag)) {
            list(n, depth);
            return;
        }
        if (isBlock(e.tag)) {
            block(n, depth);
            return;
        }
        pushChildren(n, depth);
    }

    // Emphasis (level 0) or strong emphasis (1): the same inside itself reads as nothing more.
    void wrap(const GumboNode *n, int depth, const QString &mark, int level)
    {
        if (mark.isEmpty() || m_wrapDepth[level] > 0) {
            pushChildren(n, depth);
            return;
        }
        ++m_wrapDepth[level];
        Task end{Step::EndWrap};
        end.text = mark;
        end.number = level;
        inlineContent(n, depth, Kind::Wrap, mark.back(), std::move(end));
    }

    // White space at an inline element's ends stands outside its marks, as the page shows it.
    void spaceBefore(bool leading)
    {
        if (leading)
            text(QStringLiteral(" "));
    }

    void endWrap(const QString &mark, int level)
    {
        --m_wrapDepth[level];
        bool leading = false;
        bool trailing = false;
        const QString inner = popFrame(&leading, &trailing);
        spaceBefore(leading);
        if (!inner.isEmpty()) {
            Frame &f = frame();
            flush();
            settle(f, mark.front());
            // A mark that a reader would not take as the start of emphasis where it stands
            // (after a letter and before punctuation, say) is left out: the text stays.
            if (!markdown::canOpen(mark.front(), lastChar(f), inner.front())) {
                raw(startOfLineEscaped(inner));
            } else {
                raw(mark + inner + mark);
                Closer closer;
                closer.length = mark.size();
                closer.close = f.out.size() - closer.length;
                closer.open = closer.close - inner.size() - closer.length;
                closer.mark = mark.front();
                closer.last = inner.back();
                f.closer = closer;
            }
        }
        spaceBefore(trailing);
    }

    void endHeading(int level)
    {
        QString heading = popFrame();
        if (heading.isEmpty())
            return;
        // Marks at the end of a heading's line close it: the page's own stay text.
        qsizetype run = heading.size();
        while (run > 0 && heading[run - 1] == QLatin1Char('#'))
            --run;
        if (run < heading.size() && (run == 0 || heading[run - 1] == QLatin1Char(' ')))
            heading.insert(run, QLatin1Char('\\'));
        blockBreak();
        raw(QString(level, QLatin1Char('#')) + QLatin1Char(' ') + heading);
        blockBreak();
    }

    // Text made inline that now stands where a line may start: what would start a block there
    // is escaped, as in the page's own text.
    QString startOfLineEscaped(QString text)
    {
        const Frame &f = frame();
        if (f.kind != Kind::Block || !f.code.isEmpty() || (f.pending == 0 && !f.lineStart))
            return text;
        const qsizetype at = markdown::blockStartAt(text, f.itemStart);
        if (at >= 0)
            text.insert(at, QLatin1Char('\\'));
        return text;
    }

    void endLink(const GumboNode *n)
    {
        --m_linkDepth;
        bool leading = false;
        bool trailing = false;
        const QString label = popFrame(&leading, &trailing);
        spaceBefore(leading);
        if (!label.isEmpty()) {
            const QString href = attribute(n->v.element, "href");
            if (href.isEmpty() ||
                href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
                raw(startOfLineEscaped(label));
            else
                raw(QLatin1Char('[') + label + QStringLiteral("](") +
                    markdown::destination(href, m_cellDepth > 0) + QLatin1Char(')'));
        }
        spaceBefore(trailing);
    }

    void image(const GumboElement &e)
    {
        const QString src = attribute(e, "src");
        if (src.isEmpty())
            return;
        TextContext context;
        context.before = QLatin1Char('[');
        context.brackets = true;
        context.pipes = m_cellDepth > 0;
        QString out = QStringLiteral("![");
        markdown::appendText(out, trimmedSpaces(collapseWhitespace(attribute(e, "alt"))), context);
        out += QStringLiteral("](") + markdown::destination(src, context.pipes) + QLatin1Char(')');
        raw(out);
    }

    // Inline code: its text with the page's white space collapsed, no markup inside. Code right
    // after code (pages split "--" so) is one span: the backticks of two would run together.
    void endCode()
    {
        const QString code = collapseWhitespace(popFrame());
        bool leading = false;
        bool trailing = false;
        const QString inner = trimmedSpaces(code, &leading, &trailing);
        spaceBefore(leading);
        inlineCode(inner);
        spaceBefore(trailing);
    }

    // Code in a line of text, joined to the code right before it.
    void inlineCode(const QString &code)
    {
        if (code.isEmpty())
            return;
        Frame &f = frame();
        if (f.code.isEmpty())
            flush();
        f.code += code;
        f.codePipes = m_cellDepth > 0;
    }

    // The frame's inline code not written yet, as one span.
    void writeCode(Frame &f)
    {
        if (f.code.isEmpty())
            return;
        const QString span = markdown::codeSpan(f.code, f.codePipes);
        f.code.clear();
        settle(f, span.front());
        count(span.size());
        f.out += span;
        f.lineStart = false;
        f.itemStart = false;
        f.after = After::Nothing;
    }

    // A code block: the page's text byte for byte, without the line breaks at its ends,
    // fenced by more backticks than any run inside it.
    void endPre()
    {
        QString code = popFrame();
        qsizetype from = 0;
        while (from < code.size() && code[from] == QLatin1Char('\n'))
            ++from;
        qsizetype to = code.size();
        while (to > from && code[to - 1] == QLatin1Char('\n'))
            --to;
        code = code.mid(from, to - from);
        Frame &f = frame();
        bool blank = true;
        for (QChar c : code)
            blank = blank && isHtmlSpace(c);
        if (blank)
            return;
        if (isInline(f.kind)) {
            // Inside a line (a table's cell, a link): one code span, its lines joined.
            code.replace(QLatin1Char('\n'), QLatin1Char(' '));
            inlineCode(code);
            return;
        }
        const qsizetype firstEnd = code.indexOf(QLatin1Char('\n'));
        const qsizetype lastStart = code.lastIndexOf(QLatin1Char('\n')) + 1;
        const auto isBlankLine = [](QStringView line) {
            for (QChar c : line) {
                if (!isHtmlSpace(c))
                    return false;
            }
            return true;
        };
        // Indented code cannot start or end with a blank line, and would join the list or the
        // indented code above it: there it is fenced all the same.
        const bool indented = !m_style.fencedCode && f.after == After::Nothing &&
                              !isBlankLine(QStringView(code).left(firstEnd)) &&
                              !isBlankLine(QStringView(code).mid(lastStart));
        const QString fence(
            std::max<qsizetype>(3, markdown::longestRun(code, QLatin1Char('`')) + 1),
            QLatin1Char('`'));
        blockBreak();
        if (!indented)
            raw(fence);
        // Line by line, without a list of millions of lines.
        for (qsizetype at = 0;;) {
            const qsizetype end = code.indexOf(QLatin1Char('\n'), at);
            const QStringView line = QStringView(code).mid(at, end < 0 ? -1 : end - at);
            if (!indented || at > 0)
                newline();
            if (line.isEmpty()) {
                raw(QString(), true);
            } else {
                raw(indented ? QString(QLatin1String("    ") + line) : line.toString());
                frame().verbatimLine = true;
            }
            if (end < 0)
                break;
            at = end + 1;
        }
        if (!indented) {
            newline();
            raw(fence);
        }
        blockBreak();
        if (indented)
            frame().after = After::IndentedCode;
    }

    void list(const GumboNode *n, int depth)
    {
        const GumboElement &e = n->v.element;
        Frame &f = frame();
        const bool ordered = e.tag == GUMBO_TAG_OL;
        Task items{Step::ListItems, depth, n};
        items.number = ordered ? numberAttribute(e, "start", 1, 0, 999'999'999) : 1;
        items.text = f.prefix;
        // A list interrupts the text of the item it is in (a numbered one only from 1 on); it
        // stands apart from any other text.
        if (f.items > 0 && (!ordered || items.number == 1))
            newline();
        else
            blockBreak();
        m_tasks.push_back(Task{Step::EndList});
        m_tasks.push_back(std::move(items));
    }

    // The next item of a list, or the next element between its items. An item's content
    // continues under its marker; text between items is left out.
    void listItems()
    {
        Task &items = m_tasks.back();
        const GumboVector &children = items.node->v.element.children;
        const bool ordered = items.node->v.element.tag == GUMBO_TAG_OL;
        while (items.index < children.length) {
            const auto *child = static_cast<const GumboNode *>(children.data[items.index++]);
            if (child->type != GUMBO_NODE_ELEMENT || isLeftOut(child))
                continue;
            const int depth = items.depth;
            Frame &f = frame();
            const bool item = isElement(child, GUMBO_TAG_LI);
            if (isInline(f.kind)) {
                // In a line of text, the items are words apart.
                newline();
                m_tasks.push_back(Task{Step::Node, depth, child});
                return;
            }
            if (item && ordered)
                items.number =
                    numberAttribute(child->v.element, "value", items.number, 0, 999'999'999);
            const QString marker =
                ordered ? QString(QString::number(items.number) + QStringLiteral(". "))
                        : QString(m_style.bullet + QLatin1Char(' '));
            const QString listPrefix = items.text;
            Task end{Step::EndItem};
            end.text = listPrefix;
            if (item) {
                if (ordered && items.number < 999'999'999)
                    ++items.number;
                newline();
                raw(marker);
                f.lineStart = true;
                f.itemStart = true;
            } else {
                // A list or block between items (a list right inside a list, say) reads as
                // the previous item's.
                newline();
            }
            f.prefix = listPrefix + QString(marker.size(), QLatin1Char(' '));
            ++f.items;
            m_tasks.push_back(std::move(end));
            if (item)
                pushChildren(child, depth);
            else
                m_tasks.push_back(Task{Step::Node, depth, child});
            return;
        }
        m_tasks.pop_back();
    }

    // The next cell of a table row, written inline into a frame of its own.
    void rowCells()
    {
        Task &cells = m_tasks.back();
        const GumboVector &children = cells.node->v.element.children;
        while (cells.index < children.length) {
            const auto *child = static_cast<const GumboNode *>(children.data[cells.index++]);
            const bool header = isElement(child, GUMBO_TAG_TH);
            if (header || isElement(child, GUMBO_TAG_TD)) {
                if (!m_tables.empty() && !m_tables.back().rows.empty())
                    m_tables.back().rows.back().allHeaderCells &= header;
                Task end{Step::EndCell};
                end.number = numberAttribute(child->v.element, "colspan", 1, 1, 1000);
                ++m_cellDepth;
                inlineContent(child, cells.depth, Kind::Cell, QLatin1Char(' '), std::move(end));
                return;
            }
        }
        m_tasks.pop_back();
    }

    // The rows of a table as GFM reads them: a header row (the page's first row where it is
    // one, else an empty one), the separator, then the other rows, each as wide as the widest.
    void endTable()
    {
        Table table = std::move(m_tables.back());
        m_tables.pop_back();
        std::vector<Table::Row> rows;
        size_t columns = 0;
        for (Table::Row &row : table.rows) {
            if (row.cells.isEmpty())
                continue;
            size_t width = 0;
            for (int span : row.spans)
                width += size_t(span);
            columns = std::max(columns, width);
            rows.push_back(std::move(row));
        }
        if (rows.empty())
            return;
        const auto line = [this, columns](const Table::Row *row, bool separator) {
            QString out = QStringLiteral("|");
            size_t written = 0;
            if (row) {
                for (qsizetype i = 0; i < row->cells.size(); ++i) {
                    for (int k = 0; k < row->spans[size_t(i)]; ++k) {
                        out += QLatin1Char(' ');
                        if (k == 0)
                            out += row->cells[i];
                        out += QStringLiteral(" |");
                        ++written;
                    }
                    if (out.size() > 4096) {
                        raw(out);
                        out.clear();
                    }
                }
            }
            for (; written < columns; ++written) {
                out += separator ? QStringLiteral(" --- |") : QStringLiteral("  |");
                if (out.size() > 4096) {
                    raw(out);
                    out.clear();
                }
            }
            raw(out);
        };
        const bool header = rows.front().head || rows.front().allHeaderCells;
        blockBreak();
        line(header ? &rows.front() : nullptr, false);
        newline();
        line(nullptr, true);
        for (size_t i = header ? 1 : 0; i < rows.size(); ++i) {
            newline();
            line(&rows[i], false);
        }
        blockBreak();
    }

    const Style &m_style;
    qint64 m_maxChars;
    qint64 m_written = 0;
    std::vector<Frame> m_frames;
    std::vector<Task> m_tasks;
    std::vector<Table> m_tables;
    int m_linkDepth = 0;
    int m_cellDepth = 0;
    int m_wrapDepth[2] = {0, 0};
    QString m_escaped;
};

} // namespace

QString writeMarkdown(const GumboNode *document, const Style &style, const Limits &limits,
                      qint64 *written)
{
    MarkdownWriter writer(style, limits.maxOutputChars);
    QString out = writer.write(document);
    if (written)
        *written = writer.written();
    return out;
}

} // namespace vanti::pageconvert
