/*
 * Translates between the agent's conversation and the Anthropic Messages API. On the way out,
 * buildRequest wraps the JSON from buildBody, which turns user, model and tool result entries into
 * content blocks and lets appendTurn place them. On the way back a reply comes either whole,
 * through parseReply, or as server-sent events, through a decoder that streamDecoder makes. Both
 * routes use callFromBlock to read tool calls, and the decoder then adds the arguments that arrive
 * in pieces. The ids of those calls return in later tool results, which is how the API pairs them.
 */
#include "core/ai/anthropic/AnthropicAgentModel.h"

#include "core/ai/anthropic/AnthropicWire.h"
#include "core/platform/Text.h"

#include <QMap>

namespace vanti {

namespace {

// Turns of the same role are merged: the API wants user and assistant turns to alternate.
void appendTurn(Record &messages, const char *role, Record blocks)
{
    if (blocks.empty())
        blocks.push_back({{"type", "text"}, {"text", ""}});
    // Tool results followed by a user prompt both have the role "user", so they become one
    // message: the tool_result blocks first, then the text.
    if (!messages.empty() && messages.back()["role"] == role) {
        for (Record &b : blocks)
            messages.back()["content"].push_back(std::move(b));
        return;
    }
    messages.push_back({{"role", role}, {"content", std::move(blocks)}});
}

AgentToolCall callFromBlock(const Record &block)
{
    AgentToolCall call;
    call.id = json::getString(block, "id");
    call.name = json::getString(block, "name");
    const auto input = block.find("input");
    // An input that is missing or not an object leaves the arguments at their default;
    // rawArguments is written from whatever was kept, so the two agree.
    if (input != block.end() && input->is_object())
        call.arguments = *input;
    call.rawArguments = json::dumpQ(call.arguments);
    return call;
}

// Content blocks arrive by index: text deltas, and tool inputs as pieces of JSON text.
class AnthropicStreamDecoder : public AgentStreamDecoder
{
public:
    // Returns true to go on reading and false once the reply has ended, by message_stop or a
    // failure. Blank data is skipped; other text that is not a JSON object fails the stream.
    bool onEvent(const SseEvent &event, const TextSink &sink) override
    {
        const std::optional<Record> data = json::tryParse(event.data);
        if (!data || !data->is_object()) {
            if (event.data.trimmed().isEmpty())
                return true;
            fail(AIError::unreadable(event.data));
            return false;
        }
        QString type = json::getString(*data, "type");
        // The event's own name stands in when the JSON has no "type".
        if (type.isEmpty())
            type = QString::fromUtf8(event.event);
        if (type == u"content_block_start") {
            const qint64 index = json::getInt(*data, "index");
            const Record block = data->value("content_block", Record::object());
            // Only tool blocks are remembered; text deltas go straight to the sink and need no
            // entry.
            if (json::getString(block, "type") == u"tool_use") {
                Block &b = m_blocks[index];
                b.call = callFromBlock(block);
                b.isTool = true;
                m_order << index;
            }
        } else if (type == u"content_block_delta") {
            const qint64 index = json::getInt(*data, "index");
            const Record delta = data->value("delta", Record::object());
            const QString deltaType = json::getString(delta, "type");
            if (deltaType == u"text_delta") {
                const QString piece = json::getString(delta, "text");
                m_text += piece;
                sink(piece);
            } else if (deltaType == u"input_json_delta" && m_blocks.contains(index)) {
                // Pieces are joined unparsed, since one alone, such as {"ci, is not valid JSON.
                // The check above drops pieces for blocks that were not started as tools; indexing
                // would otherwise create an entry.
                m_blocks[index].json += json::getString(delta, "partial_json");
            }
        } else if (type == u"message_stop") {
            // The inputs are complete by now, so the calls are finished here, in the order their
            // blocks started. A tool that sent no pieces keeps the arguments from its start block.
            for (qint64 index : std::as_const(m_order)) {
                Block &b = m_blocks[index];
                if (!b.json.trimmed().isEmpty())
                    AgentChatModel::setArgumentsFromText(b.call, b.json);
                m_calls << b.call;
            }
            markComplete();
            return false;
        } else if (type == u"error") {
            fail(anthropic::errorFromEvent(*data, event.data));
            return false;
        }
        return true;
    }

private:
    struct Block
    {
        AgentToolCall call;
        QString json;
        bool isTool = false;
    };
    QMap<qint64, Block> m_blocks;
    QList<qint64> m_order;
};

} // namespace

AnthropicAgentModel::AnthropicAgentModel(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model))
{
}

Record AnthropicAgentModel::buildBody(const QString &model, const AgentConversation &conversation,
                                      const QList<AgentTool> &tools, bool stream)
{
    QStringList system;
    Record messages = Record::array();
    for (const AgentEntry &entry : conversation) {
        switch (entry.kind) {
        case AgentEntry::Kind::System:
            // System texts go in a field of their own, not among the messages; those from anywhere
            // in the conversation are gathered and later joined by a blank line.
            if (!entry.text.isEmpty())
                system << entry.text;
            break;
        case AgentEntry::Kind::User: {
            Record blocks = Record::array();
            for (const AgentAttachment &a : entry.attachments) {
                blocks.push_back({{"type", "image"},
                                  {"source",
                                   {{"type", "base64"},
                                    {"media_type", toStd(a.mimeType)},
                                    {"data", a.bytes.toBase64().toStdString()}}}});
            }
            // Images come before the text, and an image without text adds no empty text block.
            if (!entry.text.isEmpty() || blocks.empty())
                blocks.push_back({{"type", "text"}, {"text", toStd(entry.text)}});
            appendTurn(messages, "user", std::move(blocks));
            break;
        }
        case AgentEntry::Kind::Model: {
            Record blocks = Record::array();
            if (!entry.text.isEmpty())
                blocks.push_back({{"type", "text"}, {"text", toStd(entry.text)}});
            for (const AgentToolCall &c : entry.calls)
                blocks.push_back({{"type", "tool_use"}, {"id", toStd(c.id)}, {"name", toStd(c.name)}, {"input", c.arguments}});
            appendTurn(messages, "assistant", std::move(blocks));
            break;
        }
        case AgentEntry::Kind::ToolResults: {
            Record blocks = Record::array();
            for (const AgentToolResult &r : entry.results) {
                // The id must be that of the tool_use block it answers, or the API refuses the
                // request.
                Record block = {{"type", "tool_result"}, {"tool_use_id", toStd(r.callId)}, {"content", toStd(r.text())}};
                if (r.isError)
                    block["is_error"] = true;
                blocks.push_back(std::move(block));
            }
            appendTurn(messages, "user", std::move(blocks));
            break;
        }
        }
    }
    Record body = Record::object();
    body["model"] = toStd(model);
    body["max_tokens"] = maxTokens;
    if (!system.isEmpty())
        body["system"] = toStd(system.join(QStringLiteral("\n\n")));
    body["messages"] = std::move(messages);
    if (!tools.isEmpty()) {
        Record list = Record::array();
        for (const AgentTool &t : tools)
            list.push_back({{"name", toStd(t.name)}, {"description", toStd(t.description)}, {"input_schema", t.parameters}});
        body["tools"] = std::move(list);
    }
    body["stream"] = stream;
    return body;
}

HttpRequest AnthropicAgentModel::buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                                              bool stream) const
{
    // The path is joined as text, so the base URL has to hold any version part: one ending in
    // "/v1" gives "/v1/messages".
    HttpRequest request = HttpRequest::post(QUrl(m_baseUrl + QStringLiteral("/messages")),
                                            json::dumpUtf8(buildBody(m_model, conversation, tools, stream)));
    request.header("x-api-key", m_apiKey.toUtf8());
    request.header("anthropic-version", "2023-06-01");
    return request;
}

AgentModelReply AnthropicAgentModel::parseReply(const QByteArray &body) const
{
    const std::optional<Record> reply = json::tryParse(body);
    if (!reply || !reply->is_object())
        throw AIServiceError(AIError::unreadable(body));
    if (json::getString(*reply, "type") == u"error")
        throw AIServiceError(anthropic::errorFromEvent(*reply, body));
    // A missing content array is an error, but an empty one gives a reply with neither text nor
    // calls.
    const auto content = reply->find("content");
    if (content == reply->end() || !content->is_array())
        throw AIServiceError(AIError::make(AIError::Kind::Reply, emptyResponseText()));
    AgentModelReply out;
    for (const Record &block : *content) {
        const QString type = json::getString(block, "type");
        if (type == u"text")
            out.text += json::getString(block, "text");
        else if (type == u"tool_use")
            out.calls << callFromBlock(block);
    }
    return out;
}

std::unique_ptr<AgentStreamDecoder> AnthropicAgentModel::streamDecoder() const
{
    // A decoder keeps the state of one reply, so each stream gets a new one.
    return std::make_unique<AnthropicStreamDecoder>();
}

} // namespace vanti
