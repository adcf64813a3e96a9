#pragma once

#include "core/ai/AIService.h"
#include "core/net/HttpClient.h"

#include <memory>

namespace vanti {

// The AIService for the Anthropic messages API. The system text travels as a leading user turn;
// images given as data URLs become base64 image blocks.
class ClaudeService : public AIService
{
public:
    ClaudeService(QString apiKey, QString baseUrl, HttpClientOptions options = {});

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream *createChatCompletionStream(const AIChatRequest &request) override;
    // The body is built and serialised here, off the caller's thread when it likes.
    PreparedStream prepareStream(AIChatRequest request) const override;
    AIChatStream *openPreparedStream(PreparedStream prepared) override;
    QCoro::Task<QStringList> getModelList() override;
    // Ends the client's connections; requests after that fail.
    void dispose() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &apiKey() const { return m_apiKey; }

    // Throws VantiError when the "max_tokens" option is not a whole number.
    static Record buildBody(const AIChatRequest &request, bool stream);
    static Record _convertMessages(const QList<AIMessage> &messages);

private:
    HttpRequest makeRequest(const QByteArray &body) const;

    QString m_apiKey;
    QString m_baseUrl;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace vanti
