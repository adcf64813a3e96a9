#pragma once

#include "core/platform/Json.h"

namespace vanti::json {

// The decoder alone, without the nesting limit, built in the same place as tryParse: only for
// measuring what the limit costs. Text from outside always goes through tryParse or parse.
std::optional<Record> tryParseWithoutDepthLimitForMeasuring(std::string_view text);

} // namespace vanti::json
