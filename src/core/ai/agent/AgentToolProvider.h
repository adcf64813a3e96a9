#pragma once

#include "core/ai/agent/AgentTool.h"

#include <QList>
#include <qcoro/qcorotask.h>

namespace vanti {

// A source of further tools for agent mode, asked each time an agent is built for a chat (the
// MCP servers' tools). A failure to list them is dropped by the agent service: the agent is
// then built with the tools it was given.
class AgentToolProvider
{
public:
    virtual ~AgentToolProvider() = default;
    virtual QCoro::Task<QList<AgentTool>> getActiveTools() = 0;
};

} // namespace vanti
