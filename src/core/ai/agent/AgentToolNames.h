#pragma once

#include "core/ai/agent/AgentTool.h"

#include <QList>

namespace vanti::agenttools {

// The longest tool name the provider families accept.
constexpr int kMaxNameLength = 64;

// A name every family accepts: letters, digits, "_" and "-" only (others become "_"),
// starting with a letter or "_", at most 64 characters; "tool" when nothing is left.
QString safeName(const QString &name);

// The tools as they are offered to the model: each under a safe name that no tool before it
// in the list has taken ("search", then "search_2", "search_3"), so that the built-in tools,
// which come first, keep their names and a server's tool never hides another. Each handler
// is kept as it is, so a server's tool is still called with its own name.
QList<AgentTool> withOfferedNames(QList<AgentTool> tools);

} // namespace vanti::agenttools
