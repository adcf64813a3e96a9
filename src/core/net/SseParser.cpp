#include "core/net/SseParser.h"

#include <cstring>

namespace vanti {

namespace {

// The first CR or LF in [p, end), or end.
const char *findLineEnd(const char *p, const char *end)
{
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r')
            return p;
    }
    return end;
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

    while (p < end && !m_stopped) {
        const char *lineEnd = findLineEnd(p, end);
        if (lineEnd == end) {
            m_partialLine.append(p, end - p);
            break;
        }
        if (m_partialLine.isEmpty()) {
            processLine(QByteArrayView(p, lineEnd - p));
        } else {
            m_partialLine.append(p, lineEnd - p);
            const QByteArray line = std::exchange(m_partialLine, QByteArray());
            processLine(line);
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
            m_pending.event.clear();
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
        m_pending.event = value.toByteArray();
    } else if (field == "id") {
        if (!value.contains('\0'))
            m_pending.id = value.toByteArray();
    }
    // "retry" and unknown fields are ignored.
}

void SseParser::dispatch()
{
    SseEvent event = std::move(m_pending);
    m_pending = SseEvent();
    m_pending.id = event.id; // the last event id carries over
    m_hasData = false;
    if (m_handler && !m_handler(event))
        m_stopped = true;
}

} // namespace vanti
