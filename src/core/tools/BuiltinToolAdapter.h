#pragma once

#include "core/ai/agent/AgentTool.h"
#include "core/tools/BuiltinTool.h"

namespace vanti {

// Built-in tools as the agent takes them: the same name, description and schema; the reply's
// JSON text is handed over as a map (or as the text itself when it is not JSON).
AgentTool toAgentTool(const BuiltinTool &tool);
QList<AgentTool> toAgentTools(const BuiltinToolList &tools);

} // namespace vanti
