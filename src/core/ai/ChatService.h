#pragma once

#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/platform/Json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace vanti {

class AIChatStream;

// A streamed reply cut into sentences. Signals: sentence() for every sentence in order, at most
// one failed() (with the worded message), then closed() once. cancel() or deleting the object
// stops the request and closes its connection.
class SentenceStream : public QObject
{
    Q_OBJECT
public:
    SentenceStream(std::unique_ptr<AIService> service, AIChatStream *source, QObject *parent = nullptr);
    ~SentenceStream() override;

    void cancel();
    bool isClosed() const { return m_closed; }

    // Takes every complete sentence off the front of the buffer: a sentence runs up to and
    // including a run of end marks ("。！？!?"); blank sentences are dropped, the others kept
    // untrimmed. What follows the last run stays in the buffer.
    static QStringList cutSentences(QString &buffer);

Q_SIGNALS:
    void sentence(const QString &text);
    void failed(const QString &message);
    void closed();

private:
    void onPiece(const AIStreamChatResponse &piece);
    void flush();
    void finish();
    void release();

    std::unique_ptr<AIService> m_service;
    AIChatStream *m_source = nullptr;
    QString m_buffer;
    bool m_closed = false;
};

// One-off requests on an API config: builds a chat service for each call, sends one request
// and disposes the service when the call is over. The limits hold for every request it sends:
// a provider that goes silent for longer than the idle time fails the call (a whole reply
// throws, a stream reports failed()).
class ChatService
{
public:
    explicit ChatService(AIRequestLimits limits = {}) : m_limits(limits) {}

    // Messages: a list of maps with "role", "content" and optional "imageUrls". The whole
    // reply; throws VantiError "Send message error: ..." on any failure. The call may outlive
    // this object.
    QCoro::Task<QString> sendMessage(Record config, Record messages, std::optional<double> temperature = {});
    // Ends every sendMessage of this object still under way: its connection closes and the call
    // throws at once. Calls made afterwards run as usual.
    void cancelAll();
    // The reply cut into sentences. Never throws: failures arrive on the stream.
    SentenceStream *sendMessageStream(const Record &config, const Record &messages,
                                      std::optional<double> temperature = {});

    // The request both calls send (throws VantiError when it cannot be built).
    static AIChatRequest buildRequest(const Record &config, const Record &messages,
                                      std::optional<double> temperature, bool stream);

private:
    AIRequestLimits m_limits;
    // The services of the whole-reply calls under way, shared with those calls.
    using Running = std::vector<std::weak_ptr<AIService>>;
    std::shared_ptr<Running> m_running = std::make_shared<Running>();
};

} // namespace vanti
