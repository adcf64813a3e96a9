#pragma once

#include "core/platform/Json.h"

// What the OpenAI-compatible chat service and the agent's OpenAI model both read from the wire.
namespace vanti::openai {

// The text of a reply's "error" member (a text or an object with "message"), or an empty text
// when there is none.
QString providerErrorText(const Record &reply);

} // namespace vanti::openai
