#pragma once

#include "core/ai/AIService.h"
#include "core/net/HttpClient.h"

#include <QObject>
#include <memory>

namespace vanti {

// Tells waiting polls that their service was disposed.
class CozeStopSignal : public QObject
{
    Q_OBJECT
public:
    bool isStopped() const { return m_stopped; }
    void stop()
    {
        m_stopped = true;
        Q_EMIT stopped();
    }

Q_SIGNALS:
    void stopped();

private:
    bool m_stopped = false;
};

struct CozeOptions
{
    int pollIntervalMs = 2000;   // pause before each status request
    int maxWaitMs = 5 * 60'000;  // longest total wait for a chat to finish
    int connectTimeoutMs = 30'000;
    int idleTimeoutMs = 60'000;
    qint64 maxReplyBytes = kMaxAiReplyBytes; // longest reply body, streamed or whole
};

// The AIService for the Coze v3 chat API: one bot, one fresh conversation per call. Whole
// replies create the chat, poll its status and read the answer from its message list; streamed
// replies read the events of one streamed create call.
class CozeService : public AIService
{
public:
    CozeService(QString apiKey, QString baseUrl, QString botId, CozeOptions options = {});
    ~CozeService() override;

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream *createChatCompletionStream(const AIChatRequest &request) override;
    // The body is built and serialised here, off the caller's thread when it likes.
    PreparedStream prepareStream(AIChatRequest request) const override;
    AIChatStream *openPreparedStream(PreparedStream prepared) override;
    QCoro::Task<QStringList> getModelList() override;
    // Closes the HTTP client and stops every status poll that is waiting.
    void dispose() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &botId() const { return m_botId; }
    const QString &apiKey() const { return m_apiKey; }

    Record buildBody(const AIChatRequest &request, bool stream) const;

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_botId;
    CozeOptions m_options;
    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<CozeStopSignal> m_stop;
};

} // namespace vanti
