#pragma once

#include "core/platform/Json.h"

#include <QByteArray>

namespace vanti::test {

// `depth` arrays one inside the other around `inner`: "[[0]]" for depth 2.
inline QByteArray nestedArrays(int depth, const QByteArray &inner = "0")
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

// An object whose first member holds arrays `depth - 1` deep (the whole text nests `depth` deep),
// followed by a second member: the shape that made the decoder copy the deep member as the
// object grew.
inline QByteArray deepFirstMember(int depth)
{
    return "{\"a\":" + nestedArrays(depth - 1) + ",\"b\":0}";
}

} // namespace vanti::test
