#pragma once

#include "core/ai/agent/AgentTool.h"
#include "core/mcp/McpClient.h"

#include <QList>
#include <memory>

namespace vanti {

namespace mcptools {

// How a tool hands the server's answer to the agent.
enum class ReplyForm {
    Text,      // the joined text parts
    ResultMap, // {"result": joined text parts}, an empty map when there are none
};

// The listed tools as agent tools: the server's tool name, "<display name>: <description>" and
// the server's input schema. Calls go through `client`, which connects again when its
// connection was closed.
QList<AgentTool> toAgentTools(const std::shared_ptr<McpClient> &client, const QString &displayName,
                              const QList<McpToolInfo> &tools, ReplyForm form);

} // namespace mcptools

} // namespace vanti
