/*
 * Finds the error text in a reply, whichever of its usual shapes the provider chose.
 */
#include "core/ai/openai/OpenAIWire.h"

#include "core/platform/Text.h"

namespace vanti::openai {

QString providerErrorText(const Record &reply)
{
    if (!reply.is_object())
        return {};
    const auto error = reply.find("error");
    if (error == reply.end() || error->is_null())
        return {};
    if (error->is_string())
        return json::toText(*error);
    // An object without a message is shown whole: {"code":5} is returned as that JSON text.
    const QString message = json::getString(*error, "message");
    return message.isEmpty() ? json::dumpQ(*error) : message;
}

} // namespace vanti::openai
