#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace vanti {

// A tool the model may call: a name (unique within one agent), a description in the display
// language, a JSON schema of its input (build one with ToolSchema) and an asynchronous handler.
// The handler gets the model's arguments as a JSON object and completes with its reply: a map
// (sent to the model as JSON text) or a text. A handler that throws does not end the turn: the
// agent hands the failure to the model as the tool's error.
struct AgentTool
{
    using Handler = std::function<QCoro::Task<Record>(Record arguments)>;

    QString name;
    QString description;
    Record parameters = Record::object();
    Handler handler;
};

} // namespace vanti
