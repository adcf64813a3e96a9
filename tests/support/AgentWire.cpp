/*
 * Writes the replies a model would give and reads the requests an agent sends, in the JSON dialect
 * that m_family selects. Where a method tells the dialects apart, a family it does not test for
 * takes the last branch, which is the OpenAI-compatible form wherever that differs from the
 * others. A test scripts the results of toolCalls() and text() on a loopback server under path(),
 * then hands the received bodies to toolResults(), declaredTools() and echoedCalls(), which
 * flatten them into short strings to compare. The family name is the sole state, so the calls need
 * no order.
 */
#include "tests/support/AgentWire.h"

namespace vanti::test {

namespace {

// Taking a Record lets callers pass a braced list. Such a list becomes an object when its items
// are all pairs that start with a string, and an array otherwise; the arrays below are spelled
// Record::array() so that they don't depend on this rule.
QByteArray dump(const Record &r)
{
    return json::dumpUtf8(r);
}

} // namespace

QString AgentWire::baseUrl(const LoopbackServer &server) const
{
    // The result is the leading part of what path() gives for the same family, so the version
    // prefix must be changed in both.
    if (m_family == u"gemini")
        return server.url(QStringLiteral("/v1beta"));
    return server.url(QStringLiteral("/v1"));
}

QByteArray AgentWire::path(bool stream) const
{
    if (m_family == u"claude")
        return "/v1/messages";
    // Gemini selects streaming by the method name in the path, while the other families ignore the
    // argument here. The model's name is in the path too, so a config under test must use
    // gemini-test.
    if (m_family == u"gemini")
        return stream ? "/v1beta/models/gemini-test:streamGenerateContent" : "/v1beta/models/gemini-test:generateContent";
    return "/v1/chat/completions";
}

// An empty leadText leaves the text part out altogether. The arguments travel as a JSON object for
// Claude and Gemini when whole, and as JSON text inside a string for the OpenAI form.
ScriptedReply AgentWire::toolCalls(const QList<WireCall> &calls, bool stream,
                                   const QString &leadText) const
{
    const bool lead = !leadText.isEmpty();
    if (m_family == u"claude") {
        if (!stream) {
            Record content = Record::array();
            if (lead)
                content.push_back({{"type", "text"}, {"text", toStd(leadText)}});
            for (const WireCall &c : calls)
                content.push_back({{"type", "tool_use"}, {"id", toStd(c.id)}, {"name", toStd(c.name)}, {"input", c.arguments}});
            return ScriptedReply::json(dump({{"type", "message"}, {"role", "assistant"}, {"content", content}, {"stop_reason", "tool_use"}}));
        }
        QList<QByteArray> events;
        events << dump({{"type", "message_start"}, {"message", {{"role", "assistant"}}}});
        // Numbers the content blocks, text included: with a lead text the first call is block 1,
        // without one it is block 0.
        int index = 0;
        if (lead) {
            events << dump({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
            events << dump({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", toStd(leadText)}}}});
            events << dump({{"type", "content_block_stop"}, {"index", 0}});
            ++index;
        }
        for (const WireCall &c : calls) {
            // A call opens with an empty input object; its arguments follow as partial JSON under
            // the same index.
            events << dump({{"type", "content_block_start"}, {"index", index},
                            {"content_block", {{"type", "tool_use"}, {"id", toStd(c.id)}, {"name", toStd(c.name)}, {"input", Record::object()}}}});
            // The input arrives as JSON text cut in two.
            const std::string text = json::dump(c.arguments);
            // {"a":1} has 7 bytes, so half is 3 and the pieces are {"a and ":1}. Neither parses
            // alone, which makes the reader join them before parsing. Even {} is split, into { and
            // }.
            const size_t half = text.size() / 2;
            for (const std::string &piece : {text.substr(0, half), text.substr(half)})
                events << dump({{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}});
            events << dump({{"type", "content_block_stop"}, {"index", index}});
            ++index;
        }
        // The stop reason comes after the last block has closed, in an event of its own before the
        // closing one.
        events << dump({{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}});
        events << dump({{"type", "message_stop"}});
        return ScriptedReply::sse(events);
    }
    if (m_family == u"gemini") {
        Record parts = Record::array();
        // This format carries no call id, so c.id is dropped here and toolResults() goes by name
        // for this family.
        for (const WireCall &c : calls)
            parts.push_back({{"functionCall", {{"name", toStd(c.name)}, {"args", c.arguments}}}});
        // The finish reason is STOP although calls are asked for, so a reader has to find them by
        // their functionCall parts.
        const Record reply = {{"candidates", Record::array({{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}}})}};
        if (lead) {
            const Record leadPart = {{"text", toStd(leadText)}};
            // Streamed, the lead text is an event of its own without a finish reason, and the
            // calls follow together in a second one. Unlike the other families, the arguments are
            // not cut.
            if (stream) {
                const Record first = {{"candidates", Record::array({{{"content", {{"role", "model"}, {"parts", Record::array({leadPart})}}}}})}};
                return ScriptedReply::sse({dump(first), dump(reply)});
            }
            // Whole, the text has to be the first part of the same candidate, so it is inserted
            // into a copy ahead of the calls.
            Record whole = reply;
            whole["candidates"][0]["content"]["parts"].insert(whole["candidates"][0]["content"]["parts"].begin(), leadPart);
            return ScriptedReply::json(dump(whole));
        }
        return stream ? ScriptedReply::sse({dump(reply)}) : ScriptedReply::json(dump(reply));
    }
    // OpenAI-compatible
    if (!stream) {
        Record list = Record::array();
        for (const WireCall &c : calls)
            list.push_back({{"id", toStd(c.id)}, {"type", "function"}, {"function", {{"name", toStd(c.name)}, {"arguments", json::dump(c.arguments)}}}});
        // Without a lead text the content is null, not an empty string.
        return ScriptedReply::json(dump({{"choices", Record::array({{{"index", 0},
            {"message", {{"role", "assistant"}, {"content", lead ? Record(toStd(leadText)) : Record()}, {"tool_calls", list}}}, {"finish_reason", "tool_calls"}}})}}));
    }
    QList<QByteArray> chunks;
    if (lead)
        chunks << dump({{"choices", Record::array({{{"index", 0}, {"delta", {{"content", toStd(leadText)}}}}})}});
    // Counts the calls alone, so it starts at 0 even after a lead text, unlike the block index of
    // the Claude form.
    int index = 0;
    for (const WireCall &c : calls) {
        // Id and name come just once, with empty arguments. The pieces that follow carry the index
        // alone, so a reader must use it to tell which call they extend.
        chunks << dump({{"choices", Record::array({{{"index", 0}, {"delta", {{"tool_calls", Record::array({{{"index", index}, {"id", toStd(c.id)}, {"type", "function"},
            {"function", {{"name", toStd(c.name)}, {"arguments", ""}}}}})}}}}})}});
        const std::string text = json::dump(c.arguments);
        const size_t half = text.size() / 2;
        for (const std::string &piece : {text.substr(0, half), text.substr(half)})
            chunks << dump({{"choices", Record::array({{{"index", 0}, {"delta", {{"tool_calls", Record::array({{{"index", index}, {"function", {{"arguments", piece}}}}})}}}}})}});
        ++index;
    }
    // The finish reason travels with an empty delta, once the last piece of arguments is out.
    chunks << dump({{"choices", Record::array({{{"index", 0}, {"delta", Record::object()}, {"finish_reason", "tool_calls"}}})}});
    // A bare end marker, not JSON, so it bypasses dump().
    chunks << "[DONE]";
    return ScriptedReply::sse(chunks);
}

// The pieces are the deltas of a stream, or are joined into one text when whole. Streaming "Hel"
// and "lo" takes 7 events for Claude, 2 for Gemini and 4 for the OpenAI form, the end marker
// included.
ScriptedReply AgentWire::text(const QStringList &pieces, bool stream) const
{
    const QString whole = pieces.join(QString());
    if (m_family == u"claude") {
        if (!stream)
            return ScriptedReply::json(dump({{"type", "message"}, {"content", Record::array({{{"type", "text"}, {"text", toStd(whole)}}})}, {"stop_reason", "end_turn"}}));
        QList<QByteArray> events;
        events << dump({{"type", "message_start"}, {"message", {{"role", "assistant"}}}});
        events << dump({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
        // The pieces extend one and the same block, so the index stays 0.
        for (const QString &p : pieces)
            events << dump({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", toStd(p)}}}});
        events << dump({{"type", "content_block_stop"}, {"index", 0}});
        events << dump({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}});
        events << dump({{"type", "message_stop"}});
        return ScriptedReply::sse(events);
    }
    if (m_family == u"gemini") {
        if (!stream)
            return ScriptedReply::json(dump({{"candidates", Record::array({{{"content", {{"role", "model"}, {"parts", Record::array({{{"text", toStd(whole)}}})}}}, {"finishReason", "STOP"}}})}}));
        QList<QByteArray> chunks;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            Record candidate = {{"content", {{"role", "model"}, {"parts", Record::array({{{"text", toStd(pieces[i])}}})}}}};
            // Gemini has no separate closing event, so the last piece carries the finish reason:
            // of two pieces, the one at i = 1. An empty list gives a stream without events.
            if (i + 1 == pieces.size())
                candidate["finishReason"] = "STOP";
            chunks << dump({{"candidates", Record::array({candidate})}});
        }
        return ScriptedReply::sse(chunks);
    }
    if (!stream)
        return ScriptedReply::json(dump({{"choices", Record::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", toStd(whole)}}}, {"finish_reason", "stop"}}})}}));
    QList<QByteArray> chunks;
    for (const QString &p : pieces)
        chunks << dump({{"choices", Record::array({{{"index", 0}, {"delta", {{"content", toStd(p)}}}}})}});
    chunks << dump({{"choices", Record::array({{{"index", 0}, {"delta", Record::object()}, {"finish_reason", "stop"}}})}});
    chunks << "[DONE]";
    return ScriptedReply::sse(chunks);
}

QStringList AgentWire::toolResults(const Record &body) const
{
    QStringList out;
    if (m_family == u"claude") {
        // A request without messages gives an empty list. The loop keeps the copy returned by
        // value() alive, so references into it stay valid inside.
        for (const Record &m : body.value("messages", Record::array())) {
            // Plain text messages hold a string here and carry no results. The lookup is on a
            // const record, so the key itself must be present.
            if (!m["content"].is_array())
                continue;
            for (const Record &b : m["content"]) {
                if (json::getString(b, "type") != u"tool_result")
                    continue;
                // A failed call t1 with the text "no file" reads t1=error:no file, a successful
                // one t1=no file.
                out << json::getString(b, "tool_use_id") + u'=' + (json::getBool(b, "is_error") ? QStringLiteral("error:") : QString())
                           + json::toText(b["content"]);
            }
        }
        return out;
    }
    if (m_family == u"gemini") {
        for (const Record &c : body.value("contents", Record::array())) {
            for (const Record &p : c.value("parts", Record::array())) {
                if (!p.contains("functionResponse"))
                    continue;
                const Record &r = p["functionResponse"];
                const Record &response = r["response"];
                // An "error" key marks the failure and just its value is shown. Otherwise the
                // whole response object is written as JSON, wrapper included, as in
                // weather={"result":"sunny"}.
                const QString text = response.contains("error") ? QStringLiteral("error:") + json::toText(response["error"])
                                                                : json::dumpQ(response);
                out << json::getString(r, "name") + u'=' + text;
            }
        }
        return out;
    }
    // This format has no failure flag, so a failed tool's text appears without the "error:"
    // prefix, as the request sent it.
    for (const Record &m : body.value("messages", Record::array())) {
        if (json::getString(m, "role") == u"tool")
            out << json::getString(m, "tool_call_id") + u'=' + json::getString(m, "content");
    }
    return out;
}

QStringList AgentWire::declaredTools(const Record &body) const
{
    QStringList out;
    if (m_family == u"gemini") {
        // Gemini groups declarations inside the entries of "tools", so one entry can yield several
        // names; the order of the request is kept.
        for (const Record &t : body.value("tools", Record::array())) {
            for (const Record &d : t.value("functionDeclarations", Record::array()))
                out << json::getString(d, "name");
        }
        return out;
    }
    // Claude puts the name on the tool itself, the OpenAI form one level down under "function".
    for (const Record &t : body.value("tools", Record::array()))
        out << (m_family == u"claude" ? json::getString(t, "name") : json::getString(t["function"], "name"));
    return out;
}

QStringList AgentWire::echoedCalls(const Record &body) const
{
    QStringList out;
    if (m_family == u"claude") {
        for (const Record &m : body.value("messages", Record::array())) {
            // An assistant turn of plain text has a string as content and asks for nothing.
            if (json::getString(m, "role") != u"assistant" || !m["content"].is_array())
                continue;
            for (const Record &b : m["content"]) {
                // The input is an object here and is written out by dumpQ(), so the result does
                // not show how the request spaced it.
                if (json::getString(b, "type") == u"tool_use")
                    out << json::getString(b, "name") + u'(' + json::dumpQ(b["input"]) + u')';
            }
        }
        return out;
    }
    if (m_family == u"gemini") {
        for (const Record &c : body.value("contents", Record::array())) {
            // Gemini calls the assistant's role "model".
            if (json::getString(c, "role") != u"model")
                continue;
            for (const Record &p : c.value("parts", Record::array())) {
                if (p.contains("functionCall"))
                    out << json::getString(p["functionCall"], "name") + u'(' + json::dumpQ(p["functionCall"]["args"]) + u')';
            }
        }
        return out;
    }
    for (const Record &m : body.value("messages", Record::array())) {
        // Assistant messages that just speak have no "tool_calls" key and are passed over.
        if (json::getString(m, "role") != u"assistant" || !m.contains("tool_calls"))
            continue;
        // The arguments are already text and are shown as received, so a change in spacing or key
        // order shows up in the comparison, unlike in the other two families.
        for (const Record &c : m["tool_calls"])
            out << json::getString(c["function"], "name") + u'(' + json::getString(c["function"], "arguments") + u')';
    }
    return out;
}

} // namespace vanti::test
