/*
 * Carries one model request from opening the connection to a settled reply or error. Streamed
 * bytes pass through the parser to the decoder, while a whole reply is gathered in m_body and
 * parsed when the connection ends. Both paths, and abort(), end in finish(), which lets only the
 * first outcome count. The chat model is held by reference and has to live until then.
 */
#include "core/ai/agent/AgentExchange.h"

#include "core/net/HttpClient.h"
#include "core/net/HttpStreamReply.h"

namespace vanti {

AgentExchange::AgentExchange(HttpClient &http, const HttpRequest &request, const AgentChatModel &model, bool stream,
                             AgentStreamDecoder::TextSink sink, QObject *parent)
    : QObject(parent), m_model(model), m_stream(stream), m_sink(std::move(sink))
{
    if (m_stream) {
        m_decoder = m_model.streamDecoder();
        m_parser = std::make_unique<SseParser>([this](const SseEvent &event) {
            if (m_finished)
                return false;
            const bool more = m_decoder->onEvent(event, [this](const QString &text) {
                if (m_sink && !m_finished)
                    m_sink(text);
            });
            if (!more) {
                // Stopping without an error means the answer is complete, so the exchange ends
                // here without waiting for the connection to close.
                if (m_decoder->error()) {
                    finish(m_decoder->error());
                } else {
                    m_decoder->finishAtEnd();
                    m_reply = m_decoder->reply();
                    finish(std::nullopt);
                }
            }
            return more;
        });
    }
    m_http = http.open(request, this);
    connect(m_http, &HttpStreamReply::dataReceived, this, &AgentExchange::onData);
    connect(m_http, &HttpStreamReply::ended, this, &AgentExchange::onEnded);
}

AgentExchange::~AgentExchange()
{
    if (m_http)
        m_http->abort();
}

void AgentExchange::abort()
{
    if (m_finished)
        return;
    // An aborted exchange has neither an error nor an answer, so wasAborted() is what tells it
    // from an empty reply.
    m_aborted = true;
    finish(std::nullopt);
}

void AgentExchange::onData(const QByteArray &bytes)
{
    if (m_finished)
        return;
    if (m_stream) {
        if (!m_parser->feed(bytes) && m_parser->tooLong())
            finish(AIError::replyPieceTooLong(m_parser->maxEventBytes()));
    } else {
        m_body += bytes;
    }
}

void AgentExchange::onEnded()
{
    if (m_finished)
        return;
    // Checked before the body or stream is judged, so that a failed connection is reported as such
    // and not as an unreadable or incomplete reply.
    if (m_http && m_http->error().isError()) {
        finish(AIError::fromHttp(m_http->error()));
        return;
    }
    if (!m_stream) {
        try {
            m_reply = m_model.parseReply(m_body);
            finish(std::nullopt);
        } catch (const AIServiceError &e) {
            finish(e.error());
        }
        return;
    }
    m_parser->finish();
    // The parser may have handed over a last event just now, whose callback can already have
    // settled the exchange.
    if (m_finished)
        return;
    if (m_decoder->error()) {
        finish(m_decoder->error());
    } else if (m_decoder->finishAtEnd()) {
        m_reply = m_decoder->reply();
        finish(std::nullopt);
    } else {
        // A reply that stops without its end is never passed off as complete.
        finish(AIError::make(AIError::Kind::Incomplete, incompleteReplyText()));
    }
}

void AgentExchange::finish(std::optional<AIError> error)
{
    if (m_finished)
        return;
    // Set before the connection is aborted, so that data or an end arriving from that abort is
    // ignored.
    m_finished = true;
    m_error = std::move(error);
    if (m_http)
        m_http->abort();
    QMetaObject::invokeMethod(this, &AgentExchange::finished, Qt::QueuedConnection);
}

} // namespace vanti
