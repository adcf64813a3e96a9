#pragma once

#include "core/ai/AIService.h"
#include "core/net/HttpClient.h"

#include <memory>

namespace vanti {

// The AIService for the Gemini generateContent API. Its model is bound at construction; the
// request's model is ignored. Safety filters are switched off; system texts are glued to the
// first user turn; an empty whole reply is explained, with a small probe request if need be.
class GeminiService : public AIService
{
public:
    GeminiService(QString apiKey, QString baseUrl, QString model, HttpClientOptions options = {});

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream *createChatCompletionStream(const AIChatRequest &request) override;
    // The body is built and serialised here, off the caller's thread when it likes.
    PreparedStream prepareStream(AIChatRequest request) const override;
    AIChatStream *openPreparedStream(PreparedStream prepared) override;
    QCoro::Task<QStringList> getModelList() override;
    // Ends the client's connections; requests after that fail.
    void dispose() override;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &model() const { return m_model; }
    const QString &apiKey() const { return m_apiKey; }

    // Throws VantiError on an option of the wrong type or an image with broken base64 data.
    static Record buildBody(const AIChatRequest &request);
    static Record _convertMessages(const QList<AIMessage> &messages);
    static Record safetySettings();
    // The generate request of a model ("models/<name>" unless the name carries its own
    // collection), streamed as SSE when asked; shared with the agent's Gemini model.
    static HttpRequest generateRequest(const QString &baseUrl, const QString &model,
                                       const QString &apiKey, const QByteArray &body, bool stream);

private:
    HttpRequest makeRequest(const Record &body, bool stream) const;

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace vanti
