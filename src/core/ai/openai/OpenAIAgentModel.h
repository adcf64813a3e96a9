/*
 * Declares the agent's model for chat-completions endpoints, which builds requests, reads whole
 * replies and supplies decoders for streamed ones.
 */
#pragma once

#include "core/ai/agent/AgentChatModel.h"

namespace vanti {

// Chat completions with "tools" / "tool_calls" and "tool" result messages.
class OpenAIAgentModel : public AgentChatModel
{
public:
    OpenAIAgentModel(QString apiKey, QString baseUrl, QString model);

    HttpRequest buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                             bool stream) const override;
    AgentModelReply parseReply(const QByteArray &body) const override;
    std::unique_ptr<AgentStreamDecoder> streamDecoder() const override;

    static Record buildBody(const QString &model, const AgentConversation &conversation,
                            const QList<AgentTool> &tools, bool stream);

private:
    QString m_apiKey;
    // Paths starting with a slash are appended as they are, so this should not end in one.
    QString m_baseUrl;
    QString m_model;
};

} // namespace vanti
