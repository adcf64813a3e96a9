#pragma once

#include "core/ai/AIError.h"
#include "core/ai/AIService.h"

#include <QObject>
#include <functional>
#include <memory>

namespace vanti {

class HttpStreamReply;
class SseParser;

// A streamed reply. Signals arrive on the thread that asked for the stream, after the call
// that returned it: piece() for every piece in reply order, then at most one failed(), then
// closed() once. cancel() (or deleting the stream) stops the request at once, closes its
// connection and emits nothing more. From inside one of its own signals, release the stream
// with deleteLater(), never delete.
class AIChatStream : public QObject
{
    Q_OBJECT
public:
    explicit AIChatStream(QObject *parent = nullptr);
    ~AIChatStream() override;

    void cancel();
    bool isClosed() const { return m_closed; }
    bool isCancelled() const { return m_cancelled; }
    bool sawDone() const { return m_sawDone; }

    // Producer side.
    void setAbortHandler(std::function<void()> handler) { m_abort = std::move(handler); }
    void push(const AIStreamChatResponse &piece);
    void fail(const AIError &error);
    void close();
    // Fails from the event loop, so that a caller connecting after the call still hears it.
    void failLater(const AIError &error);
    // Ties the stream to the HTTP reply that produces it: cancelling aborts the reply, its
    // bytes go to `parser` (a line or event past its limit fails the stream), and when it ends
    // an HTTP error fails the stream; otherwise the parser is flushed and, if its events left
    // the stream open, `onEnd` settles it.
    void bindReply(HttpStreamReply *reply, std::shared_ptr<SseParser> parser,
                   std::function<void()> onEnd);
    // The end of a reply that stopped without its end marker: never passed off as complete.
    void failIncomplete();

Q_SIGNALS:
    void piece(const vanti::AIStreamChatResponse &piece);
    void failed(const vanti::AIError &error);
    void closed();

private:
    void stopProducer();

    std::function<void()> m_abort;
    bool m_closed = false;
    bool m_cancelled = false;
    bool m_sawDone = false;
};

} // namespace vanti
