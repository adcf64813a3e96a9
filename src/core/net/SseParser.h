#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

namespace vanti {

// One dispatched Server-Sent Event. An event without an "event:" field has an empty name.
struct SseEvent
{
    QByteArray event;
    QByteArray data; // the data lines joined with "\n"
    QByteArray id;
};

// Incremental Server-Sent-Events parser. The event handed to the handler lives until the
// handler returns; its buffers are reused for the next event (a copy is independent of them). Bytes may arrive cut anywhere (inside a line, between
// the CR and LF of a line end, inside a multi-byte character); the events are the same however
// the stream was chunked. Lines end with LF, CRLF or CR; lines starting with ":" are comments.
//
// A line longer than the limit, or an event whose data grows past it, is refused: the parse
// stops there (tooLong() tells why), whether the bytes came whole or in pieces, so that a
// server sending without a line end holds no more than the limit.
class SseParser
{
public:
    // Answers false to stop: the rest of the bytes given to that feed() are not looked at.
    using Handler = std::function<bool(const SseEvent &)>;

    // Far past any real event (a whole long reply in one event is a few hundred kilobytes).
    static constexpr qsizetype kMaxEventBytes = 16 * 1024 * 1024;

    explicit SseParser(Handler handler, qsizetype maxEventBytes = kMaxEventBytes)
        : m_handler(std::move(handler)), m_maxEventBytes(maxEventBytes)
    {
    }

    // Returns false once the handler asked to stop or a line was too long (later calls do
    // nothing).
    bool feed(QByteArrayView bytes);
    // The stream ended: a last line without a line end, and an event without its closing blank
    // line, are still delivered (several providers omit the final blank line).
    bool finish();
    void reset();

    bool stopped() const { return m_stopped; }
    // The parse stopped at a line, or the data of an event, longer than maxEventBytes().
    bool tooLong() const { return m_tooLong; }
    qsizetype maxEventBytes() const { return m_maxEventBytes; }

private:
    void processLine(QByteArrayView line);
    void dispatch();
    void refuseTooLong();

    Handler m_handler;
    qsizetype m_maxEventBytes;
    QByteArray m_partialLine;
    SseEvent m_pending; // data holds the event's data only while m_hasData
    bool m_hasData = false;
    bool m_skipLf = false;    // the last chunk ended with CR: a leading LF belongs to it
    bool m_atStart = true;    // a UTF-8 byte order mark may open the stream
    bool m_stopped = false;
    bool m_tooLong = false;
};

} // namespace vanti
