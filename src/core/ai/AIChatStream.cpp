/*
 * Carries one streamed reply from its producer to the signals a caller listens to. Pieces enter
 * through push() and the ending through fail() or close(); all of them, like cancel(), check
 * m_closed first, so the first ending wins and later calls do nothing. bindReply() joins an HTTP
 * reply and its parser to this path and leaves an abort handler that stopProducer() runs at the
 * end.
 */
#include "core/ai/AIChatStream.h"

#include "core/net/HttpStreamReply.h"
#include "core/net/SseParser.h"

#include <QPointer>

namespace vanti {

AIChatStream::AIChatStream(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<AIError>();
    qRegisterMetaType<AIStreamChatResponse>();
}

AIChatStream::~AIChatStream()
{
    if (!m_closed) {
        m_closed = true;
        m_cancelled = true;
    }
    stopProducer();
}

void AIChatStream::cancel()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cancelled = true;
    stopProducer();
}

void AIChatStream::push(const AIStreamChatResponse &p)
{
    if (m_closed)
        return;
    if (p.done)
        m_sawDone = true;
    Q_EMIT piece(p);
}

void AIChatStream::fail(const AIError &error)
{
    if (m_closed)
        return;
    // Set before the abort and the signals, so that a call coming back in from either finds the
    // stream ended.
    m_closed = true;
    stopProducer();
    Q_EMIT failed(error);
    Q_EMIT closed();
}

void AIChatStream::close()
{
    if (m_closed)
        return;
    m_closed = true;
    stopProducer();
    Q_EMIT closed();
}

void AIChatStream::failLater(const AIError &error)
{
    QMetaObject::invokeMethod(this, [this, error] { fail(error); }, Qt::QueuedConnection);
}

void AIChatStream::bindReply(HttpStreamReply *reply, std::shared_ptr<SseParser> parser,
                             std::function<void()> onEnd)
{
    // The guard turns null once the reply is deleted, and the abort is then skipped.
    QPointer<HttpStreamReply> guard(reply);
    setAbortHandler([guard] {
        if (guard)
            guard->abort();
    });
    connect(reply, &HttpStreamReply::dataReceived, this, [this, parser](const QByteArray &bytes) {
        if (!parser->feed(bytes) && parser->tooLong())
            fail(AIError::replyPieceTooLong(parser->maxEventBytes()));
    });
    connect(reply, &HttpStreamReply::ended, this,
            [this, reply, parser, onEnd = std::move(onEnd)] {
                if (isClosed())
                    return;
                if (reply->error().isError()) {
                    fail(AIError::fromHttp(reply->error()));
                    return;
                }
                parser->finish();
                // Read again because finish() may hand over last events that end the stream.
                if (!isClosed())
                    onEnd();
            });
}

void AIChatStream::failIncomplete()
{
    fail(AIError::make(AIError::Kind::Incomplete, incompleteReplyText()));
}

void AIChatStream::stopProducer()
{
    // Emptying m_abort before the call lets the handler run once at most, even if aborting leads
    // back here.
    if (auto abort = std::exchange(m_abort, nullptr))
        abort();
}

} // namespace vanti
