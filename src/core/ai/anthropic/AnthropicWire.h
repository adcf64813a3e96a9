#pragma once

#include "core/ai/AIError.h"
#include "core/platform/Json.h"

// What the Anthropic chat service and the agent's Anthropic model both read from the wire.
namespace vanti::anthropic {

// An "error" reply or stream event as an error: "type: message", or the raw text when it
// carries neither.
AIError errorFromEvent(const Record &event, const QByteArray &raw);

} // namespace vanti::anthropic
