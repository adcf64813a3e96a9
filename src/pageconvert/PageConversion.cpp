#include "pageconvert/PageConversion.h"

#include <QStringList>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <pthread.h>

namespace vanti::pageconvert {

namespace {

// Blocks of the arena: a 16-byte header holding the block's size class, then the block (16-byte
// aligned, as malloc's). Sizes up to 512 bytes go in steps of 16, larger ones in powers of two.
// A freed block waits in its class's list for the next allocation of that class: the parser
// frees its working buffers all along, and most come back at once in the same sizes.
constexpr size_t kBlockHeader = 16;
constexpr int kSmallClasses = 32;
constexpr size_t kChunkBytes = 1024 * 1024;

int sizeClass(size_t size, size_t &capacity)
{
    if (size <= 512) {
        const size_t steps = size == 0 ? 1 : (size + 15) / 16;
        capacity = steps * 16;
        return int(steps) - 1;
    }
    const int bits = 64 - __builtin_clzll(size - 1);
    capacity = size_t(1) << bits;
    return kSmallClasses + bits - 10;
}

} // namespace

ParseArena::ParseArena(const Limits &limits)
    : m_maxBytes(std::max<qint64>(limits.maxParseBytes, 0)),
      m_maxNodes(quint64(std::max<qint64>(limits.maxNodes, 0)))
{
}

ParseArena::~ParseArena()
{
    for (void *chunk : m_chunks)
        std::free(chunk);
}

void ParseArena::stop(Outcome why)
{
    m_outcome = why;
    std::longjmp(m_escape, 1);
}

void *ParseArena::newBlock(size_t capacity, int kind)
{
    const size_t needed = kBlockHeader + capacity;
    if (needed > size_t(m_end - m_next)) {
        const size_t chunk = std::max(needed, kChunkBytes);
        if (qint64(chunk) > m_maxBytes - m_reserved)
            stop(Outcome::OverParseMemory);
        // No signal lands inside malloc: a handler that abandons the parse (the fuzzing
        // harness's CPU bound) must not leave the heap's lock behind.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        void *memory = std::malloc(chunk);
        if (memory)
            m_chunks.push_back(memory);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!memory)
            stop(Outcome::OverMemory);
        m_reserved += qint64(chunk);
        m_next = static_cast<char *>(memory);
        m_end = m_next + chunk;
    }
    char *start = m_next;
    m_next += needed;
    *reinterpret_cast<std::uint32_t *>(start) = std::uint32_t(kind);
    return start + kBlockHeader;
}

void *ParseArena::allocate(void *userdata, size_t size)
{
    auto *arena = static_cast<ParseArena *>(userdata);
    if (size == sizeof(GumboNode) && ++arena->m_nodes > arena->m_maxNodes)
        arena->stop(Outcome::OverNodes);
    if (qint64(size) > arena->m_maxBytes)
        arena->stop(Outcome::OverParseMemory);
    size_t capacity = 0;
    const int kind = sizeClass(size, capacity);
    if (void *block = arena->m_free[kind]) {
        arena->m_free[kind] = *static_cast<void **>(block);
        return block;
    }
    return arena->newBlock(capacity, kind);
}

void ParseArena::release(void *userdata, void *block)
{
    if (!block)
        return;
    auto *arena = static_cast<ParseArena *>(userdata);
    const auto kind =
        *reinterpret_cast<const std::uint32_t *>(static_cast<char *>(block) - kBlockHeader);
    *static_cast<void **>(block) = arena->m_free[kind];
    arena->m_free[kind] = block;
}

const GumboNode *parse(ParseArena &arena, const QByteArray &utf8)
{
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::release;
    options.userdata = &arena;
    options.max_errors = 0; // a broken page would otherwise record an error per tag
    // A bound met inside the parser comes back here; what the parser held stays in the arena.
    if (setjmp(arena.m_escape) != 0)
        return nullptr;
    const GumboOutput *output =
        gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    return output ? output->document : nullptr;
}

namespace {

QString collapseWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (QChar c : text) {
        if (c.isSpace() && c != QChar(0xA0)) {
            space = true;
            continue;
        }
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += c;
    }
    if (space)
        out += QLatin1Char(' ');
    return out;
}

QString attribute(const GumboElement &element, const char *name)
{
    const GumboAttribute *attr = gumbo_get_attribute(&element.attributes, name);
    return attr ? QString::fromUtf8(attr->value).trimmed() : QString();
}

// The writer's state for one piece of output: the page, or the text of a heading, link, cell
// or emphasis (written inline and collapsed), or a code block.
struct Frame
{
    QString out;
    QString indent;
    int quote = 0;
    bool pre = false;
    bool inlineText = false;
    bool inItem = false;
    bool lineStart = true;
    int pending = 0;
};

// One step of the walk. The walk keeps its own stack of steps instead of recursing, so that no
// tree, however deep, can exhaust the thread's stack.
enum class Step : quint8 {
    Node,       // write a node (depth: its depth)
    Children,   // write the children of `node` from `index` on (depth: theirs)
    ListItems,  // write the items of a list from `index` on (text: the list's indentation)
    RowCells,   // collect the cells of a table row from `index` on
    EndHeading, // number: the level
    EndWrap,    // text: the mark around the element's text
    EndLink,
    EndPre,
    EndList,
    EndItem, // text: the indentation to restore
    EndQuote,
    EndCell,
    EndRow,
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

class MarkdownWriter
{
public:
    MarkdownWriter(const Style &style, qint64 maxChars) : m_style(style), m_maxChars(maxChars)
    {
    }

    qint64 written() const { return m_written; }

    QString write(const GumboNode *document)
    {
        m_frames.emplace_back();
        m_tasks.push_back(Task{Step::Node, 0, document});
        try {
            while (!m_tasks.empty())
                step();
        } catch (const OutputFull &) {
            // What was written stays, the text of elements not yet finished with it.
            while (m_frames.size() > 1) {
                const QString inner = popFrame();
                frame().out += inner;
            }
        }
        return std::move(m_frames.front().out);
    }

private:
    Frame &frame() { return m_frames.back(); }

    void pushFrame(bool inlineText, bool pre)
    {
        Frame f;
        f.inlineText = inlineText;
        f.pre = pre;
        m_frames.push_back(std::move(f));
    }

    QString popFrame()
    {
        QString out = std::move(m_frames.back().out);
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
        case Step::EndHeading: {
            const QString heading = popFrame().simplified();
            if (heading.isEmpty())
                return;
            blockBreak();
            raw(QStringLiteral("#").repeated(task.number) + QLatin1Char(' ') + heading);
            blockBreak();
            return;
        }
        case Step::EndWrap: {
            const QString inner = popFrame().simplified();
            if (!inner.isEmpty())
                raw(task.text + inner + task.text);
            return;
        }
        case Step::EndLink: {
            const QString label = popFrame().simplified();
            const QString href = attribute(task.node->v.element, "href");
            if (label.isEmpty())
                return;
            if (href.isEmpty() ||
                href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
                text(label);
            else
                raw(QLatin1Char('[') + label + QStringLiteral("](") + href + QLatin1Char(')'));
            return;
        }
        case Step::EndPre:
            endPre(popFrame());
            return;
        case Step::EndList:
            blockBreak();
            return;
        case Step::EndItem:
            frame().inItem = false;
            frame().indent = task.text;
            newline();
            return;
        case Step::EndQuote:
            --frame().quote;
            blockBreak();
            return;
        case Step::EndCell:
            m_rows.back() << popFrame().simplified().replace(QLatin1Char('|'),
                                                             QStringLiteral("\\|"));
            return;
        case Step::EndRow: {
            const QStringList cells = m_rows.takeLast();
            newline();
            raw(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
            newline();
            return;
        }
        case Step::EndBlock:
            if (frame().inItem)
                newline();
            else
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

    // Writes content, first starting the pending line or block break.
    void raw(const QString &s, bool evenIfEmpty = false)
    {
        if (s.isEmpty() && !evenIfEmpty)
            return;
        flush();
        count(s.size());
        frame().out += s;
        frame().lineStart = false;
    }

    void flush()
    {
        Frame &f = frame();
        if (f.pending == 0)
            return;
        if (f.inlineText) {
            count(1);
            if (!f.out.isEmpty() && !f.out.endsWith(QLatin1Char(' ')))
                f.out += QLatin1Char(' ');
            f.pending = 0;
            return;
        }
        const QString start = prefix() + f.indent;
        count(qsizetype(f.pending) * 2 + start.size());
        while (f.out.endsWith(QLatin1Char(' ')))
            f.out.chop(1);
        if (!f.out.isEmpty()) {
            const qsizetype lineAt = f.out.lastIndexOf(QLatin1Char('\n')) + 1;
            const bool quotedLine =
                f.quote > 0 && QStringView(f.out).mid(lineAt).startsWith(QLatin1Char('>'));
            for (int i = 1; i < f.pending; ++i)
                f.out += QLatin1Char('\n') + (quotedLine ? QStringLiteral(">") : QString());
            f.out += QLatin1Char('\n');
        }
        f.out += start;
        f.pending = 0;
        f.lineStart = true;
    }

    void text(const QString &t)
    {
        Frame &f = frame();
        if (f.pre) {
            count(t.size());
            f.out += t;
            return;
        }
        QString s = collapseWhitespace(t);
        if (f.pending > 0 || f.lineStart || f.out.isEmpty() || f.out.endsWith(QLatin1Char(' ')))
            while (s.startsWith(QLatin1Char(' ')))
                s.remove(0, 1);
        raw(s);
    }

    QString prefix()
    {
        return frame().quote > 0 ? QStringLiteral("> ").repeated(frame().quote) : QString();
    }

    void newline() { frame().pending = std::max(frame().pending, 1); }
    void blockBreak() { frame().pending = 2; }

    // The element's content written inline into a frame of its own; `end` then writes it.
    void inlineContent(const GumboNode *n, int depth, Task end)
    {
        pushFrame(true, false);
        m_tasks.push_back(std::move(end));
        pushChildren(n, depth);
    }

    void wrapInline(const GumboNode *n, int depth, const QString &mark)
    {
        Task end{Step::EndWrap};
        end.text = mark;
        inlineContent(n, depth, std::move(end));
    }

    // `depth` is that of the element's children.
    void element(const GumboNode *n, int depth)
    {
        if (isLeftOut(n))
            return;
        const GumboElement &e = n->v.element;
        switch (e.tag) {
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6: {
            Task end{Step::EndHeading};
            end.number = int(e.tag) - int(GUMBO_TAG_H1) + 1;
            inlineContent(n, depth, std::move(end));
            return;
        }
        case GUMBO_TAG_BR:
            newline();
            return;
        case GUMBO_TAG_HR:
            blockBreak();
            raw(QStringLiteral("---"));
            blockBreak();
            return;
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_B:
            wrapInline(n, depth, m_style.strong);
            return;
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I:
            wrapInline(n, depth, m_style.emphasis);
            return;
        case GUMBO_TAG_CODE:
            if (frame().pre)
                pushChildren(n, depth);
            else
                wrapInline(n, depth, QStringLiteral("`"));
            return;
        case GUMBO_TAG_A: {
            Task end{Step::EndLink};
            end.node = n;
            inlineContent(n, depth, std::move(end));
            return;
        }
        case GUMBO_TAG_IMG: {
            const QString src = attribute(e, "src");
            if (!src.isEmpty())
                raw(QStringLiteral("![") + attribute(e, "alt") + QStringLiteral("](") + src +
                    QLatin1Char(')'));
            return;
        }
        case GUMBO_TAG_PRE:
            pushFrame(false, true);
            m_tasks.push_back(Task{Step::EndPre});
            pushChildren(n, depth);
            return;
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL: {
            blockBreak();
            m_tasks.push_back(Task{Step::EndList});
            Task items{Step::ListItems, depth, n};
            items.number = 1;
            items.text = frame().indent;
            m_tasks.push_back(std::move(items));
            return;
        }
        case GUMBO_TAG_BLOCKQUOTE:
            blockBreak();
            ++frame().quote;
            m_tasks.push_back(Task{Step::EndQuote});
            pushChildren(n, depth);
            return;
        case GUMBO_TAG_TR:
            m_rows.emplace_back();
            m_tasks.push_back(Task{Step::EndRow});
            m_tasks.push_back(Task{Step::RowCells, depth, n});
            return;
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_ADDRESS:
            if (frame().inItem)
                newline();
            else
                blockBreak();
            m_tasks.push_back(Task{Step::EndBlock});
            pushChildren(n, depth);
            return;
        default:
            pushChildren(n, depth);
            return;
        }
    }

    // The next item of a list, or the next element between its items. An item's content is
    // indented under its marker; text between items is left out.
    void listItems()
    {
        Task &items = m_tasks.back();
        const GumboVector &children = items.node->v.element.children;
        while (items.index < children.length) {
            const auto *child = static_cast<const GumboNode *>(children.data[items.index++]);
            if (isElement(child, GUMBO_TAG_LI)) {
                const QString marker =
                    items.node->v.element.tag == GUMBO_TAG_OL
                        ? QString(QString::number(items.number++) + QStringLiteral(". "))
                        : QString(m_style.bullet + QLatin1Char(' '));
                const QString listIndent = items.text;
                const int depth = items.depth;
                newline();
                raw(marker);
                frame().lineStart = true;
                frame().indent = listIndent + QString(marker.size(), QLatin1Char(' '));
                frame().inItem = true;
                Task end{Step::EndItem};
                end.text = listIndent;
                m_tasks.push_back(std::move(end));
                pushChildren(child, depth);
                return;
            }
            if (child->type == GUMBO_NODE_ELEMENT) {
                const int depth = items.depth;
                m_tasks.push_back(Task{Step::Node, depth, child});
                return;
            }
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
            if (isElement(child, GUMBO_TAG_TD) || isElement(child, GUMBO_TAG_TH)) {
                inlineContent(child, cells.depth, Task{Step::EndCell});
                return;
            }
        }
        m_tasks.pop_back();
    }

    void endPre(QString code)
    {
        while (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        if (code.startsWith(QLatin1Char('\n')))
            code.remove(0, 1);
        blockBreak();
        if (m_style.fencedCode)
            raw(QStringLiteral("```"));
        // Line by line, without a list of millions of lines.
        for (qsizetype from = 0;;) {
            const qsizetype end = code.indexOf(QLatin1Char('\n'), from);
            const QStringView line = QStringView(code).mid(from, end < 0 ? -1 : end - from);
            if (m_style.fencedCode || from > 0)
                newline();
            raw(m_style.fencedCode ? line.toString() : QString(QLatin1String("    ") + line), true);
            if (end < 0)
                break;
            from = end + 1;
        }
        if (m_style.fencedCode) {
            newline();
            raw(QStringLiteral("```"));
        }
        blockBreak();
    }

    const Style &m_style;
    qint64 m_maxChars;
    qint64 m_written = 0;
    std::vector<Frame> m_frames;
    std::vector<Task> m_tasks;
    QList<QStringList> m_rows;
};

} // namespace

QString writeMarkdown(const GumboNode *document, const Style &style, const Limits &limits,
                      qint64 *written)
{
    MarkdownWriter writer(style, limits.maxOutputChars);
    const QString out = writer.write(document);
    if (written)
        *written = writer.written();

    // Lines that hold only the indentation or quote marks of an emptied block are blank, and
    // no line ends in spaces.
    QString lines;
    lines.reserve(out.size());
    for (qsizetype from = 0;;) {
        const qsizetype end = out.indexOf(QLatin1Char('\n'), from);
        QStringView line = QStringView(out).mid(from, end < 0 ? -1 : end - from);
        if (!line.trimmed().isEmpty()) {
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            lines += line;
        }
        if (end < 0)
            break;
        lines += QLatin1Char('\n');
        from = end + 1;
    }
    return lines;
}

Result convert(const QByteArray &utf8, const Style &style, const Limits &limits)
{
    Result result;
    ParseArena arena(limits);
    const GumboNode *document = parse(arena, utf8);
    result.parseBytes = arena.bytes();
    result.nodes = arena.nodes();
    result.outcome = arena.outcome();
    if (!document) {
        if (result.outcome == Outcome::Converted)
            result.outcome = Outcome::OverParseMemory; // gumbo gave no tree: it had no memory
        return result;
    }
    result.markdown = writeMarkdown(document, style, limits, &result.writtenChars);
    return result;
}

} // namespace vanti::pageconvert
