#pragma once

#include "core/ai/agent/AgentChatModel.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace vanti {

class HttpClient;
class HttpStreamReply;

// One request to the model and its answer, whole or streamed. finished() is emitted exactly
// once, always from the event loop (never inside the call that caused it), also after abort().
// The owner deletes the object with deleteLater() once finished() arrived.
class AgentExchange : public QObject
{
    Q_OBJECT
public:
    AgentExchange(HttpClient &http, const HttpRequest &request, const AgentChatModel &model, bool stream,
                  AgentStreamDecoder::TextSink sink, QObject *parent = nullptr);
    ~AgentExchange() override;

    // Stops the request at once and closes its connection; finished() follows with no answer.
    void abort();

    bool isFinished() const { return m_finished; }
    bool wasAborted() const { return m_aborted; }
    const std::optional<AIError> &error() const { return m_error; }
    const AgentModelReply &reply() const { return m_reply; }

Q_SIGNALS:
    void finished();

private:
    void onData(const QByteArray &bytes);
    void onEnded();
    void finish(std::optional<AIError> error);

    QPointer<HttpStreamReply> m_http;
    const AgentChatModel &m_model;
    bool m_stream;
    AgentStreamDecoder::TextSink m_sink;
    std::unique_ptr<AgentStreamDecoder> m_decoder;
    std::unique_ptr<SseParser> m_parser;
    QByteArray m_body;
    AgentModelReply m_reply;
    std::optional<AIError> m_error;
    bool m_finished = false;
    bool m_aborted = false;
};

} // namespace vanti
