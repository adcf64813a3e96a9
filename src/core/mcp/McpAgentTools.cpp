/*
 * Turns a server's listed tools into agent tools whose handlers forward their calls to one shared
 * client. toAgentTools only builds the entries; callThrough runs when a handler is called, awaits
 * the client's text and shapes it by the chosen ReplyForm. What callTool throws is not caught here
 * and reaches whoever awaits the handler.
 */
#include "core/mcp/McpAgentTools.h"

#include "core/platform/Text.h"

namespace vanti::mcptools {

namespace {

// A free coroutine: its arguments live in its own frame, not in the handler object that
// started it.
QCoro::Task<Record> callThrough(std::shared_ptr<McpClient> client, QString name, Record arguments, ReplyForm form)
{
    auto call = client->callTool(name, std::move(arguments));
    const QString text = co_await call;
    if (form == ReplyForm::Text)
        co_return Record(toStd(text));
    Record reply = Record::object();
    if (!text.isEmpty())
        reply["result"] = toStd(text);
    co_return reply;
}

} // namespace

QList<AgentTool> toAgentTools(const std::shared_ptr<McpClient> &client, const QString &displayName,
                              const QList<McpToolInfo> &tools, ReplyForm form)
{
    QList<AgentTool> out;
    out.reserve(tools.size());
    for (const McpToolInfo &info : tools) {
        AgentTool tool;
        tool.name = info.name;
        tool.description = displayName + QStringLiteral(": ") + info.description;
        tool.parameters = info.inputSchema;
        const QString name = info.name;
        // The captured shared pointer keeps the client alive for as long as a copy of the handler
        // exists.
        tool.handler = [client, name, form](Record arguments) {
            return callThrough(client, name, std::move(arguments), form);
        };
        out << std::move(tool);
    }
    return out;
}

} // namespace vanti::mcptools
