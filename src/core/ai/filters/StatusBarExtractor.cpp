#include "core/ai/filters/StatusBarExtractor.h"

#include "core/ai/filters/MarkdownUtils.h"
#include "core/platform/MarkupScan.h"
#include "core/platform/Text.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace vanti {

namespace {

// A block is <statusBar>[\s\S]*?</statusBar>, a field <([^>]+)>([\s\S]*?)</\1>: both read by
// scans linear in the text, since the reply streams in and is read again at every stored write.
const MarkupScan::Tags kBlock{u"<statusBar>", u"</statusBar>"};

} // namespace

QString StatusBarExtractor::removeStatusBarTags(const QString &text)
{
    if (text.isEmpty())
        return text;
    return MarkupScan::removeBlocks(text, kBlock).trimmed();
}

Record StatusBarExtractor::extractFromMessages(const QList<Record> &messages)
{
    if (messages.isEmpty())
        return Record::object();
    const Record &last = messages.constLast();
    QString content;
    if (last.is_object()) {
        const auto it = last.find("content");
        if (it != last.end())
            content = json::toText(*it);
    }
    return extractFromText(content);
}

namespace {

Record fieldsOf(QStringView inner)
{
    Record fields = Record::object();
    inner = inner.trimmed();
    MarkupScan::forEachElement(
        inner, MarkupScan::Names::anyText(), [&](const MarkupScan::Element &field) {
            const QString name =
                inner.sliced(field.nameStart, field.nameEnd - field.nameStart).trimmed().toString();
            const QString value =
                inner.sliced(field.bodyStart, field.bodyEnd - field.bodyStart).trimmed().toString();
            if (!name.isEmpty() && !value.isEmpty())
                fields[toStd(name)] = toStd(value); // a repeated name keeps its first position
            return true;
        });
    return fields;
}

} // namespace

Record StatusBarExtractor::extractFromText(const QString &content)
{
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(content);
    const std::optional<MarkupScan::Block> block = MarkupScan::firstBlock(cleaned, kBlock);
    if (!block)
        return Record::object();
    return fieldsOf(
        QStringView(cleaned).sliced(block->bodyStart, block->bodyEnd - block->bodyStart));
}

void StatusBarExtractor::Reader::restart()
{
    m_fields = Record::object();
    m_final = false;
    m_ticks.clear();
    m_ticksRead = 0;
    m_next = 0;
    m_blanksRead = -1;
    m_lastLineFeed = -1;
    m_pieces.clear();
    m_cleanedSize = 0;
    m_copied = 0;
    m_open = -1;
    m_cleanedRead = 0;
    m_restFor = -1;
}

void StatusBarExtractor::Reader::keep(qsizetype from, qsizetype to)
{
    if (to <= from)
        return;
    m_pieces.push_back({from, to, m_cleanedSize});
    m_cleanedSize += to - from;
}

namespace {

// The tags and the fence as stored: ASCII, so their bytes are their characters.
constexpr std::string_view kOpenTag = "<statusBar>";
constexpr std::string_view kCloseTag = "</statusBar>";
constexpr std::string_view kFenceTicks = "```";

qsizetype indexIn(std::string_view text, std::string_view needle, qsizetype from)
{
    const size_t at = text.find(needle, size_t(from));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}

size_t fingerprintOf(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

} // namespace

bool StatusBarExtractor::Reader::takeOutFences(std::string_view text)
{
    const qsizetype size = qsizetype(text.size());
    // The places of "```" (they may overlap) added since the last read.
    for (qsizetype at = indexIn(text, kFenceTicks, std::max<qsizetype>(0, m_ticksRead - 2)); at >= 0;
         at = indexIn(text, kFenceTicks, at + 1)) {
        if (m_ticks.empty() || at > m_ticks.back())
            m_ticks.push_back(at);
    }
    m_ticksRead = size;
    // A fence is taken out, as cleanCodeBlocks does, once its body start is settled and its
    // closing fence has come: then nothing after it changes what it gave.
    bool moved = false;
    while (m_next < m_ticks.size()) {
        const qsizetype start = m_ticks[m_next];
        if (start < m_copied) {
            ++m_next;
            m_blanksRead = -1;
            continue;
        }
        bool settled = false;
        qsizetype body = MarkdownUtils::fenceLanguageEnd(text, start + 3, &settled);
        if (!settled)
            break;
        if (m_blanksRead < body) {
            m_blanksRead = body;
            m_lastLineFeed = -1;
        }
        while (m_blanksRead < size && MarkdownUtils::isFenceBlank(text[size_t(m_blanksRead)])) {
            if (text[size_t(m_blanksRead)] == '\n')
                m_lastLineFeed = m_blanksRead;
            ++m_blanksRead;
        }
        if (m_blanksRead == size)
            break; // the blanks may go on to another line feed
        if (m_lastLineFeed >= 0)
            body = m_lastLineFeed + 1;
        const auto close =
            std::lower_bound(m_ticks.begin() + qsizetype(m_next) + 1, m_ticks.end(), body);
        if (close == m_ticks.end())
            break; // no closing fence yet: until one comes the text stays as it is
        keep(m_copied, start);
        keep(body, *close);
        m_copied = *close + 3;
        m_next = size_t(std::lower_bound(close, m_ticks.end(), m_copied) - m_ticks.begin());
        m_blanksRead = -1;
        moved = true;
    }
    return moved;
}

namespace {

// The cleaned text as the reader holds it: the pieces cleaned for good, then the text after
// them as it stands. Every position the reader keeps is a position in this joined text, and
// every search and every slice of it goes through here, so that a tag or a body that spans a
// seam (a tag whose middle was a fence taken out) is read as one. Seams fall next to fences,
// which are ASCII, so a piece never splits a character.
class CleanedText
{
public:
    using Piece = StatusBarExtractor::Reader::Piece;

    CleanedText(const std::vector<Piece> &pieces, qsizetype headSize, std::string_view text,
                qsizetype copied)
        : m_pieces(pieces), m_headSize(headSize), m_text(text),
          m_tail{copied, qsizetype(text.size()), headSize}
    {
    }

    qsizetype size() const { return m_headSize + m_tail.to - m_tail.from; }
    qsizetype headSize() const { return m_headSize; }

    // The first `needle` that starts at or after `from` and ends by `end`, -1 when there is
    // none. The needle is a tag, a few characters long.
    qsizetype indexOf(std::string_view needle, qsizetype from, qsizetype end) const
    {
        const qsizetype n = qsizetype(needle.size());
        Q_ASSERT(n > 0 && n <= kLongestNeedle);
        from = std::max<qsizetype>(from, 0);
        end = std::min(end, size());
        for (size_t k = segmentAt(from); k <= m_pieces.size(); ++k) {
            const Piece &s = segment(k);
            const qsizetype segmentEnd = s.at + (s.to - s.from);
            if (s.at > end - n)
                break;
            // Inside the segment: every such match starts before one across its end.
            const qsizetype low = std::max(from, s.at);
            const qsizetype high = std::min(end, segmentEnd);
            if (high - low >= n) {
                const qsizetype at = indexIn(m_text.substr(size_t(s.from + low - s.at),
                                                        size_t(high - low)),
                                          needle, 0);
                if (at >= 0)
                    return low + at;
            }
            // Across its end: a start in its last n - 1 characters.
            if (segmentEnd < end) {
                const qsizetype windowFrom = std::max(low, segmentEnd - n + 1);
                const qsizetype windowTo = std::min(end, segmentEnd + n - 1);
                if (windowTo - windowFrom >= n) {
                    char window[2 * kLongestNeedle];
                    copy(window, windowFrom, windowTo);
                    const qsizetype at =
                        indexIn(std::string_view(window, size_t(windowTo - windowFrom)), needle, 0);
                    if (at >= 0 && windowFrom + at < segmentEnd)
                        return windowFrom + at;
                }
            }
        }
        return -1;
    }

    // The characters [from, to), as stored.
    QString slice(qsizetype from, qsizetype to) const
    {
        Q_ASSERT(0 <= from && from <= to && to <= size());
        std::string out(size_t(to - from), '\0');
        copy(out.data(), from, to);
        return QString::fromUtf8(out);
    }

private:
    static constexpr qsizetype kLongestNeedle = 32;

    // The pieces, then the tail as the last segment.
    const Piece &segment(size_t k) const { return k < m_pieces.size() ? m_pieces[k] : m_tail; }

    // The segment that holds `at` (the tail from the head's end on).
    size_t segmentAt(qsizetype at) const
    {
        if (at >= m_headSize)
            return m_pieces.size();
        const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
                                            [](qsizetype a, const Piece &p) { return a < p.at; });
        return size_t(after - m_pieces.begin()) - 1;
    }

    void copy(char *out, qsizetype from, qsizetype to) const
    {
        for (size_t k = segmentAt(from); from < to; ++k) {
            const Piece &s = segment(k);
            const qsizetype segmentEnd = s.at + (s.to - s.from);
            const qsizetype upTo = std::min(to, segmentEnd);
            if (upTo > from) {
                std::memcpy(out, m_text.data() + (s.from + from - s.at), size_t(upTo - from));
                out += upTo - from;
                from = upTo;
            }
        }
    }

    const std::vector<Piece> &m_pieces;
    qsizetype m_headSize;
    std::string_view m_text;
    Piece m_tail;
};

} // namespace

Record StatusBarExtractor::Reader::read(std::string_view text)
{
    const bool continues = m_valid && text.size() >= m_size &&
                           fingerprintOf(text.substr(0, m_size)) == m_fingerprint;
    if (!continues)
        restart();
    if (!continues || text.size() != m_size) {
        m_size = text.size();
        m_fingerprint = fingerprintOf(text);
    }
    m_valid = true;
    if (m_final)
        return m_fields;
    takeOutFences(text);
    const CleanedText cleaned(m_pieces, m_cleanedSize, text, m_copied);
    const qsizetype cleanedSize = cleaned.headSize();
    const qsizetype openSize = qsizetype(kOpenTag.size());
    const qsizetype closeSize = qsizetype(kCloseTag.size());

    // What lies in the pieces is found for good.
    if (m_open < 0) {
        const qsizetype at = cleaned.indexOf(
            kOpenTag, std::max<qsizetype>(0, m_cleanedRead - openSize + 1), cleanedSize);
        m_open = at;
        m_cleanedRead = at >= 0 ? at + openSize : cleanedSize;
    }
    if (m_open >= 0) {
        const qsizetype close = cleaned.indexOf(
            kCloseTag, std::max(m_open + openSize, m_cleanedRead - closeSize + 1), cleanedSize);
        if (close >= 0) {
            m_fields = fieldsOf(cleaned.slice(m_open + openSize, close));
            m_final = true;
            return m_fields;
        }
        m_cleanedRead = cleanedSize;
    }

    // Past the pieces the text may still change where a fence is left open; what was found
    // there holds as long as m_copied stays.
    if (m_restFor != m_copied) {
        m_restFor = m_copied;
        m_restOpen = m_restClose = -1;
        m_restRead = cleanedSize;
        m_fields = Record::object();
    }
    if (m_open < 0 && m_restOpen < 0) {
        m_restOpen = cleaned.indexOf(kOpenTag, m_restRead - openSize + 1, cleaned.size());
        if (m_restOpen < 0) {
            m_restRead = cleaned.size();
            return m_fields;
        }
        m_restRead = m_restOpen + openSize;
    }
    const qsizetype opened = m_open >= 0 ? m_open : m_restOpen;
    if (m_restClose < 0) {
        m_restClose = cleaned.indexOf(
            kCloseTag, std::max(opened + openSize, m_restRead - closeSize + 1), cleaned.size());
        if (m_restClose < 0) {
            m_restRead = cleaned.size();
            return m_fields;
        }
        // The block as the cleaned text holds it now.
        m_fields = fieldsOf(cleaned.slice(opened + openSize, m_restClose));
        // Before the next fence nothing can change it.
        const qsizetype end = m_copied + (m_restClose + closeSize - cleanedSize);
        m_final = m_next >= m_ticks.size() || m_ticks[m_next] >= end;
    }
    return m_fields;
}

} // namespace vanti
