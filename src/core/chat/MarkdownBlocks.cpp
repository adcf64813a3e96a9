#include "core/chat/MarkdownBlocks.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <md4c.h>
#include <vector>

namespace vanti {

namespace {
namespace cutparts {

using Event = MarkdownEvent;
using Kind = MarkdownBlocks::Part::Kind;
using Restart = MarkdownBlocks::Part::Restart;

// How many framed blocks (code blocks, quotes, tables) a part holds at most, against the bound
// on its length: each frame costs a document far more to lay out and draw than its characters
// do as text. A table's text counts twice, for its cells.
constexpr int kMaxFramesPerPart = 64;
// How cuts rank where several fit: between blocks, the fewer blocks they lie in the better;
// then inside a line at a line break, at a blank (a cut inside a word is made only where
// nothing else is in reach).
constexpr int kMaxBlockRank = 63;
constexpr int kLineRank = 64;
constexpr int kBlankRank = 65;
constexpr int kRanks = 66;

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The start of the line after the one that holds pos.
qsizetype lineAfterIn(QStringView text, qsizetype pos)
{
    while (pos < text.size() && !isLineEnd(text[pos]))
        ++pos;
    if (pos < text.size() && text[pos] == u'\r')
        ++pos;
    if (pos < text.size() && text[pos] == u'\n')
        ++pos;
    return pos;
}

bool isFrame(quint8 type)
{
    return type == MD_BLOCK_CODE || type == MD_BLOCK_QUOTE || type == MD_BLOCK_TABLE;
}

// Blocks whose children are blocks, between which a long one may be cut.
bool isContainer(quint8 type)
{
    return type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL ||
           type == MD_BLOCK_LI || type == MD_BLOCK_TBODY;
}

// Blocks that hold a run of text, which a long one may be cut inside.
bool isInline(quint8 type)
{
    return type == MD_BLOCK_P || type == MD_BLOCK_H || type == MD_BLOCK_LI ||
           type == MD_BLOCK_CODE || type == MD_BLOCK_HTML;
}

Kind kindOf(quint8 type)
{
    switch (type) {
    case MD_BLOCK_CODE: return Kind::CodeLines;
    case MD_BLOCK_TABLE: return Kind::TableRows;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: return Kind::ListItems;
    case MD_BLOCK_QUOTE: return Kind::QuoteBlocks;
    default: return Kind::Words;
    }
}

bool isSourceText(const Event &e)
{
    return e.kind() == Event::Text && !e.has(Event::Literal);
}

bool isNewlineLiteral(const Event &e, const MarkdownRecording &r)
{
    return e.kind() == Event::Text && e.has(Event::Literal) && e.small == 1 &&
           r.literals.at(qsizetype(e.value)) == u'\n';
}

// A place between two parts: before event `event`, `split` units into it when it is a text.
struct Cut
{
    int event = 0;
    qsizetype split = 0;
    qsizetype pos = 0; // in the text
    bool inLine = false;
    Restart restart = Restart::No; // parsing may start again there (see Part::restart)
    qsizetype opener = -1;         // Restart::Item...: the line of the item's marker
    qsizetype cost = 0;            // of the part that would end there
    bool valid() const { return pos >= 0; }
};

// One open block or span while walking through the events.
struct Open
{
    int enter = 0;
    quint8 type = 0;
    bool span = false;
    int children = 0; // blocks entered in it so far
    int items = 0;    // lists: the items entered so far
    int last = -1;    // code blocks: their last text of the source
};

// What a walk through the events knows at a place.
struct State
{
    std::vector<Open> stack;
    qsizetype textEnd = 0;   // the end of the last text of the source
    qsizetype wordStart = 0; // where the word that goes on there began
    qsizetype codeLine = 0;  // in a code block: where its current line begins
    int images = 0;          // open image spans (their text is the image's, not cut)
    int tables = 0;          // open tables
    int others = 0;          // open blocks and spans other than quotes

    void push(const Open &open)
    {
        stack.push_back(open);
        count(open, 1);
    }
    void pop()
    {
        if (stack.empty())
            return;
        count(stack.back(), -1);
        stack.pop_back();
    }
    // Only quotes are open.
    bool inQuotesOnly() const { return others == 0; }

private:
    void count(const Open &open, int step)
    {
        if (!open.span && open.type == MD_BLOCK_TABLE)
            tables += step;
        if (open.span || open.type != MD_BLOCK_QUOTE)
            others += step;
    }
};

// A part in progress.
struct Piece
{
    Kind kind = Kind::Blocks;
    qsizetype start = 0;
    qsizetype end = 0;
    bool continues = false;
    bool continued = false;
    bool inLine = false;
    Restart restart = Restart::No;
    qsizetype opener = -1;
    std::shared_ptr<const MarkdownRecording> recording;
};

class Cutter
{
public:
    Cutter(const MarkdownRecording &recording, QStringView text, qsizetype maxLength,
           qsizetype resumedOpener = -1)
        : m_rec(recording), m_events(recording.events), m_text(text), m_max(maxLength),
          m_frameCost(std::max<qsizetype>(1, maxLength / kMaxFramesPerPart)),
          m_resumedOpener(resumedOpener)
    {
    }

    std::vector<Piece> run()
    {
        std::vector<Piece> pieces;
        const int n = int(m_events.size());
        if (n < 2) {
            // The parser gave up (out of memory): the text is built as it is.
            Piece whole;
            whole.end = m_text.size();
            whole.restart = Restart::Block;
            pieces.push_back(std::move(whole));
            return pieces;
        }
        index();
        // The top-level blocks and where each may begin a part.
        struct Top
        {
            int enter;
            int leave;
            qsizetype pos; // where a part may begin with it, or -1
            qsizetype cost;
        };
        std::vector<Top> tops;
        for (int i = 1; i < n - 1; i = m_match[size_t(i)] + 1) {
            if (m_events[size_t(i)].kind() != Event::EnterBlock)
                break;
            tops.push_back(Top{i, m_match[size_t(i)], -1, 0});
        }
        qsizetype known = 0; // the end of the texts of the blocks so far
        for (size_t k = 0; k < tops.size(); ++k) {
            const qsizetype begin = blockStart(tops[k].enter);
            if (k > 0 && begin >= 0)
                tops[k].pos = std::max(begin, known);
            const int last = lastTextIn(tops[k].enter, tops[k].leave);
            if (last >= 0)
                known = std::max(known, textEnd(m_events[size_t(last)]));
        }
        if (!tops.empty())
            tops.front().pos = 0;
        // A block without a place of its own goes with the one before it.
        std::vector<Top> blocks;
        for (const Top &top : tops) {
            if ((top.pos < 0 || (!blocks.empty() && top.pos <= blocks.back().pos)) &&
                !blocks.empty()) {
                blocks.back().leave = top.leave;
                continue;
            }
            blocks.push_back(top);
        }
        if (blocks.empty() || blocks.front().pos != 0) {
            Piece whole;
            whole.end = m_text.size();
            whole.restart = Restart::Block;
            auto recording = std::make_shared<MarkdownRecording>(m_rec);
            recording->pack();
            whole.recording = std::move(recording);
            pieces.push_back(std::move(whole));
            return pieces;
        }
        for (size_t k = 0; k < blocks.size(); ++k) {
            const qsizetype end = k + 1 < blocks.size() ? blocks[k + 1].pos : m_text.size();
            qsizetype frames = 0;
            for (int i = blocks[k].enter; i <= blocks[k].leave; ++i)
                if (m_events[size_t(i)].kind() == Event::EnterBlock && isFrame(m_events[size_t(i)].type))
                    ++frames;
            blocks[k].cost = end - blocks[k].pos + frames * m_frameCost;
        }
        // Whole blocks as long as they fit; a block longer than a part alone, sliced.
        size_t k = 0;
        while (k < blocks.size()) {
            const qsizetype start = blocks[k].pos;
            if (blocks[k].cost > m_max) {
                const qsizetype end = k + 1 < blocks.size() ? blocks[k + 1].pos : m_text.size();
                slice(blocks[k].enter, blocks[k].leave, start, end, pieces);
                ++k;
                continue;
            }
            size_t last = k;
            qsizetype cost = blocks[k].cost;
            while (last + 1 < blocks.size() && blocks[last + 1].cost <= m_max &&
                   cost + blocks[last + 1].cost <= m_max) {
                ++last;
                cost += blocks[last].cost;
            }
            Piece piece;
            piece.kind = Kind::Blocks;
            piece.start = start;
            piece.end = last + 1 < blocks.size() ? blocks[last + 1].pos : m_text.size();
            piece.restart = Restart::Block;
            auto recording = std::make_shared<MarkdownRecording>();
            copyInto(*recording, blocks[k].enter, 0, blocks[last].leave + 1, 0, start);
            recording->started = start > 0;
            recording->afterFrame = afterFrame(blocks[k].enter);
            recording->pack();
            piece.recording = std::move(recording);
            pieces.push_back(std::move(piece));
            k = last + 1;
        }
        return pieces;
    }

private:
    // The matching leave of every enter, and the next text of the source from every event.
    void index()
    {
        const size_t n = m_events.size();
        m_match.assign(n, -1);
        std::vector<int> open;
        for (size_t i = 0; i < n; ++i) {
            const Event &e = m_events[i];
            if (e.kind() == Event::EnterBlock || e.kind() == Event::EnterSpan) {
                open.push_back(int(i));
            } else if ((e.kind() == Event::LeaveBlock || e.kind() == Event::LeaveSpan) &&
                       !open.empty()) {
                m_match[size_t(open.back())] = int(i);
                open.pop_back();
            }
        }
        for (const int unclosed : open)
            m_match[size_t(unclosed)] = int(n) - 1;
        m_nextText.assign(n + 1, -1);
        for (size_t i = n; i-- > 0;)
            m_nextText[i] = isSourceText(m_events[i]) ? int(i) : m_nextText[i + 1];
    }

    qsizetype textStart(const Event &e) const { return qsizetype(qint32(e.value)); }
    qsizetype textEnd(const Event &e) const { return textStart(e) + e.small; }

    int lastTextIn(int from, int to) const
    {
        for (int i = to; i >= from; --i)
            if (isSourceText(m_events[size_t(i)]))
                return i;
        return -1;
    }

    qsizetype lineStartAt(qsizetype pos) const
    {
        pos = std::clamp<qsizetype>(pos, 0, m_text.size());
        while (pos > 0 && !isLineEnd(m_text[pos - 1]))
            --pos;
        return pos;
    }

    qsizetype lineAfter(qsizetype pos) const { return lineAfterIn(m_text, pos); }

    // Where the block that begins with event `enter` begins in the text: the start of the line
    // of its first text, and for a fenced code block the fence's line above its first line.
    // -1 when it holds no text of the source.
    qsizetype blockStart(int enter) const
    {
        const int first = m_nextText[size_t(enter)];
        if (first < 0 || first > m_match[size_t(enter)])
            return -1;
        qsizetype pos = lineStartAt(textStart(m_events[size_t(first)]));
        const Event &block = m_events[size_t(enter)];
        if (block.type == MD_BLOCK_CODE && block.small != 0) {
            int lines = 1;
            for (int i = enter + 1; i < first; ++i)
                lines += isNewlineLiteral(m_events[size_t(i)], m_rec) ? 1 : 0;
            for (; lines > 0 && pos > 0; --lines)
                pos = lineStartAt(pos - 1);
        }
        return pos;
    }

    // Whether what stands right before event `at` in its flow is a frame: a block there sits
    // on the frame's edge. A list is no flow of its own: its last item's last block counts.
    bool afterFrame(int at) const
    {
        for (int i = at - 1; i > 0; --i) {
            const Event &e = m_events[size_t(i)];
            if (e.kind() != Event::LeaveBlock)
                return false;
            if (isFrame(e.type))
                return true;
            if (e.type != MD_BLOCK_LI && e.type != MD_BLOCK_UL && e.type != MD_BLOCK_OL)
                return false;
        }
        return false;
    }

    // Copies the events from (from, fromSplit) to (to, toSplit) into a recording whose
    // positions count from `base`: a text split at either end keeps its own side.
    void copyInto(MarkdownRecording &out, int from, qsizetype fromSplit, int to, qsizetype toSplit,
                  qsizetype base) const
    {
        QHash<quint32, quint32> literals;
        // Attributes by their text: a part that links to one address many times keeps it once.
        QHash<QString, quint32> attributes;
        for (qsizetype k = 0; k < out.attributes.size(); ++k)
            attributes.insert(out.attributes.at(k), quint32(k));
        const auto put = [&](Event e, qsizetype head, qsizetype tail) {
            if (e.kind() == Event::Text) {
                if (e.has(Event::Literal)) {
                    auto it = literals.constFind(e.value);
                    if (it == literals.constEnd()) {
                        const QStringView made =
                            QStringView(m_rec.literals).sliced(qsizetype(e.value), e.small);
                        qsizetype at = made.isEmpty() ? 0 : out.literals.indexOf(made);
                        if (at < 0) {
                            at = out.literals.size();
                            out.literals += made;
                        }
                        it = literals.insert(e.value, quint32(at));
                    }
                    e.value = *it;
                } else {
                    const qsizetype start = textStart(e) + head;
                    const qsizetype size = qsizetype(e.small) - head - tail;
                    if (size <= 0)
                        return;
                    e.value = quint32(qint32(start - base));
                    e.small = quint16(size);
                }
            } else if (e.kind() == Event::EnterSpan &&
                       (e.type == MD_SPAN_A || e.type == MD_SPAN_IMG)) {
                const QString value = e.value < quint32(m_rec.attributes.size())
                                          ? m_rec.attributes.at(qsizetype(e.value))
                                          : QString();
                auto it = attributes.constFind(value);
                if (it == attributes.constEnd()) {
                    out.attributes.append(value);
                    it = attributes.insert(value, quint32(out.attributes.size() - 1));
                }
                e.value = *it;
            }
            out.events.push_back(e);
        };
        out.events.reserve(out.events.size() + size_t(std::max(0, to - from + 2)));
        for (int i = from; i <= to && i < int(m_events.size()); ++i) {
            const Event &e = m_events[size_t(i)];
            const qsizetype head = i == from ? fromSplit : 0;
            if (i == to) {
                // The head of the text the next part goes on with.
                if (toSplit > 0 && e.kind() == Event::Text)
                    put(e, head, qsizetype(e.small) - toSplit);
                break;
            }
            put(e, head, 0);
        }
    }

    // ---- Slicing one long block ----

    // Walks event i (from `split` units into it, when a text) and brings the state past it.
    // With `scan`, notes the places a part may end at, and what the event costs.
    void step(State &state, int i, qsizetype split, bool scan)
    {
        const Event &e = m_events[size_t(i)];
        switch (e.kind()) {
        case Event::EnterBlock: {
            if (!state.stack.empty()) {
                Open &parent = state.stack.back();
                if (scan && !parent.span && isContainer(parent.type) && parent.children > 0 &&
                    state.images == 0)
                    noteBlockCut(state, i);
                ++parent.children;
                if (e.type == MD_BLOCK_LI)
                    ++parent.items;
            }
            if (e.type == MD_BLOCK_CODE) {
                const qsizetype begin = blockStart(i);
                state.codeLine = begin >= 0 ? lineAfter(begin) : state.textEnd;
                if (e.small == 0 && begin >= 0)
                    state.codeLine = begin;
            }
            if (scan && isFrame(e.type))
                m_extra += m_frameCost;
            state.push(Open{i, e.type, false, 0, 0,
                            e.type == MD_BLOCK_CODE ? lastTextIn(i, m_match[size_t(i)]) : -1});
            if (isInline(e.type))
                state.wordStart = std::max(state.wordStart, state.textEnd);
            break;
        }
        case Event::LeaveBlock:
        case Event::LeaveSpan:
            if (e.kind() == Event::LeaveSpan && e.type == MD_SPAN_IMG && state.images > 0)
                --state.images;
            state.pop();
            break;
        case Event::EnterSpan:
            if (e.type == MD_SPAN_IMG)
                ++state.images;
            state.push(Open{i, e.type, true, 0, 0, -1});
            break;
        case Event::Text: stepText(state, i, split, scan); break;
        }
    }

    // The block (not span) that holds the run of text at the top of the stack.
    static const Open *holder(const State &state)
    {
        for (auto it = state.stack.rbegin(); it != state.stack.rend(); ++it)
            if (!it->span)
                return &*it;
        return nullptr;
    }

    bool cuttableInside(const State &state) const
    {
        const Open *block = holder(state);
        return block && isInline(block->type) && state.images == 0 &&
               block->type != MD_BLOCK_HTML;
    }

    void stepText(State &state, int i, qsizetype split, bool scan)
    {
        const Event &e = m_events[size_t(i)];
        const Open *block = holder(state);
        const bool inCode = block && block->type == MD_BLOCK_CODE;
        if (e.has(Event::Literal)) {
            if (inCode && isNewlineLiteral(e, m_rec)) {
                // A line of code ends: the next one may begin a part.
                state.codeLine = lineAfter(std::max(state.codeLine, state.textEnd));
                state.wordStart = state.codeLine;
                if (scan && block->last > i)
                    note(std::min(kMaxBlockRank, int(state.stack.size()) - 1),
                         Cut{i + 1, 0, std::max(state.codeLine, state.textEnd), false});
                return;
            }
            if ((e.type == MD_TEXT_SOFTBR || e.type == MD_TEXT_BR) && scan && cuttableInside(state)) {
                Cut cut{i, 0, state.textEnd, true};
                if (e.type == MD_TEXT_SOFTBR)
                    lineRestart(state, cut);
                note(kLineRank, cut);
            }
            if (e.type == MD_TEXT_SOFTBR || e.type == MD_TEXT_BR)
                state.wordStart = state.textEnd;
            if (!inCode && e.type == MD_TEXT_CODE && isCodeSpanBreak(e)) {
                // A line break inside a code span, drawn as a blank: a part may begin there.
                if (scan && cuttableInside(state))
                    note(kBlankRank, Cut{i, 0, state.textEnd, true});
                state.wordStart = state.textEnd;
            }
            return;
        }
        const qsizetype start = textStart(e) + split;
        const qsizetype end = textEnd(e);
        if (e.type != MD_TEXT_ENTITY && m_blankOf != i) {
            // The last blank of the text is looked for once: a word longer than many parts
            // is walked into again for each of them.
            m_blankOf = i;
            m_lastBlank = -1;
            for (qsizetype p = end - 1; p >= textStart(e); --p) {
                if (isBlank(m_text[p])) {
                    m_lastBlank = p;
                    break;
                }
            }
        }
        if (scan && e.type != MD_TEXT_ENTITY && cuttableInside(state)) {
            const auto noteBlank = [&](qsizetype p) {
                Cut cut{i, p - textStart(e), p, true};
                if (spanless(state) && block->type == MD_BLOCK_P)
                    cut.restart = Restart::Paragraph;
                note(kBlankRank, cut);
            };
            // The last blank of the text within the bound may begin a part.
            const qsizetype limit = m_partStart + m_partMax - m_extra;
            const qsizetype reach = std::min(end - 1, limit);
            bool found = false;
            for (qsizetype p = reach; p >= start && p > m_partStart; --p) {
                if (isBlank(m_text[p])) {
                    if (p > start || split == 0)
                        noteBlank(p);
                    found = true;
                    break;
                }
            }
            // A part already past its bound (a word too short to cut inside ran over it) ends
            // at the first blank after it.
            if (!found && !m_late.valid() && m_lastBlank > limit && m_lastBlank >= start) {
                for (qsizetype p = std::max({start, limit + 1, m_partStart + 1}); p < end; ++p) {
                    if (isBlank(m_text[p]) && (p > start || split == 0)) {
                        noteBlank(p);
                        break;
                    }
                }
            }
        }
        if (e.type != MD_TEXT_ENTITY && m_lastBlank >= start)
            state.wordStart = m_lastBlank + 1;
        if (scan && state.tables > 0)
            m_extra += end - start;
        state.textEnd = std::max(state.textEnd, end);
    }

    // The blank a code span draws for a line break of its text (not a text of the source).
    bool isCodeSpanBreak(const Event &e) const
    {
        const QStringView made = m_rec.textOf(e, {});
        return !made.isEmpty() &&
               std::all_of(made.begin(), made.end(), [](QChar c) { return isBlank(c); });
    }

    // No span is open (a part that begins there parses alone as the rest of the paragraph),
    // and the paragraph is a top-level one.
    static bool spanless(const State &state)
    {
        return state.stack.size() == 1 && !state.stack.back().span;
    }

    bool isLooseList(const Open &list) const
    {
        return !list.span && (list.type == MD_BLOCK_OL || list.type == MD_BLOCK_UL) &&
               (m_events[size_t(list.enter)].small & 0xFF) == 0;
    }

    // Where the item that begins with event `enter` begins: the line of its marker.
    qsizetype openerOf(int enter) const
    {
        if (m_events[size_t(enter)].has(Event::Resumed))
            return m_resumedOpener;
        return blockStart(enter);
    }

    // A cut at a soft line break inside a paragraph: parsing may start again on the next line
    // when the paragraph lies in quotes only (the line holds their marks) or in an item of a
    // loose top-level list, outside any span.
    void lineRestart(const State &state, Cut &cut) const
    {
        const std::vector<Open> &stack = state.stack;
        if (stack.empty() || stack.back().span || stack.back().type != MD_BLOCK_P)
            return;
        if (stack.size() == 1) {
            cut.restart = Restart::Paragraph;
            return;
        }
        if (state.others == 1) {
            cut.restart = Restart::QuoteParagraph;
        } else if (stack.size() == 3 && stack[1].type == MD_BLOCK_LI && isLooseList(stack[0])) {
            cut.restart = Restart::ItemParagraph;
            cut.opener = openerOf(stack[1].enter);
        }
    }

    void noteBlockCut(const State &state, int i)
    {
        const qsizetype begin = blockStart(i);
        if (begin < 0)
            return;
        const int rank = std::min(kMaxBlockRank, int(state.stack.size()) - 1);
        Cut cut{i, 0, std::max(begin, state.textEnd), false};
        // Where the stretch from the cut parses alone as the rest of the text, given what it
        // lies in: inside quotes (its line holds their marks), between the items of a list, or
        // between the blocks of an item of a loose list (an item opened anew before it).
        const std::vector<Open> &stack = state.stack;
        if (state.inQuotesOnly()) {
            cut.restart = Restart::Quote;
        } else if (stack.size() == 1 && (stack[0].type == MD_BLOCK_OL || stack[0].type == MD_BLOCK_UL)) {
            cut.restart = Restart::List;
        } else if (stack.size() == 2 && !stack[1].span && stack[1].type == MD_BLOCK_LI &&
                   isLooseList(stack[0])) {
            cut.restart = Restart::Item;
            cut.opener = openerOf(stack[1].enter);
        }
        note(rank, cut);
    }

    // Notes a place the part may end at, if the part up to it stays within the bound.
    void note(int rank, const Cut &cut)
    {
        const qsizetype cost = cut.pos - m_partStart + m_extra;
        if (cut.pos <= m_partStart || cut.pos >= m_blockEnd)
            return;
        if (cost > m_partMax) {
            // A part that ran past its bound (nothing before could end it) ends at the first
            // place it can.
            if (!m_late.valid()) {
                m_late = cut;
                m_late.cost = cost;
            }
            return;
        }
        m_best[size_t(rank)] = cut;
        m_best[size_t(rank)].cost = cost;
    }

    void clearCuts()
    {
        for (Cut &cut : m_best)
            cut.pos = -1;
        m_late.pos = -1;
    }

    // The place to end the part at: the best ranked of those in the second half of the
    // bound, else the last one.
    Cut chooseCut() const
    {
        for (const Cut &cut : m_best)
            if (cut.valid() && cut.cost >= m_partMax / 2)
                return cut;
        Cut last;
        last.pos = -1;
        for (const Cut &cut : m_best)
            if (cut.valid() && cut.pos > last.pos)
                last = cut;
        return last.valid() ? last : m_late;
    }

    // A cut inside the text of event i, which runs past the bound: before its last blank in
    // reach, else inside the word that runs on, far enough into it.
    Cut cutInsideText(const State &before, qsizetype wordStartBefore, int i, qsizetype split) const
    {
        Cut none;
        none.pos = -1;
        const Event &e = m_events[size_t(i)];
        if (e.kind() != Event::Text || e.has(Event::Literal) || !cuttableInside(before))
            return none;
        if (e.type == MD_TEXT_ENTITY)
            return split == 0 ? cutBeforeRun(i, wordStartBefore) : none;
        const qsizetype start = textStart(e) + split;
        const qsizetype end = textEnd(e);
        const qsizetype bound = std::clamp(m_partStart + m_partMax - m_extra, start, end);
        const qsizetype lowest = std::max(start + (split > 0 ? 1 : 0), m_partStart + 1);
        const Open *block = holder(before);
        for (qsizetype p = bound; p >= lowest && p > m_partStart + m_partMax / 4; --p) {
            if (p < end && isBlank(m_text[p])) {
                Cut cut{i, p - textStart(e), p, true};
                if (spanless(before) && block->type == MD_BLOCK_P)
                    cut.restart = Restart::Paragraph;
                return cut;
            }
        }
        // The word that runs on from wordStart (in this text, or from before it).
        qsizetype wordStart = wordStartBefore;
        for (qsizetype p = start; p < bound; ++p)
            if (isBlank(m_text[p]))
                wordStart = p + 1;
        // Inside the text, so that the character before the cut is drawn as the one after it;
        // or at its start when the text before it is drawn right up to it in the same look (a
        // word of many short runs: raw tags and the words between them).
        const bool joined = split == 0 && joinsTextBefore(i);
        qsizetype at = std::max({bound, wordStart + MarkdownBlocks::MinWordPrefix, lowest,
                                 joined ? start : start + 1});
        for (qsizetype tries = 0; at < end && tries < 256; ++at, ++tries)
            if (MarkdownBlocks::isWordCut(m_text, at))
                return Cut{i, at - textStart(e), at, true};
        return split == 0 ? cutBeforeRun(i, wordStart) : none;
    }

    // A word of runs of one character apart in the source (emphasis on every other letter,
    // escaped marks, entities): a cut before the run of event i, right after the last
    // character drawn, so that the part that goes on begins with the marks between them.
    Cut cutBeforeRun(int i, qsizetype wordStart) const
    {
        Cut none;
        none.pos = -1;
        const Event &e = m_events[size_t(i)];
        const int last = drawnRunBefore(i);
        if (last < 0 || joinsTextBefore(i))
            return none; // (one run goes on in the next: cut inside them)
        const qsizetype pos = textEnd(m_events[size_t(last)]);
        if (pos <= m_partStart || pos < wordStart + MarkdownBlocks::MinWordPrefix)
            return none;
        // What the run draws first: an entity's character is not its source.
        const QString entity =
            e.type == MD_TEXT_ENTITY
                ? MarkdownDocumentBuilder::decodeEntity(m_text.sliced(textStart(e), e.small).toString())
                : QString();
        if (e.type == MD_TEXT_ENTITY && entity.isEmpty())
            return none;
        const QChar pair[2] = {m_text[pos - 1], entity.isEmpty() ? m_text[textStart(e)] : entity[0]};
        if (!MarkdownBlocks::isWordCut(QStringView(pair, 2), 1))
            return none;
        return Cut{last + 1, 0, pos, true};
    }

    // The text of the source drawn right before the text of event i, with only spans (not
    // images) opened or closed between them: its event, or -1.
    int drawnRunBefore(int i) const
    {
        for (int j = i - 1; j > 0 && i - j <= 64; --j) {
            const Event &e = m_events[size_t(j)];
            if (e.kind() == Event::EnterSpan || e.kind() == Event::LeaveSpan) {
                if (e.type == MD_SPAN_IMG)
                    return -1;
                continue;
            }
            return isDrawnAsIs(e) ? j : -1;
        }
        return -1;
    }

    // Whether the text of event i goes on from a text of the source that ends where it begins,
    // with nothing between them (no span opened or closed): both draw as one run.
    bool joinsTextBefore(int i) const
    {
        if (i <= 0)
            return false;
        const Event &e = m_events[size_t(i)];
        const Event &before = m_events[size_t(i - 1)];
        return isDrawnAsIs(e) && isDrawnAsIs(before) && textEnd(before) == textStart(e);
    }

    // A text drawn as its source stands (not an entity, nor a character put for a NUL).
    static bool isDrawnAsIs(const Event &e)
    {
        return isSourceText(e) && e.small > 0 && e.type != MD_TEXT_ENTITY &&
               e.type != MD_TEXT_NULLCHAR;
    }

    // Cuts one top-level block longer than a part (events enter..leave, text start..end).
    void slice(int enter, int leave, qsizetype start, qsizetype end, std::vector<Piece> &pieces)
    {
        const Kind kind = kindOf(m_events[size_t(enter)].type);
        m_blockEnd = end;
        State state;
        state.textEnd = start;
        state.wordStart = start;
        State partState = state;
        Cut from{enter, 0, start, false};
        from.restart = Restart::Block;
        m_partStart = start;
        m_partMax = m_max;
        m_extra = 0;
        clearCuts();
        const size_t first = pieces.size();
        int i = enter;
        qsizetype split = 0;
        while (i <= leave) {
            // (A text leaves the blocks open as they are: only where its word began changes.)
            const qsizetype wordStart = state.wordStart;
            step(state, i, split, true);
            const Event &e = m_events[size_t(i)];
            const qsizetype reach = (e.kind() == Event::Text && !e.has(Event::Literal))
                                        ? textEnd(e)
                                        : state.textEnd;
            if (reach - m_partStart + m_extra > m_partMax && i < leave) {
                Cut cut = chooseCut();
                const bool early = !cut.valid() || cut.cost < m_partMax / 2;
                if ((early || cut.cost > m_partMax) && e.kind() == Event::Text) {
                    // A run of text that crosses the bound is cut inside, near it, rather
                    // than the part ending early, or far past the bound (at a blank after a
                    // word longer than a part).
                    const Cut inside = cutInsideText(state, wordStart, i, split);
                    if (inside.valid() &&
                        (!cut.valid() || (early ? inside.pos > cut.pos : inside.pos < cut.pos)))
                        cut = inside;
                }
                if (cut.valid() && cut.pos > m_partStart && cut.pos < end) {
                    // The state where the cut lies, walked to from the part's start.
                    State at = partState;
                    walk(at, from, cut);
                    addPart(pieces, kind, from, partState, cut, at);
                    from = cut;
                    state = at;
                    partState = std::move(at);
                    m_partStart = cut.pos;
                    m_partMax = partBound(partState.stack.size());
                    m_extra = 0;
                    clearCuts();
                    i = cut.event;
                    split = cut.split;
                    continue;
                }
            }
            ++i;
            split = 0;
        }
        Cut last{leave + 1, 0, end, false};
        addPart(pieces, kind, from, partState, last, State{});
        if (pieces.size() - first < 2) {
            // Nothing to cut at: the block stays one part.
            pieces.back().kind = Kind::Blocks;
            pieces.back().continues = pieces.back().continued = false;
        }
    }

    // The bound of a part that begins inside `levels` open blocks and spans. It opens them all
    // again (and closes what is open at its end), so deep inside, its bound grows with them:
    // parts are then fewer, and cutting a text nested thousands deep costs about as much as
    // its length, not its length times its depth.
    qsizetype partBound(size_t levels) const
    {
        return std::max(m_max, qsizetype(levels) * MarkdownBlocks::LevelCost);
    }

    // Brings the state from one cut to another, as the part between them is walked.
    void walk(State &state, const Cut &from, const Cut &to)
    {
        for (int i = from.event; i <= to.event && i < int(m_events.size()); ++i) {
            const qsizetype split = i == from.event ? from.split : 0;
            if (i == to.event) {
                if (to.split > 0 && m_events[size_t(i)].kind() == Event::Text) {
                    // The head of a split text: what it adds to the word that runs on.
                    const Event &e = m_events[size_t(i)];
                    const qsizetype startText = textStart(e) + split;
                    const qsizetype stop = textStart(e) + to.split;
                    for (qsizetype p = startText; p < stop; ++p)
                        if (isBlank(m_text[p]))
                            state.wordStart = p + 1;
                    state.textEnd = std::max(state.textEnd, stop);
                }
                break;
            }
            step(state, i, split, false);
        }
    }

    // The part from one cut to the next: the blocks it lies in first (resumed), its events,
    // and the blocks left open at its end (going on).
    void addPart(std::vector<Piece> &pieces, Kind kind, const Cut &from, const State &open,
              const Cut &to, const State &openAtEnd)
    {
        Piece piece;
        piece.kind = kind;
        piece.start = from.pos;
        piece.end = to.pos;
        piece.inLine = from.inLine;
        piece.restart = from.restart;
        piece.opener = from.opener;
        piece.continues = !open.stack.empty();
        piece.continued = !openAtEnd.stack.empty();
        auto recording = std::make_shared<MarkdownRecording>();
        recording->started = from.pos > 0;
        recording->afterFrame = !from.inLine && afterFrame(from.event);
        // (Deep in lists or quotes, every part opens and closes all of them.)
        recording->events.reserve(open.stack.size() + size_t(std::max(0, to.event - from.event + 2)) +
                                  openAtEnd.stack.size());
        int table = -1;      // the index in the recording of the table being sliced
        int tableEnter = -1; // its enter in the whole
        // The blocks it lies in, opened again as they stand where it begins.
        for (size_t d = 0; d < open.stack.size(); ++d) {
            const Open &o = open.stack[d];
            Event e = m_events[size_t(o.enter)];
            if (!o.span)
                e.op = quint8(e.op | Event::Resumed);
            if (e.kind() == Event::EnterBlock && e.type == MD_BLOCK_OL) {
                // Numbered on from the item it begins in, or the next one.
                const bool inItem = d + 1 < open.stack.size() && open.stack[d + 1].type == MD_BLOCK_LI &&
                                    !open.stack[d + 1].span;
                e.value = e.value + quint32(std::max(0, o.items - (inItem ? 1 : 0)));
            }
            if (e.kind() == Event::EnterSpan && (e.type == MD_SPAN_A || e.type == MD_SPAN_IMG)) {
                recording->attributes.append(e.value < quint32(m_rec.attributes.size())
                                                 ? m_rec.attributes.at(qsizetype(e.value))
                                                 : QString());
                e.value = quint32(recording->attributes.size() - 1);
            }
            if (!o.span && e.type == MD_BLOCK_TABLE) {
                table = int(recording->events.size());
                tableEnter = o.enter;
            }
            recording->events.push_back(e);
        }
        MarkdownRecording body;
        body.attributes = recording->attributes;
        copyInto(body, from.event, from.split, to.event, to.split, from.pos);
        const qsizetype context = qsizetype(recording->events.size());
        recording->attributes = std::move(body.attributes);
        recording->literals = std::move(body.literals);
        recording->events.insert(recording->events.end(), body.events.begin(), body.events.end());
        // What it leaves open goes on in the next part.
        for (auto it = openAtEnd.stack.rbegin(); it != openAtEnd.stack.rend(); ++it) {
            Event e;
            e.op = it->span ? quint8(Event::LeaveSpan) : quint8(Event::LeaveBlock | Event::GoesOn);
            e.type = it->type;
            recording->events.push_back(e);
        }
        // A table cut between rows: each slice counts its own rows, only the first shows the
        // header, and all take the widths of the whole table's columns.
        if (table < 0) {
            for (qsizetype k = context; k < qsizetype(recording->events.size()); ++k) {
                const Event &e = recording->events[size_t(k)];
                if (e.kind() != Event::EnterBlock || e.type != MD_BLOCK_TABLE)
                    continue;
                const int whole = from.event + int(k - context);
                if (whole < int(m_match.size()) && m_match[size_t(whole)] >= to.event) {
                    table = int(k);
                    tableEnter = whole;
                    break;
                }
            }
        }
        if (table >= 0) {
            int rows = 0;
            bool hasHead = false;
            bool inBody = false;
            int level = 0;
            for (size_t k = size_t(table) + 1; k < recording->events.size(); ++k) {
                const Event &e = recording->events[k];
                if (e.kind() == Event::EnterBlock) {
                    ++level;
                    if (e.type == MD_BLOCK_THEAD)
                        hasHead = true;
                    if (e.type == MD_BLOCK_TBODY)
                        inBody = true;
                    if (e.type == MD_BLOCK_TR && level == 2 && inBody)
                        ++rows;
                } else if (e.kind() == Event::LeaveBlock) {
                    if (e.type == MD_BLOCK_TBODY)
                        inBody = false;
                    if (--level < 0)
                        break;
                }
            }
            Event &e = recording->events[size_t(table)];
            const quint16 columns = e.small & 0xFF;
            const quint16 head = hasHead ? quint16(e.small >> 8) : 0;
            e.small = quint16(columns | (head << 8));
            e.value = quint32(rows);
            recording->columnWeights = columnWeights(tableEnter);
        }
        recording->pack();
        piece.recording = std::move(recording);
        pieces.push_back(std::move(piece));
    }

    // The widest cell of each column of a table, in characters.
    QList<int> columnWeights(int enter)
    {
        const auto known = m_weights.constFind(enter);
        if (known != m_weights.constEnd())
            return *known;
        QList<int> weights;
        int column = -1;
        qsizetype cell = 0;
        const int leave = m_match[size_t(enter)];
        for (int i = enter + 1; i < leave; ++i) {
            const Event &e = m_events[size_t(i)];
            if (e.kind() == Event::EnterBlock && e.type == MD_BLOCK_TR)
                column = -1;
            if (e.kind() == Event::EnterBlock && (e.type == MD_BLOCK_TD || e.type == MD_BLOCK_TH)) {
                ++column;
                cell = 0;
            }
            if (e.kind() == Event::Text)
                cell += e.small;
            if (e.kind() == Event::LeaveBlock && (e.type == MD_BLOCK_TD || e.type == MD_BLOCK_TH) &&
                column >= 0) {
                while (weights.size() <= column)
                    weights.append(1);
                weights[column] = std::max(weights[column], int(std::min<qsizetype>(cell, 1000)));
            }
        }
        const int columns = m_events[size_t(enter)].small & 0xFF;
        while (weights.size() < columns)
            weights.append(1);
        weights.resize(columns);
        m_weights.insert(enter, weights);
        return weights;
    }

    const MarkdownRecording &m_rec;
    const std::vector<Event> &m_events;
    QStringView m_text;
    qsizetype m_max;
    qsizetype m_frameCost;
    std::vector<int> m_match;
    std::vector<int> m_nextText;
    QHash<int, QList<int>> m_weights;
    // The text's item that began before it (a stretch parsed again from inside an item).
    qsizetype m_resumedOpener = -1;
    // The slice in progress.
    qsizetype m_partStart = 0;
    qsizetype m_partMax = 0; // its bound (see partBound)
    qsizetype m_blockEnd = 0;
    qsizetype m_extra = 0;
    int m_blankOf = -1;         // the text event whose last blank is m_lastBlank
    qsizetype m_lastBlank = -1; // (-1: none)
    std::array<Cut, kRanks> m_best{};
    Cut m_late{0, 0, -1, false}; // the first place past the bound
};

QList<MarkdownBlocks::Part> partsOf(std::vector<Piece> pieces, const QString &source,
                                    qsizetype base)
{
    QList<MarkdownBlocks::Part> parts;
    parts.reserve(qsizetype(pieces.size()));
    for (Piece &piece : pieces) {
        MarkdownBlocks::Part part;
        part.kind = piece.kind;
        part.start = base + piece.start;
        part.end = base + piece.end;
        part.continues = piece.continues;
        part.continued = piece.continued;
        part.inLine = piece.inLine;
        part.restart = piece.restart;
        if (piece.restart == Restart::Item || piece.restart == Restart::ItemParagraph)
            part.opener = base + piece.opener;
        part.source = source;
        part.recording = std::move(piece.recording);
        parts.append(std::move(part));
    }
    return parts;
}

} // namespace cutparts
} // namespace

bool MarkdownBlocks::Part::buildsAs(const Part &other) const
{
    if (kind != other.kind || continues != other.continues || continued != other.continued ||
        inLine != other.inLine || bool(recording) != bool(other.recording))
        return false;
    if (recording && other.recording && recording != other.recording &&
        !(*recording == *other.recording))
        return false;
    const QStringView a = markdown();
    const QStringView b = other.markdown();
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

bool MarkdownBlocks::isWordCut(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    const QChar a = text[at - 1];
    const QChar b = text[at];
    if (a.isHighSurrogate() || b.isLowSurrogate())
        return false;
    // Nothing that joins, combines or selects a form.
    const auto joins = [](QChar c) {
        const char16_t u = c.unicode();
        return c.isMark() || u == 0x200C || u == 0x200D || (u >= 0xFE00 && u <= 0xFE0F) ||
               c.isSurrogate() || c.category() == QChar::Other_Format;
    };
    if (joins(a) || joins(b))
        return false;
    // Scripts drawn letter by letter: Latin, Greek, Cyrillic and the CJK ones. Others shape
    // letters by their neighbours.
    const auto simple = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x0590 || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x2000 && u <= 0x2BFF) ||
               (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7AF) ||
               (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF);
    };
    if (!simple(a) || !simple(b))
        return false;
    // Latin ligatures begin with f.
    if (a == u'f' || a == u'F')
        return false;
    return true;
}

MarkdownBlocks::MarkdownBlocks(qsizetype maxLength, bool plain)
    : m_maxLength(std::max<qsizetype>(maxLength, 16)), m_plain(plain)
{
}

QList<MarkdownBlocks::Part> MarkdownBlocks::cut(const QString &text, qsizetype maxLength)
{
    maxLength = std::max<qsizetype>(maxLength, 16);
    const MarkdownRecording recording = MarkdownRecording::parse(QStringView(text));
    cutparts::Cutter cutter(recording, text, maxLength);
    return cutparts::partsOf(cutter.run(), text, 0);
}

QList<MarkdownBlocks::Part> MarkdownBlocks::cutPlain(const QString &text, qsizetype maxLength)
{
    maxLength = std::max<qsizetype>(maxLength, 16);
    QList<Part> parts;
    qsizetype start = 0;
    bool inLine = false;
    qsizetype wordStart = 0;
    while (true) {
        Part part;
        part.kind = Part::Kind::Words;
        part.start = start;
        part.source = text;
        part.continues = start > 0;
        part.inLine = inLine;
        part.restart = Part::Restart::Block;
        if (text.size() - start <= maxLength) {
            part.end = text.size();
            parts.append(std::move(part));
            break;
        }
        // After a line break, else before a blank, in the second half; else inside a word
        // long enough, where it draws as the whole word does.
        const QStringView window = QStringView(text).sliced(start, maxLength);
        qsizetype cut = window.lastIndexOf(u'\n');
        bool newline = cut >= maxLength / 2;
        if (newline) {
            ++cut;
        } else {
            cut = -1;
            for (qsizetype p = maxLength - 1; p >= maxLength / 2; --p) {
                if (cutparts::isBlank(window[p])) {
                    cut = p;
                    break;
                }
            }
            if (cut < 0) {
                for (qsizetype p = start; p < start + maxLength; ++p)
                    if (cutparts::isBlank(text[p]) || cutparts::isLineEnd(text[p]))
                        wordStart = p + 1;
                qsizetype at = std::max(start + maxLength, wordStart + MinWordPrefix);
                for (qsizetype tries = 0; at < text.size() && tries < 256; ++at, ++tries)
                    if (isWordCut(text, at))
                        break;
                if (at >= text.size()) {
                    part.end = text.size();
                    parts.append(std::move(part));
                    break;
                }
                cut = at - start;
            }
        }
        part.end = start + cut;
        part.continued = true;
        parts.append(std::move(part));
        start += cut;
        inLine = !newline;
        if (newline)
            wordStart = start;
    }
    return parts;
}

namespace {
namespace cutparts {

// The blocks a part lies in where it begins: the enters replayed ahead of its own events.
std::vector<Event> contextOf(const MarkdownRecording &recording)
{
    std::vector<Event> context;
    for (const Event &e : recording.unpacked()) {
        if (!e.has(Event::Resumed))
            break;
        context.push_back(e);
    }
    return context;
}

// A stretch of a text parsed again from a place inside it (see Part::Restart), its events
// made to go on with what stands before the place: the blocks it lies in flagged as begun
// before, a paragraph that goes on given back its blank. Positions count from `origin`.
// Empty when the stretch does not parse as the rest of the text does there.
MarkdownRecording reparse(const QString &text, const MarkdownBlocks::Part &base)
{
    using R = MarkdownBlocks::Part::Restart;
    const qsizetype origin = base.start;
    const std::vector<Event> context = base.recording ? contextOf(*base.recording) : std::vector<Event>{};
    const auto lineAfter = [&](qsizetype pos) { return lineAfterIn(text, pos); };
    qsizetype from = origin;
    QString prefix;
    const bool paragraph = base.restart == R::Paragraph || base.restart == R::QuoteParagraph ||
                           base.restart == R::ItemParagraph;
    switch (base.restart) {
    case R::Paragraph:
        while (from < text.size() && (isBlank(text[from]) || isLineEnd(text[from])))
            ++from;
        break;
    case R::QuoteParagraph:
    case R::ItemParagraph: from = lineAfter(origin); break;
    default: break;
    }
    if (base.restart == R::Item || base.restart == R::ItemParagraph) {
        // The item opened anew: the line of its marker, and a blank line after it.
        if (base.opener < 0 || base.opener >= origin)
            return {};
        prefix = text.sliced(base.opener, lineAfter(base.opener) - base.opener);
        if (!prefix.endsWith(u'\n'))
            prefix += u'\n';
        prefix += u'\n';
    }
    if (paragraph && from <= origin)
        return {};
    const QString parsed = prefix + QStringView(text).sliced(from);
    MarkdownRecording r = MarkdownRecording::parse(QStringView(parsed));
    if (r.events.size() < 2)
        return {};
    // Positions from the origin.
    const qint32 shift = qint32(from - origin - prefix.size());
    for (Event &e : r.events)
        if (isSourceText(e))
            e.value = quint32(qint32(e.value) + shift);
    std::vector<Event> &events = r.events;
    // events[0] is the document; what the stretch lies in follows.
    size_t at = 1;
    const auto enters = [&](size_t i, quint8 type) {
        return i < events.size() && events[i].kind() == Event::EnterBlock && events[i].type == type;
    };
    const auto resume = [&](size_t i) { events[i].op = quint8(events[i].op | Event::Resumed); };
    switch (base.restart) {
    case R::Block: break;
    case R::Paragraph:
        if (!enters(at, MD_BLOCK_P))
            return {};
        break;
    case R::Quote:
    case R::QuoteParagraph:
        for (const Event &e : context) {
            if (e.type != MD_BLOCK_QUOTE)
                break;
            if (!enters(at, MD_BLOCK_QUOTE))
                return {};
            resume(at++);
        }
        if (base.restart == R::QuoteParagraph && !enters(at, MD_BLOCK_P))
            return {};
        break;
    case R::List:
    case R::Item:
    case R::ItemParagraph: {
        if (context.empty() || (context[0].type != MD_BLOCK_OL && context[0].type != MD_BLOCK_UL) ||
            !enters(at, context[0].type))
            return {};
        // The list as the whole text has it: its kind, tightness and numbers.
        events[at] = context[0];
        ++at;
        if (base.restart == R::List)
            break;
        if (!enters(at, MD_BLOCK_LI))
            return {};
        resume(at++);
        // Its first block stands for the item's beginning, which the part before shows.
        if (at >= events.size() || events[at].kind() != Event::EnterBlock)
            return {};
        int depth = 0;
        size_t end = at;
        for (; end < events.size(); ++end) {
            if (events[end].kind() == Event::EnterBlock)
                ++depth;
            else if (events[end].kind() == Event::LeaveBlock && --depth == 0)
                break;
        }
        if (end >= events.size())
            return {};
        for (size_t i = at; i <= end; ++i)
            if (isSourceText(events[i]) && qint32(events[i].value) >= 0)
                return {}; // the item's own text, not the marker's line
        events.erase(events.begin() + qsizetype(at), events.begin() + qsizetype(end) + 1);
        if (base.restart == R::ItemParagraph && !enters(at, MD_BLOCK_P))
            return {};
        break;
    }
    case R::No: return {};
    }
    for (const Event &e : events)
        if (isSourceText(e) && qint32(e.value) < 0)
            return {};
    if (paragraph) {
        // The paragraph goes on: opened as begun before, its blank first (a line break is a
        // blank between the lines of a paragraph).
        resume(at);
        Event blank;
        if (text.sliced(origin, from - origin).contains(u'\n')) {
            blank.op = quint8(Event::Text | Event::Literal);
            blank.type = MD_TEXT_SOFTBR;
            qsizetype literal = r.literals.indexOf(u'\n');
            if (literal < 0) {
                literal = r.literals.size();
                r.literals += u'\n';
            }
            blank.value = quint32(literal);
            blank.small = 1;
        } else {
            blank.op = Event::Text;
            blank.type = MD_TEXT_NORMAL;
            blank.value = 0;
            blank.small = quint16(from - origin);
        }
        events.insert(events.begin() + qsizetype(at) + 1, blank);
    }
    return r;
}

} // namespace cutparts
} // namespace

bool MarkdownBlocks::update(const QString &text)
{
    using cutparts::Event;
    const bool continues = !m_text.isEmpty() && text.size() >= m_text.size() &&
                           QStringView(text).startsWith(QStringView(m_text));
    qsizetype keep = continues ? std::max<qsizetype>(0, m_parts.size() - 2) : 0;
    // Parsing starts again where a part may be parsed from (see Part::Restart): appended text
    // changes at most the last blocks, and a reply of one endless paragraph, quote or list
    // item costs a tick what its last stretches cost, not what all of it does (it is cut whole
    // again when it ends).
    while (keep > 0 && m_parts[keep].restart == Part::Restart::No)
        --keep;
    m_text = text;
    if (keep == 0) {
        m_parts = m_plain ? cutPlain(text, m_maxLength) : cut(text, m_maxLength);
        return continues;
    }
    Part base = m_parts[keep];
    if (m_plain) {
        m_parts.resize(keep);
        for (Part &part : m_parts)
            part.source = text;
        // A plain text is cut again from the part's start, its position kept.
        QList<Part> tail = cutPlain(text.sliced(base.start), m_maxLength);
        for (Part &part : tail) {
            part.start += base.start;
            part.end += base.start;
            part.source = text;
        }
        if (!tail.isEmpty()) {
            tail.first().inLine = base.inLine;
            tail.first().continues = base.continues;
        }
        m_parts += tail;
        return true;
    }
    // Back to an earlier place where the stretch does not parse as the rest of the text.
    // Each try parses all that follows its place: after a second one that fails, the text
    // is cut whole (once), so that a tick never costs many parses of a long text.
    MarkdownRecording recording;
    int tries = 0;
    while (keep > 0) {
        base = m_parts[keep];
        if (base.restart != Part::Restart::No) {
            recording = cutparts::reparse(text, base);
            if (!recording.events.empty())
                break;
            if (++tries == 2) {
                keep = 0;
                break;
            }
        }
        --keep;
    }
    if (keep == 0) {
        m_parts = cut(text, m_maxLength);
        return true;
    }
    m_parts.resize(keep);
    // The parts kept refer to the text as it is now (the old one is let go).
    for (Part &part : m_parts)
        part.source = text;
    const QStringView stretch = QStringView(text).sliced(base.start);
    const qsizetype opener = base.opener >= 0 ? base.opener - base.start : -1;
    std::vector<cutparts::Piece> pieces =
        cutparts::Cutter(recording, stretch, m_maxLength, opener).run();
    QList<Part> parts = cutparts::partsOf(std::move(pieces), text, base.start);
    if (parts.isEmpty()) {
        m_parts = cut(text, m_maxLength);
        return true;
    }
    // They go on from what stands before them.
    for (Part &part : parts) {
        auto own = std::make_shared<MarkdownRecording>(*part.recording);
        own->started = true;
        part.recording = std::move(own);
        if (part.restart == Part::Restart::Item || part.restart == Part::Restart::ItemParagraph)
            if (part.opener < base.start)
                part.opener = base.opener;
    }
    Part &first = parts.first();
    {
        auto own = std::make_shared<MarkdownRecording>(*first.recording);
        own->afterFrame = base.recording && base.recording->afterFrame;
        first.recording = std::move(own);
    }
    first.restart = base.restart;
    first.opener = base.opener;
    first.inLine = base.inLine;
    first.continues = base.continues;
    first.kind = base.kind;
    m_parts += parts;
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
    if (!part.recording)
        return MarkdownDocumentBuilder::build(document, part.markdown().toString(), style);
    return MarkdownDocumentBuilder::replay(document, *part.recording,
                                           QStringView(part.source).sliced(part.start), style);
}

} // namespace vanti
