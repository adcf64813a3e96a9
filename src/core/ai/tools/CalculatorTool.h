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

    // The shortest decimal text that reads back to the same double; plain notation from 1e-6
    // up to below 1e21, exponent notation outside ("1e+21", "1e-7"); ".0" is appended to a
    // form with neither point nor exponent.
    static QString numberText(double value);
};

} // namespace vanti
