#pragma once

#include "core/ai/agent/AgentChatModel.h"

namespace vanti {

// Content generation with "functionDeclarations", "functionCall" and "functionResponse" parts.
class GeminiAgentModel : public AgentChatModel
{
public:
    GeminiAgentModel(QString apiKey, QString baseUrl, QString model);

    HttpRequest buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                             bool stream) const override;
    AgentModelReply parseReply(const QByteArray &body) const override;
    std::unique_ptr<AgentStreamDecoder> streamDecoder() const override;

    static Record buildBody(const AgentConversation &conversation, const QList<AgentTool> &tools);
    // The subset of JSON schema the API accepts: keys it does not know (such as "$schema" or
    // "additionalProperties" in tools of MCP servers) and string formats other than "enum" and
    // "date-time" make it refuse the whole request.
    static Record sanitizeSchema(const Record &schema);

private:
    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
};

} // namespace vanti
