/*
 * Turns an agent conversation into a chat-completions request, and the answer, whole or streamed,
 * back into text and tool calls. buildRequest serialises what buildBody lays out; parseReply reads
 * a whole reply, while streamDecoder hands out a decoder that takes one SSE event at a time. The
 * decoder passes text on at once but holds tool calls back until the stream is over. Both paths
 * look for a provider error before they look for choices.
 */
#include "core/ai/openai/OpenAIAgentModel.h"

#include "core/ai/openai/OpenAIWire.h"
#include "core/platform/Text.h"

#include <QMap>

namespace vanti {

namespace {

// Without attachments the content is a plain string; with them it is a list of parts, the text
// first. A PNG holding the two bytes "Hi" would become "data:image/png;base64,SGk=".
Record userContent(const AgentEntry &entry)
{
    if (entry.attachments.isEmpty())
        return toStd(entry.text);
    Record parts = Record::array();
    parts.push_back({{"type", "text"}, {"text", toStd(entry.text)}});
    for (const AgentAttachment &a : entry.attachments) {
        const std::string url = "data:" + toStd(a.mimeType) + ";base64," + a.bytes.toBase64().toStdString();
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
    }
    return parts;
}

// Tool calls arrive in pieces keyed by their index; they are put together when the stream is
// over (after "[DONE]", or after a finish reason when the provider omits "[DONE]").
class OpenAIStreamDecoder : public AgentStreamDecoder
{
public:
    // Returns false once "[DONE]" or a failure has settled the outcome, and true while more events
    // are welcome.
    bool onEvent(const SseEvent &event, const TextSink &sink) override
    {
        const QByteArray data = event.data.trimmed();
        if (data.isEmpty())
            return true;
        // Must be tested before parsing: "[DONE]" is not valid JSON and would be reported as
        // unreadable.
        if (data == "[DONE]") {
            finishCalls();
            markComplete();
            return false;
        }
        const std::optional<Record> chunk = json::tryParse(data);
        if (!chunk || !chunk->is_object()) {
            fail(AIError::unreadable(data));
            return false;
        }
        // Comes before the choices test, since an error chunk usually has no choices and would be
        // skipped there without a trace.
        if (const QString error = openai::providerErrorText(*chunk); !error.isEmpty()) {
            AIError e = AIError::make(AIError::Kind::Provider, error);
            e.body = data;
            fail(e);
            return false;
        }
        const auto choices = chunk->find("choices");
        if (choices == chunk->end() || !choices->is_array() || choices->empty())
            return true;
        const Record &first = choices->front();
        const Record delta = first.is_object() ? first.value("delta", Record::object()) : Record::object();
        if (delta.is_object()) {
            if (const auto content = delta.find("content"); content != delta.end() && content->is_string()) {
                const QString piece = json::toText(*content);
                m_text += piece;
                sink(piece);
            }
            if (const auto calls = delta.find("tool_calls"); calls != delta.end() && calls->is_array()) {
                for (const Record &c : *calls) {
                    // A piece without an index is taken as a new call: with calls 0 and 1 known,
                    // it gets index 2.
                    const qint64 index = json::getInt(c, "index", static_cast<qint64>(m_order.size()));
                    // The order of first arrival is noted separately because a QMap iterates by
                    // key.
                    if (!m_partial.contains(index))
                        m_order << index;
                    Partial &p = m_partial[index];
                    // A later id replaces the earlier one, while name and arguments are appended:
                    // the argument pieces {"a": and 1} join to {"a":1}.
                    if (const QString id = json::getString(c, "id"); !id.isEmpty())
                        p.id = id;
                    const Record fn = c.is_object() ? c.value("function", Record::object()) : Record::object();
                    p.name += json::getString(fn, "name");
                    p.arguments += json::getString(fn, "arguments");
                }
            }
        }
        // Only noted here, not acted upon, so that events after the finish reason, "[DONE]" among
        // them, are still read.
        if (first.is_object() && first.contains("finish_reason") && !first["finish_reason"].is_null())
            m_finished = true;
        return true;
    }

    // With neither "[DONE]" nor a finish reason the stream was cut off; false is returned and the
    // half-received calls are not handed out.
    bool finishAtEnd() override
    {
        if (!isComplete() && !m_finished)
            return false;
        finishCalls();
        return true;
    }

    void finishCalls()
    {
        // Both "[DONE]" and finishAtEnd lead here; without this guard each call would be added
        // twice.
        if (m_callsTaken)
            return;
        m_callsTaken = true;
        for (qint64 index : std::as_const(m_order)) {
            const Partial &p = m_partial[index];
            AgentToolCall call;
            // A call needs an id because its result is sent back under it; index 0 without one
            // becomes "call_0".
            call.id = p.id.isEmpty() ? QStringLiteral("call_%1").arg(index) : p.id;
            call.name = p.name;
            AgentChatModel::setArgumentsFromText(call, p.arguments);
            m_calls << call;
        }
    }

    // One tool call while its pieces are still coming in; the arguments are not valid JSON until
    // the last piece is there.
    struct Partial
    {
        QString id;
        QString name;
        QString arguments;
    };
    QMap<qint64, Partial> m_partial;
    QList<qint64> m_order;
    bool m_finished = false;
    bool m_callsTaken = false;
};

} // namespace

OpenAIAgentModel::OpenAIAgentModel(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model))
{
}

// Messages keep the order of the conversation, but one entry can give several: a ToolResults entry
// adds one message per result.
Record OpenAIAgentModel::buildBody(const QString &model, const AgentConversation &conversation,
                                   const QList<AgentTool> &tools, bool stream)
{
    Record messages = Record::array();
    for (const AgentEntry &entry : conversation) {
        switch (entry.kind) {
        case AgentEntry::Kind::System:
            messages.push_back({{"role", "system"}, {"content", toStd(entry.text)}});
            break;
        case AgentEntry::Kind::User:
            messages.push_back({{"role", "user"}, {"content", userContent(entry)}});
            break;
        case AgentEntry::Kind::Model: {
            Record m = Record::object();
            m["role"] = "assistant";
            if (entry.calls.isEmpty()) {
                m["content"] = toStd(entry.text);
            } else {
                // A turn that only calls tools has null content, not an empty string.
                m["content"] = entry.text.isEmpty() ? Record() : Record(toStd(entry.text));
                Record calls = Record::array();
                for (const AgentToolCall &c : entry.calls) {
                    calls.push_back({{"id", toStd(c.id)},
                                     {"type", "function"},
                                     {"function", {{"name", toStd(c.name)}, {"arguments", toStd(argumentsText(c))}}}});
                }
                m["tool_calls"] = std::move(calls);
            }
            messages.push_back(std::move(m));
            break;
        }
        case AgentEntry::Kind::ToolResults:
            // Every result carries the id of the call it answers, which must match an id sent in
            // an earlier "tool_calls" list.
            for (const AgentToolResult &r : entry.results)
                messages.push_back({{"role", "tool"}, {"tool_call_id", toStd(r.callId)}, {"content", toStd(r.text())}});
            break;
        }
    }
    Record body = Record::object();
    body["model"] = toStd(model);
    body["messages"] = std::move(messages);
    // Without tools the key is left out altogether instead of being sent as an empty list.
    if (!tools.isEmpty()) {
        Record list = Record::array();
        for (const AgentTool &t : tools) {
            list.push_back({{"type", "function"},
                            {"function",
                             {{"name", toStd(t.name)}, {"description", toStd(t.description)}, {"parameters", t.parameters}}}});
        }
        body["tools"] = std::move(list);
    }
    body["stream"] = stream;
    return body;
}

HttpRequest OpenAIAgentModel::buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                                           bool stream) const
{
    HttpRequest request = HttpRequest::post(QUrl(m_baseUrl + QStringLiteral("/chat/completions")),
                                            json::dumpUtf8(buildBody(m_model, conversation, tools, stream)));
    // An endpoint that needs no key gets no Authorization header, rather than a bearer token with
    // nothing in it.
    if (!m_apiKey.isEmpty())
        request.header("Authorization", "Bearer " + m_apiKey.toUtf8());
    return request;
}

// Gives either a reply or an AIServiceError: for a body that is not a JSON object, for an error
// named by the provider, and for a reply without a usable first choice.
AgentModelReply OpenAIAgentModel::parseReply(const QByteArray &body) const
{
    const std::optional<Record> reply = json::tryParse(body);
    if (!reply || !reply->is_object())
        throw AIServiceError(AIError::unreadable(body));
    if (const QString error = openai::providerErrorText(*reply); !error.isEmpty()) {
        AIError e = AIError::make(AIError::Kind::Provider, error);
        e.body = body;
        throw AIServiceError(e);
    }
    const auto choices = reply->find("choices");
    // The first choice must be an object, because value() below throws a JSON type error on
    // anything else.
    if (choices == reply->end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        throw AIServiceError(AIError::make(AIError::Kind::Reply, emptyResponseText()));
    const Record message = choices->front().value("message", Record::object());
    AgentModelReply out;
    out.text = json::getString(message, "content");
    if (const auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
        int index = 0;
        for (const Record &c : *calls) {
            AgentToolCall call;
            // A missing id is made up from the position in the list, so the second call becomes
            // "call_1".
            call.id = json::getString(c, "id", QStringLiteral("call_%1").arg(index));
            const Record fn = c.is_object() ? c.value("function", Record::object()) : Record::object();
            call.name = json::getString(fn, "name");
            const auto args = fn.is_object() ? fn.find("arguments") : fn.end();
            // Arguments normally come as JSON text, but an object is accepted too; it is dumped
            // again so that the raw text is filled in either way.
            if (args != fn.end() && args->is_object()) {
                call.arguments = *args;
                call.rawArguments = json::dumpQ(*args);
            } else {
                setArgumentsFromText(call, args != fn.end() ? json::toText(*args) : QString());
            }
            out.calls << call;
            ++index;
        }
    }
    return out;
}

// Each stream needs a decoder of its own, since the decoder collects the calls and end marks of a
// single reply.
std::unique_ptr<AgentStreamDecoder> OpenAIAgentModel::streamDecoder() const
{
    return std::make_unique<OpenAIStreamDecoder>();
}

} // namespace vanti
