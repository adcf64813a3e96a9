#include "core/chat/MarkdownBlocks.h"

#include "core/chat/MarkdownDocumentBuilder.h"

#include <QByteArray>
#include <QHash>
#include <algorithm>
#include <cctype>
#include <md4c.h>
#include <vector>

namespace vanti {

namespace {

// How many places before a block are tried as its start (the lines between two blocks).
constexpr int kMaxCandidates = 8;
// How many blocks past the bound a part may take in when no cut before them holds.
constexpr int kMaxExtraBlocks = 8;
// How many framed blocks (code blocks, quotes, tables) a part holds at most, and how much of
// a long table's rows, against the bound on a part's length: each frame or table row costs a
// document far more to lay out and draw than its characters do as text.
constexpr int kMaxFramesPerPart = 64;
constexpr int kTableRowsShare = 2;

bool isFramed(quint8 type)
{
    return type == MD_BLOCK_CODE || type == MD_BLOCK_QUOTE || type == MD_BLOCK_TABLE;
}

enum class Op : quint8
{
    EnterBlock,
    LeaveBlock,
    EnterSpan,
    LeaveSpan,
    Text,
};

// One callback of the parser, reduced to what decides the drawing: its kind, its details and
// its text (as a hash), and where its text lies in the parsed source.
struct Event
{
    Op op = Op::Text;
    quint8 type = 0;
    quint8 tight = 0;      // lists
    unsigned start = 0;    // ordered lists
    size_t hash = 0;       // the details, or the text
    qsizetype size = 0;    // text
    qsizetype offset = -1; // the source offset of the text (or attribute), -1 when not in it
    // A text that is not in the source (a line break, an indent): where it stands in the
    // parse's literals. (An event holds nothing to free, so that a million of them move as
    // plain memory.)
    qsizetype literalAt = -1;

    bool sameAs(const Event &other, bool ignoreListNumbers) const
    {
        if (op != other.op || type != other.type || hash != other.hash || size != other.size)
            return false;
        if (ignoreListNumbers)
            return true;
        return tight == other.tight && start == other.start;
    }
};

size_t hashBytes(const char *data, qsizetype size, size_t seed = 0)
{
    return qHashBits(data, size_t(size), seed);
}

// The events of one parse, and the texts they hold that are not in the source.
struct Parsed
{
    std::vector<Event> events;
    QByteArray literals;
};

QByteArrayView textOf(const Event &e, QByteArrayView source, const QByteArray &literals)
{
    if (e.offset >= 0)
        return source.sliced(e.offset, e.size);
    if (e.literalAt >= 0)
        return QByteArrayView(literals).sliced(e.literalAt, e.size);
    return {};
}

class Recorder
{
public:
    Recorder(const char *base, qsizetype size) : m_base(base), m_size(size)
    {
        // About one event per 8 bytes of Markdown (a short block is four): growing a vector of
        // a million events step by step costs more than the parse.
        events.reserve(size_t(size / 8 + 16));
    }

    std::vector<Event> events;
    QByteArray literals;

    qsizetype offsetOf(const char *text, qsizetype size) const
    {
        if (text >= m_base && text + size <= m_base + m_size)
            return qsizetype(text - m_base);
        return -1;
    }

    size_t attribute(const MD_ATTRIBUTE &attribute, size_t seed, qsizetype *offset = nullptr)
    {
        if (!attribute.text)
            return seed;
        if (offset && attribute.size > 0)
            *offset = offsetOf(attribute.text, attribute.size);
        return hashBytes(attribute.text, attribute.size, seed);
    }

    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        Event e;
        e.op = Op::EnterBlock;
        e.type = quint8(type);
        switch (type) {
        case MD_BLOCK_UL: {
            const auto *d = static_cast<MD_BLOCK_UL_DETAIL *>(detail);
            e.tight = quint8(d->is_tight != 0);
            e.hash = size_t(d->mark);
            break;
        }
        case MD_BLOCK_OL: {
            const auto *d = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            e.tight = quint8(d->is_tight != 0);
            e.start = d->start;
            e.hash = size_t(d->mark_delimiter);
            break;
        }
        case MD_BLOCK_LI: {
            const auto *d = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
            e.hash = size_t(d->is_task) * 256 + size_t(quint8(d->task_mark));
            break;
        }
        case MD_BLOCK_H: e.hash = static_cast<MD_BLOCK_H_DETAIL *>(detail)->level; break;
        case MD_BLOCK_CODE: {
            const auto *d = static_cast<MD_BLOCK_CODE_DETAIL *>(detail);
            e.hash = attribute(d->info, size_t(quint8(d->fence_char)), &e.offset);
            break;
        }
        case MD_BLOCK_TABLE: {
            const auto *d = static_cast<MD_BLOCK_TABLE_DETAIL *>(detail);
            e.hash = qHashMulti(0, d->col_count, d->head_row_count, d->body_row_count);
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: e.hash = size_t(static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align); break;
        default: break;
        }
        events.push_back(std::move(e));
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type)
    {
        Event e;
        e.op = Op::LeaveBlock;
        e.type = quint8(type);
        events.push_back(std::move(e));
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        Event e;
        e.op = Op::EnterSpan;
        e.type = quint8(type);
        switch (type) {
        case MD_SPAN_A: {
            const auto *d = static_cast<MD_SPAN_A_DETAIL *>(detail);
            e.hash = attribute(d->title, attribute(d->href, 1), &e.offset);
            break;
        }
        case MD_SPAN_IMG: {
            const auto *d = static_cast<MD_SPAN_IMG_DETAIL *>(detail);
            e.hash = attribute(d->title, attribute(d->src, 2), &e.offset);
            break;
        }
        case MD_SPAN_WIKILINK:
            e.hash = attribute(static_cast<MD_SPAN_WIKILINK_DETAIL *>(detail)->target, 3);
            break;
        default: break;
        }
        events.push_back(std::move(e));
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type)
    {
        Event e;
        e.op = Op::LeaveSpan;
        e.type = quint8(type);
        events.push_back(std::move(e));
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size)
    {
        Event e;
        e.op = Op::Text;
        e.type = quint8(type);
        e.size = qsizetype(size);
        e.hash = hashBytes(text, qsizetype(size), size_t(type));
        e.offset = offsetOf(text, qsizetype(size));
        if (e.offset < 0) {
            e.literalAt = literals.size();
            literals.append(text, qsizetype(size));
        }
        events.push_back(std::move(e));
        return 0;
    }

private:
    const char *m_base;
    qsizetype m_size;
};

Parsed parse(QByteArrayView text)
{
    Recorder recorder(text.data(), text.size());
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MarkdownDocumentBuilder::parserFlags();
    parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *r) {
        return static_cast<Recorder *>(r)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void *, void *r) {
        return static_cast<Recorder *>(r)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void *detail, void *r) {
        return static_cast<Recorder *>(r)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void *, void *r) {
        return static_cast<Recorder *>(r)->leaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR *t, MD_SIZE size, void *r) {
        return static_cast<Recorder *>(r)->text(type, t, size);
    };
    if (md_parse(text.data(), MD_SIZE(text.size()), &parser, &recorder) != 0)
        return {};
    return Parsed{std::move(recorder.events), std::move(recorder.literals)};
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// The UTF-16 length of UTF-8 text.
qsizetype utf16Length(QByteArrayView bytes)
{
    qsizetype n = 0;
    for (const char ch : bytes) {
        const auto c = quint8(ch);
        if ((c & 0xC0) != 0x80)
            n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// A part in bytes of the text being cut.
struct Piece
{
    MarkdownBlocks::Part::Kind kind = MarkdownBlocks::Part::Kind::Blocks;
    qsizetype start = 0;
    qsizetype end = 0;
    QByteArray markdown; // empty: the text from start to end
    bool continues = false;
    bool continued = false;
    bool ordered = false;
    bool tight = true;
    unsigned firstNumber = 1;
    bool headless = false;
    QList<int> columnWeights;
};

class Cutter
{
public:
    Cutter(QByteArrayView text, qsizetype maxLength) : m_text(text), m_max(maxLength) {}

    std::vector<Piece> run()
    {
        Parsed parsed = parse(m_text);
        m_events = std::move(parsed.events);
        m_literals = std::move(parsed.literals);
        findBlocks();
        // The framed blocks from each block to the end.
        std::vector<int> framesFrom(m_blocks.size() + 1, 0);
        for (size_t k = m_blocks.size(); k-- > 0;)
            framesFrom[k] = framesFrom[k + 1] + isFramed(m_events[size_t(m_blocks[k].first)].type);
        std::vector<Piece> pieces;
        if (m_blocks.empty() || (m_text.size() <= m_max && framesFrom[0] <= kMaxFramesPerPart)) {
            pieces.push_back(Piece{});
            pieces.back().end = m_text.size();
            return pieces;
        }
        // Parts of whole blocks: [start, cut) holds blocks first..last.
        struct Span
        {
            qsizetype start;
            qsizetype end;
            int first;
            int last;
        };
        std::vector<Span> spans;
        qsizetype start = 0;
        int first = 0;
        const int n = int(m_blocks.size());
        while (first < n) {
            qsizetype cut = -1;
            int at = -1;
            if (m_text.size() - start > m_max || framesFrom[size_t(first)] > kMaxFramesPerPart) {
                int last = first;
                int frames = isFramed(m_events[size_t(m_blocks[size_t(first)].first)].type);
                while (last + 1 < n && m_blocks[size_t(last + 1)].maxEnd - start <= m_max) {
                    frames += isFramed(m_events[size_t(m_blocks[size_t(last + 1)].first)].type);
                    if (frames > kMaxFramesPerPart)
                        break;
                    ++last;
                }
                // The most blocks that fit, then fewer, then a few more.
                for (int k = last; k >= first && cut < 0; --k)
                    if ((cut = tryCut(start, first, k)) >= 0)
                        at = k;
                for (int k = last + 1; k < std::min(n - 1, last + 1 + kMaxExtraBlocks) && cut < 0;
                     ++k)
                    if ((cut = tryCut(start, first, k)) >= 0)
                        at = k;
            }
            if (cut < 0) {
                // The rest as one part, if it parses alone as it does in the whole; else the
                // part before takes it in too (the whole text always does).
                while (!spans.empty() && !verify(start, m_text.size(), first, n - 1)) {
                    start = spans.back().start;
                    first = spans.back().first;
                    spans.pop_back();
                }
                spans.push_back(Span{start, m_text.size(), first, n - 1});
                break;
            }
            spans.push_back(Span{start, cut, first, at});
            start = cut;
            first = at + 1;
        }
        if (!spans.empty())
            spans.back().end = m_text.size();
        for (const Span &span : spans) {
            if (span.first == span.last && span.end - span.start > m_max &&
                sliceBlock(span.first, span.start, span.end, pieces))
                continue;
            Piece piece;
            piece.start = span.start;
            piece.end = span.end;
            pieces.push_back(std::move(piece));
        }
        return pieces;
    }

private:
    struct Block
    {
        int first = 0; // its enter event
        int last = 0;  // its leave event
        qsizetype minOffset = -1;
        qsizetype maxEnd = -1;
    };

    void findBlocks()
    {
        int depth = 0;
        for (int i = 0; i < int(m_events.size()); ++i) {
            const Event &e = m_events[size_t(i)];
            if (e.op == Op::EnterBlock) {
                if (depth == 1)
                    m_blocks.push_back(Block{i, i, -1, -1});
                ++depth;
            } else if (e.op == Op::LeaveBlock) {
                --depth;
                if (depth == 1 && !m_blocks.empty())
                    m_blocks.back().last = i;
            }
            if (depth >= 2 && e.offset >= 0 && !m_blocks.empty()) {
                Block &b = m_blocks.back();
                if (b.minOffset < 0 || e.offset < b.minOffset)
                    b.minOffset = e.offset;
                b.maxEnd = std::max(b.maxEnd, e.offset + std::max<qsizetype>(e.size, 1));
            }
        }
        // A block without any text of the source (a rule, an empty code block) is measured
        // from its neighbours: no cut is made next to it.
        qsizetype known = 0;
        for (Block &b : m_blocks) {
            if (b.maxEnd < 0)
                b.maxEnd = known;
            known = b.maxEnd;
        }
    }

    qsizetype lineStartAt(qsizetype pos) const
    {
        while (pos > 0 && !isLineEnd(m_text[pos - 1]))
            --pos;
        return pos;
    }

    // The start of the line after the one that holds pos.
    qsizetype nextLineStart(qsizetype pos) const
    {
        while (pos < m_text.size() && !isLineEnd(m_text[pos]))
            ++pos;
        if (pos < m_text.size() && m_text[pos] == '\r') {
            ++pos;
            if (pos < m_text.size() && m_text[pos] == '\n')
                ++pos;
        } else if (pos < m_text.size()) {
            ++pos;
        }
        return pos;
    }

    // A cut after block k for a part from start that begins with block first, or -1.
    qsizetype tryCut(qsizetype start, int first, int k)
    {
        if (k + 1 >= int(m_blocks.size()))
            return -1;
        const Block &here = m_blocks[size_t(k)];
        const Block &next = m_blocks[size_t(k + 1)];
        if (here.minOffset < 0 || next.minOffset < 0)
            return -1;
        const qsizetype lowest = nextLineStart(here.maxEnd - 1);
        qsizetype candidate = lineStartAt(next.minOffset);
        for (int tries = 0; tries < kMaxCandidates && candidate >= lowest && candidate > start;
             ++tries) {
            if (verify(start, candidate, first, k))
                return candidate;
            if (candidate == 0)
                break;
            candidate = lineStartAt(candidate - 1);
        }
        return -1;
    }

    // Whether the text from start to end, parsed alone, gives what the whole gives for blocks
    // first..last.
    bool verify(qsizetype start, qsizetype end, int first, int last) const
    {
        const std::vector<Event> alone = parse(m_text.sliced(start, end - start)).events;
        const int from = m_blocks[size_t(first)].first;
        const int to = m_blocks[size_t(last)].last;
        // The document's own enter and leave around the blocks.
        if (alone.size() != size_t(to - from + 1 + 2))
            return false;
        for (int i = from; i <= to; ++i)
            if (!alone[size_t(i - from + 1)].sameAs(m_events[size_t(i)], false))
                return false;
        return true;
    }

    bool sliceBlock(int index, qsizetype start, qsizetype end, std::vector<Piece> &pieces)
    {
        const Block &block = m_blocks[size_t(index)];
        switch (MD_BLOCKTYPE(m_events[size_t(block.first)].type)) {
        case MD_BLOCK_CODE: return sliceCode(block, start, end, pieces);
        case MD_BLOCK_TABLE: return sliceTable(block, start, end, pieces);
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: return sliceList(block, start, end, pieces);
        case MD_BLOCK_P: return sliceParagraph(block, start, end, pieces);
        default: return false;
        }
    }

    QByteArray textOf(const Event &e) const
    {
        return vanti::textOf(e, m_text, m_literals).toByteArray();
    }

    static void link(std::vector<Piece> &pieces, size_t from)
    {
        for (size_t i = from; i < pieces.size(); ++i) {
            pieces[i].continues = i > from;
            pieces[i].continued = i + 1 < pieces.size();
        }
    }

    bool sliceCode(const Block &block, qsizetype start, qsizetype end, std::vector<Piece> &pieces)
    {
        // md4c hands a code block over line by line, each line's break apart.
        struct Line
        {
            QByteArray text;
            qsizetype offset = -1;
        };
        std::vector<Line> lines(1);
        for (int i = block.first + 1; i < block.last; ++i) {
            const Event &e = m_events[size_t(i)];
            if (e.op != Op::Text)
                continue;
            if (e.offset < 0 && vanti::textOf(e, m_text, m_literals) == "\n") {
                lines.emplace_back();
                continue;
            }
            if (lines.back().offset < 0)
                lines.back().offset = e.offset;
            lines.back().text += textOf(e);
        }
        if (lines.back().text.isEmpty())
            lines.pop_back();
        if (lines.size() < 2)
            return false;
        // A fence longer than any run of its mark in the text.
        qsizetype run = 0;
        qsizetype longest = 0;
        for (const Line &line : lines) {
            run = 0;
            for (const char c : line.text) {
                run = c == '`' ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        const QByteArray fence(std::max<qsizetype>(3, longest + 1), '`');
        const size_t from = pieces.size();
        Piece piece;
        piece.kind = MarkdownBlocks::Part::Kind::CodeLines;
        piece.start = start;
        const auto close = [&](qsizetype at) {
            piece.end = at;
            piece.markdown = fence + '\n' + piece.markdown + fence + '\n';
            pieces.push_back(piece);
            piece.markdown.clear();
            piece.start = at;
        };
        qsizetype size = 0;
        for (const Line &line : lines) {
            if (size > 0 && size + line.text.size() > m_max) {
                close(line.offset >= 0 ? lineStartAt(line.offset) : piece.start);
                size = 0;
            }
            piece.markdown += line.text + '\n';
            size += line.text.size() + 1;
        }
        close(end);
        link(pieces, from);
        return pieces.size() - from > 1 || (pieces.pop_back(), false);
    }

    bool sliceTable(const Block &block, qsizetype start, qsizetype end, std::vector<Piece> &pieces)
    {
        // A table's rows are lines: the header, the delimiter row, then one line per row.
        std::vector<qsizetype> rowLines;
        std::vector<int> rowEvents;
        QList<int> weights;
        int column = -1;
        qsizetype cell = 0;
        bool body = false;
        for (int i = block.first + 1; i < block.last; ++i) {
            const Event &e = m_events[size_t(i)];
            if (e.op == Op::EnterBlock && e.type == MD_BLOCK_TBODY)
                body = true;
            if (e.op == Op::EnterBlock && e.type == MD_BLOCK_TR) {
                column = -1;
                if (body) {
                    rowLines.push_back(-1);
                    rowEvents.push_back(i);
                }
            }
            if (e.op == Op::EnterBlock && (e.type == MD_BLOCK_TD || e.type == MD_BLOCK_TH)) {
                ++column;
                cell = 0;
            }
            if (e.op == Op::LeaveBlock && (e.type == MD_BLOCK_TD || e.type == MD_BLOCK_TH)) {
                while (weights.size() <= column)
                    weights.append(1);
                weights[column] = std::max(weights[column], int(std::min<qsizetype>(cell, 1000)));
            }
            if (e.op == Op::Text) {
                cell += e.size;
                if (body && e.offset >= 0 && rowLines.back() < 0)
                    rowLines.back() = lineStartAt(e.offset);
            }
        }
        if (rowLines.size() < 2 || block.minOffset < 0)
            return false;
        for (const qsizetype line : rowLines)
            if (line < 0)
                return false; // an empty row: its line is not known
        const qsizetype headerLine = lineStartAt(block.minOffset);
        const qsizetype bodyStart = nextLineStart(nextLineStart(headerLine));
        if (bodyStart != rowLines.front())
            return false;
        QByteArray head = m_text.sliced(headerLine, bodyStart - headerLine).toByteArray();
        if (!head.endsWith('\n') && !head.endsWith('\r'))
            return false;
        const size_t from = pieces.size();
        size_t row = 0;
        while (row < rowLines.size()) {
            Piece piece;
            piece.kind = MarkdownBlocks::Part::Kind::TableRows;
            piece.start = row == 0 ? start : rowLines[row];
            piece.headless = row > 0;
            piece.columnWeights = weights;
            const size_t firstRow = row;
            qsizetype size = 0;
            QByteArray rows;
            while (row < rowLines.size()) {
                const qsizetype lineEnd =
                    row + 1 < rowLines.size() ? rowLines[row + 1] : nextLineStart(rowLines[row]);
                const qsizetype length = lineEnd - rowLines[row];
                if (size > 0 && size + length > m_max / kTableRowsShare)
                    break;
                rows += m_text.sliced(rowLines[row], length);
                size += length;
                ++row;
            }
            if (!rows.endsWith('\n'))
                rows += '\n';
            piece.end = row < rowLines.size() ? rowLines[row] : end;
            piece.markdown = head + rows;
            if (!verifyRows(piece.markdown, firstRow, row, rowEvents, block.last))
                return dropFrom(pieces, from);
            pieces.push_back(std::move(piece));
        }
        link(pieces, from);
        return true;
    }

    static bool dropFrom(std::vector<Piece> &pieces, size_t from)
    {
        pieces.resize(from);
        return false;
    }

    // Whether the table built from `markdown` has the whole table's rows first..last.
    bool verifyRows(const QByteArray &markdown, size_t first, size_t last,
                    const std::vector<int> &rowEvents, int tableEnd) const
    {
        const std::vector<Event> alone = parse(markdown).events;
        // Its body rows' events.
        size_t at = 0;
        while (at < alone.size() &&
               !(alone[at].op == Op::EnterBlock && alone[at].type == MD_BLOCK_TBODY))
            ++at;
        if (at == alone.size())
            return false;
        ++at;
        const int from = rowEvents[first];
        const int to = last < rowEvents.size() ? rowEvents[last] : tableEnd - 1; // TBODY leave
        for (int i = from; i < to; ++i, ++at)
            if (at >= alone.size() || !alone[at].sameAs(m_events[size_t(i)], false))
                return false;
        return at < alone.size() && alone[at].op == Op::LeaveBlock &&
               alone[at].type == MD_BLOCK_TBODY;
    }

    bool sliceList(const Block &block, qsizetype start, qsizetype end, std::vector<Piece> &pieces)
    {
        struct Item
        {
            int first = 0;
            int last = 0;
            qsizetype minOffset = -1;
            qsizetype maxEnd = -1;
        };
        std::vector<Item> items;
        int depth = 0;
        for (int i = block.first + 1; i < block.last; ++i) {
            const Event &e = m_events[size_t(i)];
            if (e.op == Op::EnterBlock) {
                if (depth == 0)
                    items.push_back(Item{i, i, -1, -1});
                ++depth;
            } else if (e.op == Op::LeaveBlock) {
                --depth;
                if (depth == 0)
                    items.back().last = i;
            }
            if (depth >= 1 && e.offset >= 0) {
                Item &item = items.back();
                if (item.minOffset < 0 || e.offset < item.minOffset)
                    item.minOffset = e.offset;
                item.maxEnd = std::max(item.maxEnd, e.offset + std::max<qsizetype>(e.size, 1));
            }
        }
        if (items.size() < 2)
            return false;
        const Event &list = m_events[size_t(block.first)];
        const auto tryItems = [&](qsizetype from, size_t a, size_t b) -> qsizetype {
            // A cut after item b of a slice that starts at from with item a.
            if (b + 1 >= items.size())
                return verifyItems(from, end, items[a].first, items[b].last, list) ? end : -1;
            const Item &here = items[b];
            const Item &next = items[b + 1];
            if (here.minOffset < 0 || next.minOffset < 0)
                return -1;
            const qsizetype lowest = nextLineStart(here.maxEnd - 1);
            qsizetype candidate = lineStartAt(next.minOffset);
            for (int tries = 0; tries < kMaxCandidates && candidate >= lowest && candidate > from;
                 ++tries) {
                if (verifyItems(from, candidate, items[a].first, items[b].last, list))
                    return candidate;
                if (candidate == 0)
                    break;
                candidate = lineStartAt(candidate - 1);
            }
            return -1;
        };
        const size_t fromPiece = pieces.size();
        qsizetype from = start;
        size_t a = 0;
        while (a < items.size()) {
            size_t b = a;
            while (b + 1 < items.size() && items[b + 1].maxEnd - from <= m_max)
                ++b;
            qsizetype cut = -1;
            size_t at = b;
            for (size_t k = b + 1; k-- > a && cut < 0;)
                if ((cut = tryItems(from, a, k)) >= 0)
                    at = k;
            for (size_t k = b + 1;
                 k < std::min(items.size(), b + 1 + size_t(kMaxExtraBlocks)) && cut < 0; ++k)
                if ((cut = tryItems(from, a, k)) >= 0)
                    at = k;
            if (cut < 0)
                return dropFrom(pieces, fromPiece);
            Piece piece;
            piece.kind = MarkdownBlocks::Part::Kind::ListItems;
            piece.start = from;
            piece.end = cut;
            piece.ordered = list.type == MD_BLOCK_OL;
            piece.tight = list.tight != 0;
            piece.firstNumber = (piece.ordered ? list.start : 1) + unsigned(a);
            pieces.push_back(std::move(piece));
            from = cut;
            a = at + 1;
        }
        if (pieces.size() - fromPiece < 2)
            return dropFrom(pieces, fromPiece);
        link(pieces, fromPiece);
        return true;
    }

    bool verifyItems(qsizetype start, qsizetype end, int first, int last, const Event &list) const
    {
        const std::vector<Event> alone = parse(m_text.sliced(start, end - start)).events;
        // The document, the list, the items, the list's and the document's leave.
        if (alone.size() != size_t(last - first + 1 + 4))
            return false;
        if (!alone[1].sameAs(list, true))
            return false;
        for (int i = first; i <= last; ++i)
            if (!alone[size_t(i - first + 2)].sameAs(m_events[size_t(i)], false))
                return false;
        return true;
    }

    // What a paragraph shows, for comparing: its spans and its text without blanks.
    static void flatten(const std::vector<Event> &events, const QByteArray &literals,
                        size_t from, size_t to, QByteArrayView source, QByteArray &out)
    {
        for (size_t i = from; i < to; ++i) {
            const Event &e = events[i];
            switch (e.op) {
            case Op::EnterSpan: out += char(1), out += char(e.type); break;
            case Op::LeaveSpan: out += char(2), out += char(e.type); break;
            case Op::Text: {
                const QByteArrayView text = vanti::textOf(e, source, literals);
                for (const char c : text)
                    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                        out += c;
                break;
            }
            default: out += char(3), out += char(e.type); break;
            }
        }
    }

    bool sliceParagraph(const Block &block, qsizetype start, qsizetype end,
                        std::vector<Piece> &pieces)
    {
        // Cut between words of the paragraph's own text (outside its spans); a run without a
        // blank is cut between characters.
        std::vector<qsizetype> cuts;
        qsizetype sliceStart = start;
        int depth = 0;
        qsizetype lastBlank = -1;
        for (int i = block.first + 1; i < block.last; ++i) {
            const Event &e = m_events[size_t(i)];
            if (e.op == Op::EnterSpan)
                ++depth;
            else if (e.op == Op::LeaveSpan)
                --depth;
            if (e.op != Op::Text || depth != 0 || e.type != MD_TEXT_NORMAL || e.offset < 0)
                continue;
            for (qsizetype p = e.offset; p < e.offset + e.size; ++p) {
                const char c = m_text[p];
                if (c == ' ' && p + 1 < e.offset + e.size &&
                    (std::isalpha(quint8(m_text[p + 1])) || quint8(m_text[p + 1]) >= 0xC0))
                    lastBlank = p + 1;
                if (p - sliceStart < m_max)
                    continue;
                // Between words; else before a letter (a slice that begins with a mark may
                // parse as another block, which the check below would refuse).
                qsizetype cut = lastBlank > sliceStart + m_max / 2 ? lastBlank : p;
                if (cut == p && !(std::isalpha(quint8(c)) || quint8(c) >= 0xC0) &&
                    p - sliceStart < m_max + 64)
                    continue;
                cuts.push_back(cut);
                sliceStart = cut;
                lastBlank = -1;
            }
        }
        if (cuts.empty())
            return false;
        const size_t from = pieces.size();
        QByteArray sliced;
        qsizetype at = start;
        cuts.push_back(end);
        for (const qsizetype cut : cuts) {
            Piece piece;
            piece.kind = MarkdownBlocks::Part::Kind::Words;
            piece.start = at;
            piece.end = cut;
            const Parsed parsedAlone = parse(m_text.sliced(at, cut - at));
            const std::vector<Event> &alone = parsedAlone.events;
            // One paragraph and nothing else.
            if (alone.size() < 4 || alone[1].op != Op::EnterBlock || alone[1].type != MD_BLOCK_P ||
                alone[alone.size() - 2].op != Op::LeaveBlock)
                return dropFrom(pieces, from);
            for (size_t i = 2; i + 2 < alone.size(); ++i)
                if (alone[i].op == Op::EnterBlock)
                    return dropFrom(pieces, from);
            flatten(alone, parsedAlone.literals, 2, alone.size() - 2, m_text.sliced(at, cut - at),
                    sliced);
            pieces.push_back(std::move(piece));
            at = cut;
        }
        QByteArray whole;
        flatten(m_events, m_literals, size_t(block.first + 1), size_t(block.last), m_text, whole);
        if (whole != sliced)
            return dropFrom(pieces, from);
        link(pieces, from);
        return true;
    }

    QByteArrayView m_text;
    qsizetype m_max;
    std::vector<Event> m_events;
    QByteArray m_literals;
    std::vector<Block> m_blocks;
};

} // namespace

MarkdownBlocks::MarkdownBlocks(qsizetype maxLength, bool plain)
    : m_maxLength(std::max<qsizetype>(maxLength, 16)), m_plain(plain)
{
}

QList<MarkdownBlocks::Part> MarkdownBlocks::cut(const QString &text, qsizetype maxLength)
{
    const QByteArray utf8 = text.toUtf8();
    return cutFrom(utf8, 0, 0, maxLength);
}

QList<MarkdownBlocks::Part> MarkdownBlocks::cutFrom(QByteArrayView utf8, qsizetype byteBase,
                                                    qsizetype utf16Base, qsizetype maxLength)
{
    Cutter cutter(utf8, maxLength);
    const std::vector<Piece> pieces = cutter.run();
    QList<Part> parts;
    parts.reserve(qsizetype(pieces.size()));
    qsizetype bytes = 0;
    qsizetype units = utf16Base;
    for (const Piece &piece : pieces) {
        Part part;
        part.kind = piece.kind;
        units += utf16Length(utf8.sliced(bytes, piece.start - bytes));
        part.start = units;
        const QByteArrayView own = utf8.sliced(piece.start, piece.end - piece.start);
        const qsizetype length = utf16Length(own);
        part.end = units + length;
        units += length;
        bytes = piece.end;
        part.byteStart = byteBase + piece.start;
        part.byteEnd = byteBase + piece.end;
        part.markdown = piece.markdown.isEmpty() ? QString::fromUtf8(own)
                                                 : QString::fromUtf8(piece.markdown);
        part.continues = piece.continues;
        part.continued = piece.continued;
        part.ordered = piece.ordered;
        part.tight = piece.tight;
        part.firstNumber = piece.firstNumber;
        part.headless = piece.headless;
        part.columnWeights = piece.columnWeights;
        parts.append(std::move(part));
    }
    return parts;
}

QList<MarkdownBlocks::Part> MarkdownBlocks::cutPlain(const QString &text, qsizetype maxLength)
{
    return cutPlainFrom(text, 0, std::max<qsizetype>(maxLength, 16));
}

QList<MarkdownBlocks::Part> MarkdownBlocks::cutPlainFrom(QStringView text, qsizetype utf16Base,
                                                         qsizetype maxLength)
{
    QList<Part> parts;
    qsizetype start = 0;
    bool continues = false;
    while (true) {
        Part part;
        part.kind = Part::Kind::Words;
        part.start = utf16Base + start;
        part.continues = continues;
        if (text.size() - start <= maxLength) {
            part.end = utf16Base + text.size();
            part.markdown = text.sliced(start).toString();
            parts.append(std::move(part));
            break;
        }
        // After a line break, else after a blank, in the second half; else anywhere but
        // inside a character.
        const QStringView window = text.sliced(start, maxLength);
        qsizetype cut = window.lastIndexOf(u'\n');
        bool newline = cut >= maxLength / 2;
        if (newline) {
            part.markdown = window.first(cut).toString();
            ++cut;
        } else {
            cut = window.lastIndexOf(u' ');
            if (cut < maxLength / 2)
                cut = maxLength;
            else
                ++cut;
            if (text[start + cut - 1].isHighSurrogate())
                --cut;
            part.markdown = window.first(cut).toString();
        }
        part.end = utf16Base + start + cut;
        part.continued = !newline;
        parts.append(std::move(part));
        start += cut;
        continues = !newline;
    }
    return parts;
}

bool MarkdownBlocks::update(const QString &text)
{
    const bool continues = !m_text.isEmpty() && text.size() >= m_text.size() &&
                           QStringView(text).startsWith(QStringView(m_text));
    qsizetype keep = continues ? std::max<qsizetype>(0, m_parts.size() - 2) : 0;
    // A long block's slices are cut again together, but for a stretch of a long paragraph (or
    // of a plain text): from where it starts, the rest parses alone as the rest of that
    // paragraph, so that a reply of one endless paragraph costs a tick what its last stretches
    // cost, not what all of it does. (When the reply ends it is cut whole again.)
    while (keep > 0 && m_parts[keep].continues && m_parts[keep].kind != Part::Kind::Words)
        --keep;
    m_text = text;
    if (keep == 0) {
        m_parts = m_plain ? cutPlain(text, m_maxLength) : cut(text, m_maxLength);
        return continues;
    }
    const Part &base = m_parts[keep];
    const qsizetype utf16Base = base.start;
    const qsizetype byteBase = base.byteStart;
    const bool resumes = base.continues;
    m_parts.resize(keep);
    const QStringView tail = QStringView(text).sliced(utf16Base);
    const qsizetype first = m_parts.size();
    if (m_plain) {
        m_parts += cutPlainFrom(tail, utf16Base, m_maxLength);
    } else {
        const QByteArray utf8 = tail.toUtf8();
        m_parts += cutFrom(utf8, byteBase, utf16Base, m_maxLength);
    }
    if (resumes && first < m_parts.size()) {
        // It goes on on the line the part before it ends in.
        m_parts[first].continues = true;
        if (m_parts[first].kind == Part::Kind::Blocks)
            m_parts[first].kind = Part::Kind::Words;
    }
    return true;
}

void MarkdownBlocks::assign(const QString &text, QList<Part> parts)
{
    m_text = text;
    m_parts = std::move(parts);
}

MarkdownDocumentBuilder::Result MarkdownBlocks::build(QTextDocument &document, const Part &part,
                                                      const MarkdownStyle &style)
{
    if (part.kind == Part::Kind::Blocks)
        return MarkdownDocumentBuilder::build(document, part.markdown, style);
    MarkdownDocumentBuilder::Slice slice;
    slice.listItems = part.kind == Part::Kind::ListItems;
    slice.ordered = part.ordered;
    slice.tight = part.tight;
    slice.firstNumber = part.firstNumber;
    slice.headless = part.headless;
    slice.columnWeights = part.columnWeights;
    return MarkdownDocumentBuilder::build(document, part.markdown, style, &slice);
}

} // namespace vanti
