/*
 * Gathers the tools a chat's agent may call, in a fixed order: switched-on built-in tools, then
 * the full-text search tool, then the tools of switched-on MCP servers. The chat's record decides
 * what is offered through its switches, among them maps from a tool name or server id to a
 * boolean. Failures while making the built-in tools travel to the caller; the later groups log
 * theirs and leave the tools found so far in place. A separate function drops repeated names from
 * a list it is given.
 */
#include "core/chat/ChatToolsBuilder.h"

#include "core/chat/ChatServiceSettings.h"
#include "core/mcp/McpClient.h"
#include "core/mcp/McpServerConfig.h"
#include "core/mcp/McpServerService.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"
#include "core/tools/BuiltinToolAdapter.h"
#include "core/tools/ToolService.h"

#include <QSet>

namespace vanti {

namespace {

// Whether the map under `key` maps `name` to true.
bool switchedOn(const Record &record, const char *key, const QString &name)
{
    if (!record.is_object())
        return false;
    const auto map = record.find(key);
    if (map == record.end() || !map->is_object())
        return false;
    const auto it = map->find(toStd(name));
    // Only a real JSON true counts: 1, "true" and null are off, and the type test before the read
    // keeps another type from throwing.
    return it != map->end() && it->is_boolean() && it->get<bool>();
}

bool mapIsEmpty(const Record &record, const char *key)
{
    if (!record.is_object())
        return true;
    const auto map = record.find(key);
    return map == record.end() || !map->is_object() || map->empty();
}

QCoro::Task<QList<AgentTool>> enabledMcpTools(Record chatRecord,
                                              std::shared_ptr<StorageService> storage,
                                              std::shared_ptr<McpServerService> mcp)
{
    // Declared outside the try, so a failure partway still returns the tools of the servers
    // already listed.
    QList<AgentTool> tools;
    try {
        auto reading = storage->getAllMcpServers();
        const QList<Record> rows = co_await std::move(reading);
        for (const Record &row : rows) {
            const QString id = json::getString(row, "id");
            // The switch is tested before the row is parsed, so a broken row of a server the chat
            // does not use causes no log line.
            if (!switchedOn(chatRecord, "enabled_mcp_servers", id))
                continue;
            std::optional<McpServerConfig> server;
            try {
                server = McpServerConfig::fromRow(row);
            } catch (const std::exception &e) {
                qCInfo(lcAi) << "An MCP server row could not be read:" << e.what();
                continue;
            }
            if (!server->isActive || !McpClient::parseServerUrl(server->url))
                continue;
            // Listed by the chat's MCP service, which lists each server once for this need.
            auto listing = mcp->toolsOf(*server);
            tools += co_await std::move(listing);
        }
    } catch (const std::exception &e) {
        qCInfo(lcAi).noquote() << "The MCP servers could not be read:" << describeError(e);
    }
    co_return tools;
}

} // namespace

QCoro::Task<QList<AgentTool>> ChatToolsBuilder::createChatTools(Record chatRecord,
                                                               std::shared_ptr<StorageService> storage,
                                                               std::shared_ptr<McpServerService> mcp)
{
    const QString chatId = json::getString(chatRecord, "id");
    ToolService &service = ToolService::instance();
    auto gathering = service.getChatBasicTools(chatId);
    const BuiltinToolList builtin = co_await std::move(gathering);
    BuiltinToolList kept;
    for (const BuiltinTool &tool : builtin) {
        if (switchedOn(chatRecord, "enabled_tools", tool.name))
            kept << tool;
    }
    QList<AgentTool> tools = toAgentTools(kept);

    // Both switches are needed, and both default to off; only then is the service asked whether
    // the search is available.
    if (ChatServiceSettings::flag(chatRecord, "persistent_memory_enabled", false)
        && ChatServiceSettings::flag(chatRecord, "enable_full_text_search_tool", false)) {
        try {
            auto checking = service.isFullTextSearchAvailable(chatId);
            if (co_await std::move(checking))
                tools << toAgentTool(service.createFullTextSearchTool(chatId));
        } catch (const std::exception &e) {
            qCInfo(lcAi).noquote() << "The full-text search tool is left out:" << describeError(e);
        }
    }

    // An empty map saves reading the server rows at all; a map whose entries are all false still
    // reads them and then adds nothing.
    if (mcp && !mapIsEmpty(chatRecord, "enabled_mcp_servers")) {
        auto listing = enabledMcpTools(chatRecord, storage, std::move(mcp));
        tools += co_await std::move(listing);
    }
    co_return tools;
}

QList<AgentTool> ChatToolsBuilder::uniqueByName(const QList<AgentTool> &tools)
{
    QList<AgentTool> out;
    QSet<QString> seen;
    for (const AgentTool &tool : tools) {
        // The first one wins, so the order of the input decides: tools A, B and a second A give A,
        // B, with the first A kept.
        if (seen.contains(tool.name)) {
            qCDebug(lcAi) << "Tool" << tool.name << "offered once";
            continue;
        }
        seen.insert(tool.name);
        out << tool;
    }
    return out;
}

} // namespace vanti
