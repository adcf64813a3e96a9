/*
 * Picks the candidate, its text and any refusal or error out of Gemini's loosely shaped JSON.
 * firstCandidate tests each level before it goes down, and partsText then works on the parts it
 * found. No state is kept between calls, so whole replies and streamed pieces are read alike.
 */
#include "core/ai/gemini/GeminiWire.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"

namespace vanti::gemini {

Candidate firstCandidate(const Record &reply)
{
    Candidate out;
    const auto candidates = reply.is_object() ? reply.find("candidates") : reply.end();
    if (candidates == reply.end() || !candidates->is_array() || candidates->empty())
        return out;
    // Set before the content is looked at, so a candidate with a finish reason but no parts still
    // differs from no candidate at all.
    out.present = true;
    const Record &first = candidates->front();
    out.finishReason = json::getString(first, "finishReason");
    const Record content = first.is_object() ? first.value("content", Record::object()) : Record::object();
    const Record parts = content.is_object() ? content.value("parts", Record::array()) : Record::array();
    if (parts.is_array())
        out.parts = parts;
    return out;
}

QString partsText(const Record &parts, bool describeOtherParts)
{
    QString text;
    for (const Record &part : parts) {
        // Parts {"text":"Hi"} and {"inlineData":{}} give "Hi[inlineData]" when other parts are
        // described, otherwise just "Hi".
        if (part.is_object() && part.contains("text") && part["text"].is_string())
            text += json::getString(part, "text");
        else if (describeOtherParts && part.is_object() && !part.empty())
            text += QStringLiteral("[") + toQ(part.begin().key()) + QStringLiteral("]");
    }
    return text;
}

std::optional<AIError> providerError(const Record &reply, const QByteArray &body)
{
    if (!reply.is_object() || !reply.contains("error"))
        return std::nullopt;
    const Record &error = reply["error"];
    const QString message = json::getString(error, "message");
    AIError e = AIError::make(AIError::Kind::Provider, message.isEmpty() ? json::dumpQ(error) : message);
    e.body = body;
    return e;
}

std::optional<QString> promptBlockReason(const Record &reply)
{
    if (!reply.is_object() || !reply.contains("promptFeedback"))
        return std::nullopt;
    const QString reason = json::getString(reply["promptFeedback"], "blockReason");
    // An unnamed reason still needs a value, because nullopt means that the prompt was not
    // refused.
    return reason.isEmpty() ? QStringLiteral("prompt") : reason;
}

AIError blockedError(const QString &reason)
{
    return AIError::make(AIError::Kind::Provider, T::pick("生成被拦截: ", "Generation blocked: ") + reason);
}

} // namespace vanti::gemini
