/*
 * Turns a decoded Anthropic error object into an AIError of the Provider kind, keeping the raw
 * bytes as its body.
 */
#include "core/ai/anthropic/AnthropicWire.h"

namespace vanti::anthropic {

AIError errorFromEvent(const Record &event, const QByteArray &raw)
{
    const Record error = event.is_object() && event.contains("error") ? event["error"] : Record::object();
    const QString type = json::getString(error, "type");
    const QString message = json::getString(error, "message");
    AIError e = AIError::make(AIError::Kind::Provider,
                              type.isEmpty() ? message : (message.isEmpty() ? type : type + QStringLiteral(": ") + message));
    // Reached when the event has no error object, or one whose type and message are both empty.
    if (e.message.isEmpty())
        e.message = QString::fromUtf8(raw);
    e.body = raw;
    return e;
}

} // namespace vanti::anthropic
