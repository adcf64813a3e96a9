#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

namespace vanti {

// A tool offered to the model in agent mode: what the model sees (name, description, JSON
// schema of the parameters) and the handler run when the model calls it. The handler receives
// the call's arguments and always completes with the tool reply as JSON text; it never throws.
struct BuiltinTool
{
    using Handler = std::function<QCoro::Task<QString>(Record arguments)>;

    QString name;
    QString description;
    Record parameters; // {"type":"object","properties":{...}[,"required":[...]]}
    Handler handler;
};

using BuiltinToolList = QList<BuiltinTool>;

} // namespace vanti
