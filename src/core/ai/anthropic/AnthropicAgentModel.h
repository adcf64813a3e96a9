#pragma once

#include "core/ai/agent/AgentChatModel.h"

namespace vanti {

// The messages API with "tools", "tool_use" blocks and "tool_result" blocks.
class AnthropicAgentModel : public AgentChatModel
{
public:
    AnthropicAgentModel(QString apiKey, QString baseUrl, QString model);

    HttpRequest buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                             bool stream) const override;
    AgentModelReply parseReply(const QByteArray &body) const override;
    std::unique_ptr<AgentStreamDecoder> streamDecoder() const override;

    static Record buildBody(const QString &model, const AgentConversation &conversation,
                            const QList<AgentTool> &tools, bool stream);

    // The API requires a bound on the answer's length; this one leaves room for long replies.
    static constexpr int maxTokens = 4096;

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
};

} // namespace vanti
