#include "core/tools/HtmlToMarkdown.h"

#include "core/platform/Bilingual.h"

#include <QStringList>
#include <algorithm>
#include <gumbo.h>
#include <vector>

namespace vanti {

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

class MarkdownWriter
{
public:
    MarkdownWriter(const HtmlToMarkdown::Style &style, const std::atomic<bool> *cancel)
        : m_style(style), m_cancel(cancel)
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

    void visit()
    {
        if (m_cancel && (++m_visits & 0xFFF) == 0 && m_cancel->load(std::memory_order_relaxed))
            throw HtmlToMarkdown::Cancelled{};
    }

    void count(qsizetype added)
    {
        if (m_written + added > HtmlToMarkdown::maxWrittenChars)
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
        visit();
        // Deeper than any real page: the rest of the subtree is plain text.
        if (depth >= HtmlToMarkdown::maxWriterDepth) {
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

    // The text of a subtree, found without recursion (scripts and styles left out).
    QString flatText(const GumboNode *root)
    {
        QString out;
        std::vector<const GumboNode *> pending{root};
        while (!pending.empty()) {
            const GumboNode *n = pending.back();
            pending.pop_back();
            visit();
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
                n->type == GUMBO_NODE_CDATA) {
                out += QString::fromUtf8(n->v.text.text);
                continue;
            }
            const GumboVector *children = childrenOf(n);
            if (!children || isElement(n, GUMBO_TAG_SCRIPT) || isElement(n, GUMBO_TAG_STYLE))
                continue;
            for (unsigned i = children->length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode *>(children->data[i - 1]));
            out += QLatin1Char(' ');
            if (out.size() > HtmlToMarkdown::maxWrittenChars)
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
        const GumboElement &e = n->v.element;
        switch (e.tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_TITLE:
            return;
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
        const QStringList lines = code.split(QLatin1Char('\n'));
        if (m_style.fencedCode)
            raw(QStringLiteral("```"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (m_style.fencedCode || i > 0)
                newline();
            raw(m_style.fencedCode ? lines[i] : QStringLiteral("    ") + lines[i], true);
        }
        if (m_style.fencedCode) {
            newline();
            raw(QStringLiteral("```"));
        }
        blockBreak();
    }

    const HtmlToMarkdown::Style &m_style;
    const std::atomic<bool> *m_cancel;
    qint64 m_visits = 0;
    qint64 m_written = 0;
    std::vector<Frame> m_frames;
    std::vector<Task> m_tasks;
    QList<QStringList> m_rows;
};

} // namespace

HtmlToMarkdown::Style HtmlToMarkdown::mainContentStyle()
{
    return Style{};
}

HtmlToMarkdown::Style HtmlToMarkdown::defaultStyle()
{
    Style style;
    style.bullet = QStringLiteral("*");
    style.emphasis = QStringLiteral("_");
    style.fencedCode = false;
    return style;
}

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'g', 4);
}

} // namespace

HtmlToMarkdown::Refused::Refused(HtmlParse::Outcome reason, const HtmlParse::Limits &limits)
    : m_reason(reason)
{
    using Outcome = HtmlParse::Outcome;
    switch (reason) {
    case Outcome::OverMemory:
        m_message =
            T::pick(QStringLiteral("网页结构过于复杂，解析所需内存超过 %1 MB"),
                    QStringLiteral(
                        "The page is too complex: parsing it needs more than %1 MB of memory"))
                .arg(megabytes(limits.maxBytes));
        break;
    case Outcome::OverNodes:
        m_message = T::pick(QStringLiteral("网页结构过于复杂，节点超过 %1 个"),
                            QStringLiteral(
                                "The page is too complex: it has more than %1 elements and texts"))
                        .arg(limits.maxNodes);
        break;
    case Outcome::OverTime:
        m_message =
            T::pick(QStringLiteral("网页结构过于复杂，解析时间超过 %1 秒"),
                    QStringLiteral("The page is too complex: parsing it takes more than %1 s"))
                .arg(double(limits.maxCpuMs) / 1000, 0, 'g', 3);
        break;
    default:
        m_message = T::pick("无法解析网页", "The page could not be parsed");
        break;
    }
}

QString HtmlToMarkdown::convert(const QString &html, const Style &style,
                                const std::atomic<bool> *cancel, const HtmlParse::Limits &limits,
                                Figures *figures)
{
    QByteArray utf8 = html.toUtf8();
    if (utf8.size() > maxInputBytes) {
        // Cut at a character boundary.
        qsizetype cut = maxInputBytes;
        while (cut > 0 && (quint8(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    if (cancel && cancel->load())
        throw Cancelled{};
    const HtmlParse parse(utf8, limits, cancel);
    if (figures) {
        figures->parseBytes = parse.bytesUsed();
        figures->parseNodes = parse.nodes();
        figures->parseCpuMs = parse.cpuMs();
    }
    if (parse.outcome() == HtmlParse::Outcome::Cancelled)
        throw Cancelled{};
    if (parse.outcome() != HtmlParse::Outcome::Parsed)
        throw Refused(parse.outcome(), limits);
    MarkdownWriter writer(style, cancel);
    const QString written = writer.write(parse.document());
    if (figures)
        figures->writtenChars = writer.written();

    // Lines that hold only the indentation or quote marks of an emptied block are blank.
    QStringList lines = written.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.trimmed().isEmpty())
            line.clear();
        else
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace vanti
