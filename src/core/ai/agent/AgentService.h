#pragma once

#include "core/ai/AIService.h"
#include "core/ai/agent/AgentConversation.h"
#include "core/ai/agent/AgentRun.h"
#include "core/ai/agent/AgentTool.h"

#include <QList>
#include <memory>
#include <optional>

namespace vanti {

class AgentProvider;
class AgentToolProvider;

// The AIService that answers through an agent with tool calling: the model may ask for tools,
// the agent runs them and hands their replies back until the model answers with text. Callers
// see only that text. Several sends may run at once; they share the provider and the tools.
class AgentService : public AIService
{
public:
    // The tools are offered under safe, unique names (agenttools::withOfferedNames): the
    // provider families refuse other names and duplicates.
    AgentService(std::shared_ptr<AgentProvider> provider, QList<AgentTool> tools, QString apiSpec);

    // An agent without tools for the config's provider. Throws VantiError when the provider
    // cannot be made (a base URL that is not a URL).
    static std::unique_ptr<AgentService> fromConfig(const Record &config);
    // An agent with the given tools followed by the active tools of `mcpServerService`; a failure
    // to list those is dropped. The given list is copied, so it may serve several services.
    // `mcpServerService` must stay alive until the task completes.
    static QCoro::Task<std::unique_ptr<AgentService>> fromConfigWithChat(Record config, QList<AgentTool> tools,
                                                                         AgentToolProvider *mcpServerService = nullptr);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    AIChatStream *createChatCompletionStream(const AIChatRequest &request) override;
    // The conversation and the first round's request (its body serialised) are made here, off
    // the caller's thread when it likes; later rounds are built as they come.
    PreparedStream prepareStream(AIChatRequest request) const override;
    AIChatStream *openPreparedStream(PreparedStream prepared) override;
    // The configured model: the agent has no model list of its own.
    QCoro::Task<QStringList> getModelList() override;
    // Nothing to release: a send in flight finishes on its own.
    void dispose() override {}

    const QList<AgentTool> &tools() const { return m_tools; }
    const std::shared_ptr<AgentProvider> &provider() const { return m_provider; }
    const QString &apiSpec() const { return m_apiSpec; }

    // Bounds for the sends that follow; by default they are read from the preferences at each send.
    void setLimits(std::optional<AgentLimits> limits) { m_limits = limits; }

    // What one send hands the agent, from the request's messages.
    struct Prepared
    {
        QString prompt;
        AgentConversation history;
        QList<AgentAttachment> attachments;

        // The history followed by the prompt as a user turn with its attachments.
        AgentConversation conversation() const;
    };
    // Throws VantiError for an image data URL without "," or with bad Base64.
    static Prepared prepare(const QList<AIMessage> &messages);

private:
    AgentLimits limits() const;

    std::shared_ptr<AgentProvider> m_provider;
    QList<AgentTool> m_tools;
    QString m_apiSpec;
    std::optional<AgentLimits> m_limits;
};

} // namespace vanti
