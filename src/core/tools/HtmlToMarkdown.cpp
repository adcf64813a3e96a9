#include "core/tools/HtmlToMarkdown.h"

#include "core/tools/HtmlNestingLimit.h"

#include <QScopeGuard>
#include <QStringList>
#include <algorithm>
#include <vector>
#include <gumbo.h>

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

// The text of a subtree, found without recursion (scripts and styles left out).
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
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT)
            continue;
        if (n->type == GUMBO_NODE_ELEMENT &&
            (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE))
            continue;
        const GumboVector &children =
            n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        for (unsigned i = children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
        out += QLatin1Char(' ');
    }
    return out;
}

// What every writer of one conversion shares: the cancel flag and a count of visited nodes.
struct WriteControl
{
    const std::atomic<bool> *cancel = nullptr;
    qint64 visits = 0;

    void visit()
    {
        if (cancel && (++visits & 0xFFF) == 0 && cancel->load(std::memory_order_relaxed))
            throw HtmlToMarkdown::Cancelled{};
    }
};

class Writer
{
public:
    Writer(const HtmlToMarkdown::Style &style, WriteControl &control, int depth = 0)
        : m_style(style), m_control(control), m_depth(depth)
    {
    }

    QString result() const { return m_out; }

    void node(const GumboNode *n)
    {
        m_control.visit();
        // Deeper than any real page: the rest of the subtree is plain text, written without
        // further recursion.
        if (m_depth >= HtmlToMarkdown::maxWriterDepth) {
            text(flatText(n));
            return;
        }
        ++m_depth;
        nodeAtDepth(n);
        --m_depth;
    }

private:
    void nodeAtDepth(const GumboNode *n)
    {
        switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text(QString::fromUtf8(n->v.text.text));
            break;
        case GUMBO_NODE_DOCUMENT:
            children(n->v.document.children);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            element(n);
            break;
        default:
            break;
        }
    }

    void children(const GumboVector &list)
    {
        for (unsigned i = 0; i < list.length; ++i)
            node(static_cast<const GumboNode *>(list.data[i]));
    }

    // Inline text of an element's content, for link texts, headings and cells.
    QString inlineText(const GumboNode *n)
    {
        Writer inner(m_style, m_control, m_depth);
        inner.m_inline = true;
        if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
            inner.children(n->v.element.children);
        else
            inner.node(n);
        return inner.m_out.simplified();
    }

    // Writes content, first starting the pending line or block break.
    void raw(const QString &s, bool evenIfEmpty = false)
    {
        if (s.isEmpty() && !evenIfEmpty)
            return;
        flush();
        m_out += s;
        m_lineStart = false;
    }

    void flush()
    {
        if (m_pending == 0)
            return;
        if (m_inline) {
            if (!m_out.isEmpty() && !m_out.endsWith(QLatin1Char(' ')))
                m_out += QLatin1Char(' ');
            m_pending = 0;
            return;
        }
        while (m_out.endsWith(QLatin1Char(' ')))
            m_out.chop(1);
        if (!m_out.isEmpty()) {
            const qsizetype lineAt = m_out.lastIndexOf(QLatin1Char('\n')) + 1;
            const bool quotedLine = m_quote > 0 && m_out.mid(lineAt).startsWith(QLatin1Char('>'));
            for (int i = 1; i < m_pending; ++i)
                m_out += QLatin1Char('\n') + (quotedLine ? QStringLiteral(">") : QString());
            m_out += QLatin1Char('\n');
        }
        m_out += prefix() + m_indent;
        m_pending = 0;
        m_lineStart = true;
    }

    void text(const QString &t)
    {
        if (m_pre) {
            m_out += t;
            return;
        }
        QString s = collapseWhitespace(t);
        if (m_pending > 0 || m_lineStart || m_out.isEmpty() || m_out.endsWith(QLatin1Char(' ')))
            while (s.startsWith(QLatin1Char(' ')))
                s.remove(0, 1);
        raw(s);
    }

    QString prefix() const { return m_quote > 0 ? QStringLiteral("> ").repeated(m_quote) : QString(); }

    void newline() { m_pending = std::max(m_pending, 1); }
    void blockBreak() { m_pending = 2; }

    void wrapInline(const GumboNode *n, const QString &mark)
    {
        const QString inner = inlineText(n);
        if (inner.isEmpty())
            return;
        raw(mark + inner + mark);
    }

    void element(const GumboNode *n)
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
            const int level = int(e.tag) - int(GUMBO_TAG_H1) + 1;
            const QString heading = inlineText(n);
            if (heading.isEmpty())
                return;
            blockBreak();
            raw(QStringLiteral("#").repeated(level) + QLatin1Char(' ') + heading);
            blockBreak();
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
            wrapInline(n, m_style.strong);
            return;
        case GUMBO_TAG_EM:
        case GUMBO_TAG_I:
            wrapInline(n, m_style.emphasis);
            return;
        case GUMBO_TAG_CODE:
            if (m_pre) {
                children(e.children);
                return;
            }
            wrapInline(n, QStringLiteral("`"));
            return;
        case GUMBO_TAG_A: {
            const QString label = inlineText(n);
            const QString href = attribute(e, "href");
            if (label.isEmpty())
                return;
            if (href.isEmpty() || href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
                text(label);
            else
                raw(QLatin1Char('[') + label + QStringLiteral("](") + href + QLatin1Char(')'));
            return;
        }
        case GUMBO_TAG_IMG: {
            const QString src = attribute(e, "src");
            if (!src.isEmpty())
                raw(QStringLiteral("![") + attribute(e, "alt") + QStringLiteral("](") + src + QLatin1Char(')'));
            return;
        }
        case GUMBO_TAG_PRE: {
            Writer inner(m_style, m_control, m_depth);
            inner.m_pre = true;
            inner.children(e.children);
            QString code = inner.m_out;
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
            return;
        }
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL: {
            blockBreak();
            const bool ordered = e.tag == GUMBO_TAG_OL;
            const QString savedIndent = m_indent;
            int number = 1;
            for (unsigned i = 0; i < e.children.length; ++i) {
                const auto *child = static_cast<const GumboNode *>(e.children.data[i]);
                if (child->type != GUMBO_NODE_ELEMENT || child->v.element.tag != GUMBO_TAG_LI) {
                    if (child->type == GUMBO_NODE_ELEMENT)
                        node(child);
                    continue;
                }
                const QString marker = ordered ? QString(QString::number(number++) + QStringLiteral(". "))
                                               : QString(m_style.bullet + QLatin1Char(' '));
                newline();
                raw(marker);
                m_lineStart = true;
                m_indent = savedIndent + QString(marker.size(), QLatin1Char(' '));
                m_inItem = true;
                children(child->v.element.children);
                m_inItem = false;
                m_indent = savedIndent;
                newline();
            }
            blockBreak();
            return;
        }
        case GUMBO_TAG_BLOCKQUOTE:
            blockBreak();
            ++m_quote;
            children(e.children);
            --m_quote;
            blockBreak();
            return;
        case GUMBO_TAG_TR: {
            QStringList cells;
            for (unsigned i = 0; i < e.children.length; ++i) {
                const auto *child = static_cast<const GumboNode *>(e.children.data[i]);
                if (child->type == GUMBO_NODE_ELEMENT
                    && (child->v.element.tag == GUMBO_TAG_TD || child->v.element.tag == GUMBO_TAG_TH))
                    cells << inlineText(child).replace(QLatin1Char('|'), QStringLiteral("\\|"));
            }
            newline();
            raw(QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |"));
            newline();
            return;
        }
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
            if (m_inItem)
                newline();
            else
                blockBreak();
            children(e.children);
            if (m_inItem)
                newline();
            else
                blockBreak();
            return;
        default:
            children(e.children);
            return;
        }
    }

    const HtmlToMarkdown::Style &m_style;
    WriteControl &m_control;
    int m_depth = 0;
    QString m_out;
    QString m_indent;
    int m_quote = 0;
    bool m_pre = false;
    bool m_inline = false;
    bool m_inItem = false;
    bool m_lineStart = true;
    int m_pending = 0;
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

QString HtmlToMarkdown::convert(const QString &html, const Style &style,
                               const std::atomic<bool> *cancel)
{
    QByteArray utf8 = html.toUtf8();
    if (utf8.size() > maxInputBytes) {
        // Cut at a character boundary.
        qsizetype cut = maxInputBytes;
        while (cut > 0 && (quint8(utf8[cut]) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    try {
        utf8 = HtmlNestingLimit::apply(utf8, maxNesting, cancel);
    } catch (const HtmlNestingLimit::Cancelled &) {
        throw Cancelled{};
    }
    if (cancel && cancel->load())
        throw Cancelled{};
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // a broken page would otherwise record an error per tag
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return {};
    const auto destroy = qScopeGuard([&] { gumbo_destroy_output(&options, output); });
    WriteControl control{cancel};
    Writer writer(style, control);
    writer.node(output->document);

    // Lines that hold only the indentation or quote marks of an emptied block are blank.
    QStringList lines = writer.result().split(QLatin1Char('\n'));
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
