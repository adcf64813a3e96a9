#include "core/chat/MarkdownChunker.h"

#include <algorithm>

namespace vanti {

namespace {

constexpr qsizetype kMaxOpening = 1000;

bool isFenceChar(QChar c)
{
    return c == QLatin1Char('`') || c == QLatin1Char('~');
}

bool isDelimiterChar(QChar c)
{
    return c == QLatin1Char('-') || c == QLatin1Char('|') || c == QLatin1Char(':') ||
           c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

MarkdownChunker::MarkdownChunker(qsizetype maxLength, qsizetype minLength)
    : m_maxLength(maxLength <= Unbounded ? Unbounded : std::max<qsizetype>(maxLength, 2)),
      m_minLength(minLength)
{
    reset();
}

QList<MarkdownChunker::Part> MarkdownChunker::cut(const QString &text, qsizetype minLength,
                                                  qsizetype maxLength)
{
    MarkdownChunker chunker(maxLength, minLength);
    chunker.update(text);
    return chunker.parts();
}

bool MarkdownChunker::hasLinkDefinitions(QStringView text)
{
    // Every definition holds "]:"; a text that holds it elsewhere only loses its cuts.
    return text.contains(u"]:");
}

void MarkdownChunker::reset()
{
    m_text.clear();
    m_parts.clear();
    m_regionStarts = {0};
    m_at = LineStart();
    m_line = LineFacts();
    m_cuts = LineCuts();
    m_chunk = Chunk();
    m_openPart = false;
}

bool MarkdownChunker::update(const QString &text)
{
    const bool continues =
        text.size() >= m_text.size() && QStringView(text).startsWith(QStringView(m_text));
    if (!continues)
        reset();
    else if (m_openPart)
        m_parts.removeLast();
    m_openPart = false;
    m_text = text;
    const QStringView view(m_text);
    while (m_line.start < view.size()) {
        readLine(view);
        const bool complete = m_line.complete;
        cutLine(view);
        if (!complete)
            break;
    }
    if (m_line.start >= view.size() && !m_line.complete) {
        // The text ends with a line feed (or is empty): the line after it has no character
        // yet, and the scan stands before it.
        m_chunk = Chunk{m_at.chunkStart, m_at.chunkOpening,    m_at.chunkRegion,
                        m_at.chunkFresh, m_at.chunkInsideLine, m_at.regionStart,
                        m_at.chunkBlocks, m_at.chunkBlockCut};
        m_parts.resize(m_at.committed);
        m_regionStarts.resize(m_at.regions);
        m_cuts.valid = false;
    }
    if (m_chunk.start < view.size() || m_parts.isEmpty()) {
        m_parts.append(Part{m_text.mid(m_chunk.start), m_chunk.opening, m_chunk.region,
                            m_chunk.fresh, m_chunk.insideLine, m_chunk.blockCut});
        m_openPart = true;
    }
    return continues;
}

void MarkdownChunker::readLine(QStringView text)
{
    LineFacts &line = m_line;
    qsizetype end = text.indexOf(QLatin1Char('\n'), line.read);
    line.complete = end >= 0;
    if (end < 0)
        end = text.size();
    for (qsizetype k = line.read; k < end; ++k) {
        const QChar c = text[k];
        // The opening of a fence: up to three spaces, then a run of backticks or tildes.
        switch (line.phase) {
        case LineFacts::Indent:
            if (c == QLatin1Char(' ') && line.spaces < 3) {
                ++line.spaces;
            } else if (isFenceChar(c)) {
                line.mark = c;
                line.run = 1;
                line.phase = LineFacts::Run;
            } else {
                line.phase = LineFacts::Rest;
                line.mark = QChar();
            }
            break;
        case LineFacts::Run:
            if (c == line.mark) {
                ++line.run;
            } else {
                line.phase = LineFacts::Rest;
                if (!c.isSpace())
                    line.blankAfterRun = false;
            }
            break;
        case LineFacts::Rest:
            if (line.blankAfterRun && !c.isSpace())
                line.blankAfterRun = false;
            break;
        }
        if (line.firstSolid < 0 && !c.isSpace())
            line.firstSolid = k;
        if (line.delimiterChars) {
            if (!isDelimiterChar(c))
                line.delimiterChars = false;
            else if (c == QLatin1Char('-'))
                line.dash = true;
        }
        if (c == QLatin1Char('|'))
            line.pipe = true;
        // Past what the facts still need, the rest of the line is only looked for a pipe.
        if (line.phase == LineFacts::Rest && !line.blankAfterRun && !line.delimiterChars &&
            line.firstSolid >= 0) {
            if (!line.pipe) {
                const qsizetype pipe = text.sliced(k + 1, end - k - 1).indexOf(QLatin1Char('|'));
                line.pipe = pipe >= 0;
            }
            break;
        }
    }
    line.read = end;
}

QChar MarkdownChunker::fenceMark() const
{
    return m_line.run >= 3 ? m_line.mark : QChar();
}

bool MarkdownChunker::opensBlock(QStringView text) const
{
    // A fence outside a code block, or a quote marker after a blank line (quote lines that
    // follow each other are one quote).
    if (!m_at.fence.isNull())
        return false;
    if (!fenceMark().isNull())
        return true;
    const qsizetype solid = m_line.firstSolid;
    return (m_at.previousBlank || m_line.start == 0) && solid >= 0 && solid - m_line.start <= 3 &&
           text[solid] == QLatin1Char('>');
}

bool MarkdownChunker::isListItem(QStringView line) const
{
    if (line.size() >= 2 &&
        (line[0] == QLatin1Char('-') || line[0] == QLatin1Char('*') || line[0] == QLatin1Char('+')))
        return line[1] == QLatin1Char(' ') || line[1] == QLatin1Char('\t');
    qsizetype i = 0;
    while (i < line.size() && i < 9 && line[i].isDigit())
        ++i;
    return i > 0 && i + 1 < line.size() &&
           (line[i] == QLatin1Char('.') || line[i] == QLatin1Char(')')) &&
           (line[i + 1] == QLatin1Char(' ') || line[i + 1] == QLatin1Char('\t'));
}

void MarkdownChunker::cutAt(qsizetype at, QString nextOpening, bool fresh, bool insideLine,
                            bool blockCut)
{
    m_parts.append(Part{m_text.mid(m_chunk.start, at - m_chunk.start), std::move(m_chunk.opening),
                        m_chunk.region, m_chunk.fresh, m_chunk.insideLine, m_chunk.blockCut});
    m_chunk.start = at;
    m_chunk.opening = std::move(nextOpening);
    m_chunk.fresh = fresh;
    m_chunk.insideLine = insideLine;
    m_chunk.blocks = 0;
    m_chunk.blockCut = blockCut;
    if (fresh) {
        m_chunk.region = int(m_regionStarts.size());
        m_chunk.regionStart = at;
        m_regionStarts.append(at);
    }
}

void MarkdownChunker::cutLine(QStringView text)
{
    const LineStart &at = m_at;
    const qsizetype pos = m_line.start;
    const qsizetype end = m_line.read;
    const qsizetype lineEnd = m_line.complete ? end + 1 : text.size();
    const bool bounded = m_maxLength > Unbounded;
    const bool inFence = !at.fence.isNull();
    const QChar mark = fenceMark();
    const bool blank = isBlank();
    const bool quiet = !inFence && at.previousBlank && pos - at.regionStart >= m_minLength &&
                       end > pos && !text[pos].isSpace() && mark.isNull() &&
                       !isListItem(text.sliced(pos, std::min<qsizetype>(end - pos, 12)));
    // The line would take the part past its bound: it starts the next one.
    const bool full = bounded && pos > at.chunkStart && lineEnd - at.chunkStart > m_maxLength;
    // The line begins a code block or a quote the part has no room for.
    const bool startsBlock = opensBlock(text);
    const bool crowded = bounded && !quiet && !full && pos > at.chunkStart && startsBlock &&
                         at.chunkBlocks >= MaxBlocksPerPart;
    const bool cutAtStart = quiet || full || crowded;

    // The cuts made in this line so far stay as long as what decided them stays: then only the
    // new part of the line is cut.
    if (!m_cuts.valid || m_cuts.cutAtStart != cutAtStart || m_cuts.quiet != quiet ||
        m_cuts.blank != blank || m_cuts.crowded != crowded) {
        m_parts.resize(at.committed);
        m_regionStarts.resize(at.regions);
        m_chunk = Chunk{at.chunkStart, at.chunkOpening,    at.chunkRegion,
                        at.chunkFresh, at.chunkInsideLine, at.regionStart,
                        at.chunkBlocks, at.chunkBlockCut};
        if (cutAtStart) {
            QString opening;
            if (inFence)
                opening = at.fenceOpening;
            else if (!quiet && !blank && !crowded)
                opening = at.tableOpening;
            cutAt(pos, std::move(opening), quiet, false, crowded);
        }
        m_cuts = LineCuts{true, cutAtStart, quiet, blank, crowded};
    }
    if (bounded) {
        // A line longer than the bound is cut inside it, never between the halves of a
        // character.
        const QString &inside = inFence ? at.fenceOpening : at.tableOpening;
        while (lineEnd - m_chunk.start > m_maxLength) {
            qsizetype cut = m_chunk.start + m_maxLength;
            if (cut < text.size() && text[cut - 1].isHighSurrogate() && text[cut].isLowSurrogate())
                --cut;
            cutAt(cut, inside, false, true);
        }
    }
    if (!m_line.complete)
        return;

    // The line is whole: what it opens or closes decides how the lines after it are cut.
    LineStart next;
    next.pos = end + 1;
    next.chunkStart = m_chunk.start;
    next.chunkOpening = m_chunk.opening;
    next.chunkRegion = m_chunk.region;
    next.chunkFresh = m_chunk.fresh;
    next.chunkInsideLine = m_chunk.insideLine;
    next.regionStart = m_chunk.regionStart;
    next.chunkBlocks = m_chunk.blocks + (startsBlock ? 1 : 0);
    next.chunkBlockCut = m_chunk.blockCut;
    next.fence = at.fence;
    next.fenceLength = at.fenceLength;
    next.fenceOpening = at.fenceOpening;
    if (!inFence) {
        next.tableOpening = blank ? QString() : at.tableOpening;
        // An opening is drawn again before every part cut after it: a long one is left out
        // (a table's) or shortened to its fence (a code block's).
        if (next.tableOpening.isEmpty() && m_line.delimiterChars && m_line.dash && m_line.pipe &&
            at.previousLinePipe && end - at.previousLineStart < kMaxOpening) {
            next.tableOpening =
                text.sliced(at.previousLineStart, at.previousLineEnd - at.previousLineStart)
                    .toString() +
                u'\n' + text.sliced(pos, end - pos).toString() + u'\n';
        }
        if (!mark.isNull()) {
            next.fence = mark;
            next.fenceLength = m_line.run;
            next.fenceOpening = end - pos < kMaxOpening
                                    ? text.sliced(pos, end - pos).toString() + u'\n'
                                    : QString(std::min(m_line.run, kMaxOpening), mark) + u'\n';
            next.tableOpening.clear();
        }
    } else if (mark == at.fence && m_line.run >= at.fenceLength && m_line.blankAfterRun) {
        next.fence = QChar();
        next.fenceOpening.clear();
    }
    next.previousBlank = next.fence.isNull() && blank;
    next.previousLineStart = pos;
    next.previousLineEnd = end;
    next.previousLinePipe = m_line.pipe;
    next.committed = m_parts.size();
    next.regions = m_regionStarts.size();
    m_at = std::move(next);
    m_line = LineFacts();
    m_line.start = m_line.read = m_at.pos;
    m_cuts.valid = false;
}

} // namespace vanti
