#pragma once

#include "core/ai/AIService.h"
#include "core/ai/openai/OpenAIClient.h"

#include <memory>
#include <optional>

namespace vanti {

// The AIService for every provider that speaks the OpenAI chat-completions API.
class OpenAIService : public AIService
{
public:
    // extraParams: the parsed "chatModelParams" (text values or nested maps), if any.
    OpenAIService(std::shared_ptr<OpenAIClient> client, std::optional<Record> extraParams = {});

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream *createChatCompletionStream(const AIChatRequest &request) override;
    PreparedStream prepareStream(AIChatRequest request) const override;
    AIChatStream *openPreparedStream(PreparedStream prepared) override;
    QCoro::Task<QStringList> getModelList() override;
    // Ends the client's connections; requests after that fail.
    void dispose() override;

    const std::shared_ptr<OpenAIClient> &client() const { return m_client; }
    const std::optional<Record> &extraParams() const { return m_extraParams; }

    // The request body as sent (also used by tests and diagnostics).
    static Record buildBody(const AIChatRequest &request, bool stream,
                            const std::optional<Record> &extraParams);

private:
    static Record _convertMessages(const QList<AIMessage> &messages);

    std::shared_ptr<OpenAIClient> m_client;
    std::optional<Record> m_extraParams;
};

} // namespace vanti
