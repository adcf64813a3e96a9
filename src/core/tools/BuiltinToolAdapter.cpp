/*
 * Wraps each built-in tool's text-returning handler in one that completes with a Record, so the
 * agent gets structured replies.
 */
#include "core/tools/BuiltinToolAdapter.h"

#include "core/platform/Text.h"

namespace vanti {

namespace {

// Both parameters are taken by value and so live in the coroutine frame, where they outlast the
// lambda call that started it.
QCoro::Task<Record> runBuiltin(BuiltinTool::Handler handler, Record arguments)
{
    auto running = handler(std::move(arguments));
    const QString text = co_await running;
    // Only an object is passed on parsed: the text [1,2] is valid JSON but goes on as a string.
    if (auto parsed = json::tryParse(text); parsed && parsed->is_object())
        co_return std::move(*parsed);
    co_return Record(toStd(text));
}

} // namespace

AgentTool toAgentTool(const BuiltinTool &tool)
{
    AgentTool out;
    out.name = tool.name;
    out.description = tool.description;
    out.parameters = tool.parameters.is_object() ? tool.parameters : Record::object();
    const BuiltinTool::Handler handler = tool.handler;
    out.handler = [handler](Record arguments) { return runBuiltin(handler, std::move(arguments)); };
    return out;
}

QList<AgentTool> toAgentTools(const BuiltinToolList &tools)
{
    QList<AgentTool> out;
    out.reserve(tools.size());
    for (const BuiltinTool &t : tools)
        out << toAgentTool(t);
    return out;
}

} // namespace vanti
