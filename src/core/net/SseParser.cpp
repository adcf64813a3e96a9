#include "core/net/SseParser.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vanti {

namespace {

// Past this much room a buffer is let go once its line or event is done, so that one large
// event does not stay held for the rest of the stream.
constexpr qsizetype kKeptRoom = 1024 * 1024;

// The first LF or CR in [p, end), or end; `begin` <= p is where the readable bytes start.
// Inline and 16 bytes a step: the lines of a stream are short, and a call per line costs more
// than the scan.
inline const char *findLineEnd(const char *begin, const char *p, const char *end)
{
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const auto mask = [&](const char *at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    };
    for (; end - p >= 16; p += 16) {
        if (const unsigned m = mask(p))
            return p + __builtin_ctz(m);
    }
    if (p == end)
        return end;
    if (end - begin >= 16) {
        // The last bytes: the 16 that end the buffer, without those before p.
        const unsigned m = mask(end - 16) >> (16 - (end - p));
        return m ? p + __builtin_ctz(m) : end;
    }
#else
    (void)begin;
#endif
    while (p < end && *p != '\n' && *p != '\r')
        ++p;
    return p;
}

// `to` holds exactly the n bytes at `from`, in the room it has.
inline void assign(QByteArray &to, const char *from, qsizetype n)
{
    to.resize(n);
    if (n > 0)
        std::memcpy(to.data(), from, size_t(n));
}

} // namespace

bool SseParser::feed(QByteArrayView bytes)
{
    if (m_stopped)
        return false;
    const char *const begin = bytes.data();
    const char *p = begin;
    const char *const end = p + bytes.size();

    if (m_atStart && p < end) {
        // Strip a byte order mark, possibly split across feeds.
        static const char bom[] = "\xEF\xBB\xBF";
        const qsizetype have = m_partialLine.size();
        qsizetype i = 0;
        while (have + i < 3 && p + i < end && p[i] == bom[have + i])
            ++i;
        if (have + i == 3) {
            m_partialLine.clear();
            p += i;
            m_atStart = false;
        } else if (p + i == end) {
            m_partialLine.append(p, i); // still could be a BOM
            return true;
        } else {
            m_atStart = false; // not a BOM: the bytes held back are ordinary text
        }
    }

    if (m_skipLf && p < end) {
        if (*p == '\n')
            ++p;
        m_skipLf = false;
    }

    while (p < end) {
        const char *const lineEnd = findLineEnd(begin, p, end);
        const qsizetype length = lineEnd - p;
        if (lineEnd == end) {
            if (m_partialLine.size() + length > m_maxEventBytes) {
                refuseTooLong();
                return false;
            }
            m_partialLine.append(p, length);
            break;
        }
        if (m_partialLine.isEmpty()) {
            // The shape nearly every event of a provider has: one "data:" line ending in LF,
            // then the blank line, both whole in this piece. Taken in one step; anything else
            // (a cut line, CR line ends, other fields, several data lines) goes the general
            // way below, which gives the same event.
            if (!m_hasData && length >= 5 && *lineEnd == '\n' && end - lineEnd > 1 &&
                lineEnd[1] == '\n' && std::memcmp(p, "data:", 5) == 0 &&
                length <= m_maxEventBytes) {
                const char *value = p + 5;
                if (value < lineEnd && *value == ' ')
                    ++value;
                assign(m_pending.data, value, lineEnd - value);
                dispatch();
                if (m_stopped)
                    break;
                p = lineEnd + 2;
                continue;
            }
            if (length > m_maxEventBytes) {
                refuseTooLong();
                return false;
            }
            processLine(QByteArrayView(p, length));
        } else {
            if (m_partialLine.size() + length > m_maxEventBytes) {
                refuseTooLong();
                return false;
            }
            m_partialLine.append(p, length);
            processLine(m_partialLine);
            if (m_partialLine.capacity() > kKeptRoom)
                m_partialLine = QByteArray();
            else
                m_partialLine.resize(0); // its room is kept for the next cut line
        }
        if (m_stopped)
            break;
        p = lineEnd + 1;
        if (*lineEnd == '\r') {
            if (p < end) {
                if (*p == '\n')
                    ++p;
            } else {
                m_skipLf = true;
            }
        }
    }
    return !m_stopped;
}

bool SseParser::finish()
{
    if (m_stopped)
        return false;
    if (!m_partialLine.isEmpty()) {
        const QByteArray line = std::exchange(m_partialLine, QByteArray());
        processLine(line);
    }
    if (!m_stopped && m_hasData)
        dispatch();
    return !m_stopped;
}

void SseParser::reset()
{
    m_partialLine.clear();
    m_pending = SseEvent();
    m_hasData = false;
    m_skipLf = false;
    m_atStart = true;
    m_stopped = false;
    m_tooLong = false;
}

void SseParser::refuseTooLong()
{
    m_stopped = true;
    m_tooLong = true;
    // What was held goes at once: the stream is over.
    m_partialLine = QByteArray();
    m_pending.data = QByteArray();
    m_hasData = false;
}

void SseParser::processLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        if (m_hasData)
            dispatch();
        else if (!m_pending.event.isEmpty())
            m_pending.event.resize(0);
        return;
    }
    if (line.front() == ':')
        return; // comment or keep-alive

    const qsizetype colon = line.indexOf(':');
    QByteArrayView field = colon < 0 ? line : line.first(colon);
    QByteArrayView value;
    if (colon >= 0) {
        value = line.sliced(colon + 1);
        if (!value.isEmpty() && value.front() == ' ')
            value = value.sliced(1);
    }

    if (field == "data") {
        if (!m_hasData) {
            assign(m_pending.data, value.data(), value.size());
            m_hasData = true;
        } else if (m_pending.data.size() + 1 + value.size() > m_maxEventBytes) {
            refuseTooLong();
        } else {
            m_pending.data.append('\n');
            m_pending.data.append(value.data(), value.size());
        }
    } else if (field == "event") {
        m_pending.event.resize(0);
        m_pending.event.append(value.data(), value.size());
    } else if (field == "id") {
        if (!value.contains('\0')) {
            m_pending.id.resize(0);
            m_pending.id.append(value.data(), value.size());
        }
    }
    // "retry" and unknown fields are ignored.
}

void SseParser::dispatch()
{
    m_hasData = false;
    const bool goOn = !m_handler || m_handler(m_pending);
    // The buffers keep their room: the next event is read into the same ones, so a long stream
    // costs no allocation per event (the next event's first data line replaces the data). The
    // last event id carries over; the event name does not.
    if (!m_pending.event.isEmpty())
        m_pending.event.resize(0);
    if (m_pending.data.capacity() > kKeptRoom)
        m_pending.data = QByteArray();
    if (!goOn)
        m_stopped = true;
}

} // namespace vanti
