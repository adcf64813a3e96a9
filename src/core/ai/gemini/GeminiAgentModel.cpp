/*
 * Translates between an agent conversation and the JSON of Gemini's content generation calls, in
 * both directions. On the way out, buildRequest has buildBody and sanitizeSchema make the body and
 * leaves the URL and key header to GeminiService::generateRequest. On the way back, parseReply
 * reads a whole answer and GeminiStreamDecoder one event at a time; both pass the candidate's
 * parts to takeParts, which gathers visible text, tool calls and raw parts. The raw parts matter
 * on the next turn, when buildBody sends them back in place of parts rebuilt from text and calls.
 */
#include "core/ai/gemini/GeminiAgentModel.h"

#include "core/ai/gemini/GeminiService.h"
#include "core/ai/gemini/GeminiWire.h"

#include "core/platform/Text.h"

namespace vanti {

namespace {

// Adds the parts of one answer (or one streamed piece of it); answers the new visible text.
QString takeParts(const Record &parts, QString &text, QList<AgentToolCall> &calls, Record &raw)
{
    QString added;
    for (const Record &part : parts) {
        if (!part.is_object())
            continue;
        // Stored before any sorting, so thought parts and kinds of part not handled below are kept
        // too, in the order received.
        raw.push_back(part);
        if (const auto call = part.find("functionCall"); call != part.end() && call->is_object()) {
            AgentToolCall c;
            c.name = json::getString(*call, "name");
            c.id = json::getString(*call, "id");
            if (c.id.isEmpty()) {
                // The number is the count of calls gathered so far, and the list lives on between
                // streamed pieces, so numbering continues across chunks: a first call without an
                // id becomes "call_0", one that follows two others "call_2".
                c.id = QStringLiteral("call_%1").arg(calls.size());
                c.idFromModel = false;
            }
            const auto args = call->find("args");
            if (args != call->end() && args->is_object())
                c.arguments = *args;
            // Written again from the parsed arguments, so it may differ in spacing from what the
            // model sent; without an args object it shows the default value of c.arguments.
            c.rawArguments = json::dumpQ(c.arguments);
            calls << c;
        } else if (part.contains("text") && part["text"].is_string() && !json::getBool(part, "thought")) {
            // Thought text stays out of the visible answer, though its part is already in raw.
            added += json::getString(part, "text");
        }
    }
    // The running text grows by the same piece that is returned, so a stream can pass on only what
    // is new while m_text holds the whole answer.
    text += added;
    return added;
}

// Decodes one streamed reply: m_text, m_calls and m_raw grow from event to event, so a decoder
// must not be used for a second reply. onEvent answers false once it has recorded a failure and
// true otherwise.
class GeminiStreamDecoder : public AgentStreamDecoder
{
public:
    // Set up front so that a stream without parts still ends with an empty array, the shape
    // parseReply gives its raw parts.
    GeminiStreamDecoder() { m_raw = Record::array(); }

    bool onEvent(const SseEvent &event, const TextSink &sink) override
    {
        // A blank event has no JSON in it and would otherwise fail below as unreadable.
        if (event.data.trimmed().isEmpty())
            return true;
        const std::optional<Record> chunk = json::tryParse(event.data);
        if (!chunk || !chunk->is_object()) {
            fail(AIError::unreadable(event.data));
            return false;
        }
        if (const std::optional<AIError> error = gemini::providerError(*chunk, event.data)) {
            fail(*error);
            return false;
        }
        const gemini::Candidate candidate = gemini::firstCandidate(*chunk);
        // A block reason counts only in a chunk without a candidate; where there is one, its parts
        // are still read.
        if (const std::optional<QString> reason = gemini::promptBlockReason(*chunk); !candidate.present && reason) {
            fail(gemini::blockedError(*reason));
            return false;
        }
        // Checked before takeParts, so text in the same chunk is dropped. parseReply is milder: it
        // fails on these reasons only when the candidate has no parts.
        if (candidate.finishReason == u"SAFETY" || candidate.finishReason == u"RECITATION") {
            fail(gemini::blockedError(candidate.finishReason));
            return false;
        }
        const QString added = takeParts(candidate.parts, m_text, m_calls, m_raw);
        if (!added.isEmpty())
            sink(added);
        // Read after the parts, since the last chunk can bring text and reason together. Reasons
        // other than the two above complete the reply, "MAX_TOKENS" as much as "STOP".
        if (!candidate.finishReason.isEmpty())
            markComplete();
        return true;
    }
};

} // namespace

GeminiAgentModel::GeminiAgentModel(QString apiKey, QString baseUrl, QString model)
    : m_apiKey(std::move(apiKey)), m_baseUrl(std::move(baseUrl)), m_model(std::move(model))
{
}

// Copies the known keys and calls itself for the schemas nested under "properties", "items" and
// "anyOf"; the input is not changed. For example, {"type": "object", "additionalProperties":
// false} loses its second key and gains an empty "properties".
Record GeminiAgentModel::sanitizeSchema(const Record &schema)
{
    static const char *const known[] = {"type",      "format",    "title",     "description", "nullable",
                                        "enum",      "maxItems",  "minItems",  "properties",  "required",
                                        "minProperties", "maxProperties", "minLength", "maxLength", "pattern",
                                        "example",   "anyOf",     "propertyOrdering", "default", "items",
                                        "minimum",   "maximum"};
    // A schema need not be an object: true or null passes through as it is.
    if (!schema.is_object())
        return schema;
    Record out = Record::object();
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        const std::string &key = it.key();
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return key == k; }) == std::end(known))
            continue;
        if (key == "properties" && it->is_object()) {
            // The keys here are the tool's own parameter names, not schema words, so they are not
            // compared with the known list: a parameter called "path" stays, and only its schema
            // is reduced.
            Record props = Record::object();
            for (auto p = it->begin(); p != it->end(); ++p)
                props[p.key()] = sanitizeSchema(p.value());
            out[key] = std::move(props);
        } else if (key == "items") {
            out[key] = sanitizeSchema(*it);
        } else if (key == "anyOf" && it->is_array()) {
            Record list = Record::array();
            for (const Record &s : *it)
                list.push_back(sanitizeSchema(s));
            out[key] = std::move(list);
        } else if (key == "format" && json::getString(schema, "type") == u"string") {
            // The type was looked up in the source schema because out may not hold "type" yet. A
            // string's "uri" format is dropped here, while "int32" on an integer takes the last
            // branch and is kept.
            const QString format = json::toText(*it);
            if (format == u"enum" || format == u"date-time")
                out[key] = *it;
        } else {
            out[key] = *it;
        }
    }
    // An object without properties is refused; an empty map of them is fine.
    if (json::getString(out, "type") == u"object" && !out.contains("properties") && !out.contains("anyOf"))
        out["properties"] = Record::object();
    return out;
}

// System entries are collected from wherever they stand and joined with a blank line into one
// instruction; the others become contents in conversation order, with tool results under the
// "user" role.
Record GeminiAgentModel::buildBody(const AgentConversation &conversation, const QList<AgentTool> &tools)
{
    QStringList system;
    Record contents = Record::array();
    // Joins neighbouring entries of one role into a single content, so roles alternate: tool
    // results followed by a user message give one "user" content, the results' parts first.
    auto append = [&contents](const char *role, Record parts) {
        if (!contents.empty() && contents.back()["role"] == role) {
            for (Record &p : parts)
                contents.back()["parts"].push_back(std::move(p));
            return;
        }
        contents.push_back({{"role", role}, {"parts", std::move(parts)}});
    };
    for (const AgentEntry &entry : conversation) {
        switch (entry.kind) {
        case AgentEntry::Kind::System:
            if (!entry.text.isEmpty())
                system << entry.text;
            break;
        case AgentEntry::Kind::User: {
            Record parts = Record::array();
            parts.push_back({{"text", toStd(entry.text)}});
            for (const AgentAttachment &a : entry.attachments)
                parts.push_back({{"inlineData", {{"mimeType", toStd(a.mimeType)}, {"data", a.bytes.toBase64().toStdString()}}}});
            append("user", std::move(parts));
            break;
        }
        case AgentEntry::Kind::Model: {
            // The model's own parts go back unchanged: they may carry signatures it checks.
            if (entry.raw.is_array() && !entry.raw.empty()) {
                append("model", entry.raw);
                break;
            }
            Record parts = Record::array();
            // An entry with neither text nor calls gets an empty text part, so the parts list is
            // never empty; one with calls alone gets no text part.
            if (!entry.text.isEmpty() || entry.calls.isEmpty())
                parts.push_back({{"text", toStd(entry.text)}});
            for (const AgentToolCall &c : entry.calls)
                parts.push_back({{"functionCall", {{"name", toStd(c.name)}, {"args", c.arguments}}}});
            append("model", std::move(parts));
            break;
        }
        case AgentEntry::Kind::ToolResults: {
            Record parts = Record::array();
            for (const AgentToolResult &r : entry.results) {
                // The response has to be an object, so errors and plain values are wrapped: 42
                // becomes {"result": 42}, while an object goes as it is.
                Record response;
                if (r.isError)
                    response = {{"error", toStd(r.text())}};
                else if (r.value.is_object())
                    response = r.value;
                else
                    response = {{"result", r.value}};
                Record fn = {{"name", toStd(r.name)}, {"response", std::move(response)}};
                // An id made up in takeParts means nothing to the model, so only ids that came
                // from it are returned.
                if (r.idFromModel)
                    fn["id"] = toStd(r.callId);
                parts.push_back({{"functionResponse", std::move(fn)}});
            }
            append("user", std::move(parts));
            break;
        }
        }
    }
    Record body = Record::object();
    if (!system.isEmpty())
        body["systemInstruction"] = {{"parts", Record::array({{{"text", toStd(system.join(QStringLiteral("\n\n")))}}})}};
    body["contents"] = std::move(contents);
    if (!tools.isEmpty()) {
        Record declarations = Record::array();
        for (const AgentTool &t : tools) {
            declarations.push_back(
                {{"name", toStd(t.name)}, {"description", toStd(t.description)}, {"parameters", sanitizeSchema(t.parameters)}});
        }
        body["tools"] = Record::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    return body;
}

HttpRequest GeminiAgentModel::buildRequest(const AgentConversation &conversation, const QList<AgentTool> &tools,
                                           bool stream) const
{
    return GeminiService::generateRequest(m_baseUrl, m_model, m_apiKey,
                                          json::dumpUtf8(buildBody(conversation, tools)), stream);
}

// Throws AIServiceError for unreadable JSON, a provider error, a missing candidate or a blocked
// one without parts. A candidate that is merely empty for another reason comes back as a reply
// without text or calls.
AgentModelReply GeminiAgentModel::parseReply(const QByteArray &body) const
{
    const std::optional<Record> reply = json::tryParse(body);
    if (!reply || !reply->is_object())
        throw AIServiceError(AIError::unreadable(body));
    if (const std::optional<AIError> error = gemini::providerError(*reply, body))
        throw AIServiceError(*error);
    const gemini::Candidate candidate = gemini::firstCandidate(*reply);
    if (!candidate.present) {
        if (const std::optional<QString> reason = gemini::promptBlockReason(*reply))
            throw AIServiceError(gemini::blockedError(*reason));
        throw AIServiceError(AIError::make(AIError::Kind::Reply, emptyResponseText()));
    }
    // Parts that arrived before the model was stopped are kept as the answer, so the reason is an
    // error only when there are none.
    if (candidate.parts.empty() && (candidate.finishReason == u"SAFETY" || candidate.finishReason == u"RECITATION"))
        throw AIServiceError(gemini::blockedError(candidate.finishReason));
    AgentModelReply out;
    out.raw = Record::array();
    takeParts(candidate.parts, out.text, out.calls, out.raw);
    return out;
}

// A new decoder for each call, because it gathers the state of a single reply.
std::unique_ptr<AgentStreamDecoder> GeminiAgentModel::streamDecoder() const
{
    return std::make_unique<GeminiStreamDecoder>();
}

} // namespace vanti
