#pragma once

#include "core/platform/Json.h"

#include <QString>

namespace vanti {

// The `calculator` tool: the four basic operations, powers and square roots on doubles.
class CalculatorTool
{
public:
    // The reply record for one call; never throws.
    static Record run(const Record &arguments);

    // Numbers in replies and expressions: shortestDoubleText.
    static QString numberText(double value);
};

} // namespace vanti
