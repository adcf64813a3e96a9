#pragma once

#include "core/ai/agent/AgentTool.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <memory>

namespace vanti {

class McpServerService;
class StorageService;

// The tools a chat's agent offers, from the chat's own switches: the built-in tools its
// "enabled_tools" map turns on (in the built-in order), the full-text search tool when the chat
// keeps a full-text index that holds something and asks for the tool, then the tools of the MCP
// servers its "enabled_mcp_servers" map turns on (newest server first, each in its own order).
// A server that is inactive, has no http(s) address with a host, fails or does not list its
// tools within the listing time limit gives none; the others are still asked. The servers are
// listed through the chat's MCP server service, so that a server the chat also gets through
// another road is listed once for the need, and its tools call through the service's client.
class ChatToolsBuilder
{
public:
    ChatToolsBuilder() = delete;

    // Without `mcp` the MCP servers are skipped (the session has no MCP server service).
    // A failure to make the built-in tools reaches the caller; the rest fails silently.
    static QCoro::Task<QList<AgentTool>> createChatTools(Record chatRecord,
                                                        std::shared_ptr<StorageService> storage,
                                                        std::shared_ptr<McpServerService> mcp);

    // The tools with each name once, the first one kept (a server enabled for the chat and
    // also active reaches an agent along two roads).
    static QList<AgentTool> uniqueByName(const QList<AgentTool> &tools);
};

} // namespace vanti
