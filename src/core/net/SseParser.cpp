#include "core/net/SseParser.h"

#include <algorithm>
#include <cstring>

namespace vanti {

namespace {

// The first `c` in [p, end), or end.
const char *findByte(const char *p, const char *end, char c)
{
    if (p >= end)
        return end;
    const void *hit = std::memchr(p, c, size_t(end - p));
    return hit ? static_cast<const char *>(hit) : end;
}

} // namespace

bool SseParser::feed(QByteArrayView bytes)
{
    if (m_stopped)
        return false;
    const char *p = bytes.data();
    const char *end = p + bytes.size();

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

    // The next LF and the next CR, each found by memchr and kept until the scan passes it: a
    // stream with either kind of line end is read once.
    const char *nextLf = findByte(p, end, '\n');
    const char *nextCr = findByte(p, end, '\r');
    while (p < end && !m_stopped) {
        if (nextLf < p)
            nextLf = findByte(p, end, '\n');
        if (nextCr < p)
            nextCr = findByte(p, end, '\r');
        const char *lineEnd = std::min(nextLf, nextCr);
        // The shape nearly every event of a provider has: one "data:" line ending in LF, then
        // the blank line, both whole in this piece. Taken in one step; anything else (a cut
        // line, CR line ends, other fields, several data lines) goes the general way below,
        // which gives the same event.
        if (m_partialLine.isEmpty() && !m_hasData && lineEnd != end && lineEnd == nextLf &&
            end - lineEnd > 1 && lineEnd[1] == '\n' && lineEnd - p >= 5 &&
            std::memcmp(p, "data:", 5) == 0) {
            const char *value = p + 5;
            if (value < lineEnd && *value == ' ')
                ++value;
            m_pending.data.append(value, lineEnd - value);
            dispatch();
            p = lineEnd + 2;
            continue;
        }
        if (lineEnd == end) {
            m_partialLine.append(p, end - p);
            break;
        }
        if (m_partialLine.isEmpty()) {
            processLine(QByteArrayView(p, lineEnd - p));
        } else {
            m_partialLine.append(p, lineEnd - p);
            processLine(m_partialLine);
            m_partialLine.resize(0); // its room is kept for the next cut line
        }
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
}

void SseParser::processLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        if (m_hasData)
            dispatch();
        else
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
        if (m_hasData)
            m_pending.data.append('\n');
        m_pending.data.append(value.data(), value.size());
        m_hasData = true;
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
    // Emptied in place, keeping their room: the next event is read into the same buffers, so a
    // long stream costs no allocation per event. The last event id carries over.
    m_pending.data.resize(0);
    m_pending.event.resize(0);
    if (!goOn)
        m_stopped = true;
}

} // namespace vanti
