/*
 * Holds the provider-independent parts of a chat model: snapshots of a streamed reply, and the
 * conversion of tool arguments and results between JSON and text.
 */
#include "core/ai/agent/AgentChatModel.h"

#include "core/platform/Bilingual.h"

namespace vanti {

QString AgentToolResult::text() const
{
    if (value.is_string())
        return json::toText(value);
    return json::dumpQ(value);
}

AgentModelReply AgentStreamDecoder::reply() const
{
    return AgentModelReply{m_text, m_calls, m_raw};
}

QString AgentChatModel::argumentsText(const AgentToolCall &call)
{
    if (!call.argumentsError.isEmpty())
        return call.rawArguments;
    return json::dumpQ(call.arguments);
}

void AgentChatModel::setArgumentsFromText(AgentToolCall &call, const QString &text)
{
    call.rawArguments = text;
    if (text.trimmed().isEmpty()) {
        call.arguments = Record::object();
        return;
    }
    const std::optional<Record> parsed = json::tryParse(text);
    // Valid JSON that is no object, such as [1], is refused like broken text. The call keeps an
    // empty object, and argumentsError marks it so that the tool is not run.
    if (!parsed || !parsed->is_object()) {
        call.arguments = Record::object();
        call.argumentsError = T::pick("工具参数不是有效的 JSON 对象: ", "The tool arguments are not a valid JSON object: ") + text;
        return;
    }
    call.arguments = *parsed;
}

} // namespace vanti
