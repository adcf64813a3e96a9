#pragma once

#include "core/platform/Json.h"

#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

namespace vanti::json {

// Checks the whole text as tryParse does (the same depth limit), but builds only the listed
// members of a top-level object: the rest is read past, never kept (a few keys of a large
// file). nullopt when the text is not valid JSON or nests too deep; a valid text holding
// anything but an object gives null. With maxValues, the text holds at most that many values,
// those read past included, or gives nullopt too (see tryParseBounded; *why tells which).
std::optional<Record> tryParseMembers(std::string_view text,
                                      std::initializer_list<std::string_view> keys,
                                      qint64 maxValues = std::numeric_limits<qint64>::max(),
                                      Refusal *why = nullptr);

} // namespace vanti::json
