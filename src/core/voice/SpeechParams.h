#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QString>

namespace vanti {

// The speech parameters of an API config ("speechModelParams") and of a role
// ("language_params"): query-string texts whose dotted keys nest ("voice=v1&extra.rate=2"),
// typed for a request, and the compact JSON texts that name cached audio by them.
class SpeechParams
{
public:
    // {"voice": "v1", "extra": {"rate": "2"}}: leaves stay text, keys keep the place of their
    // first appearance (a repeated key takes the later value). Throws VantiError on a malformed
    // percent escape and on a dotted key under a key that holds text ("a=1&a.b=2").
    static Record parse(const QString &text);

    // Every leaf typed, into nested objects: "-2" an integer, "1.0" a double, "FALSE" a bool,
    // anything else ("1.", ".5", "1e3") stays text. Throws VantiError for an integer outside 64
    // bits.
    static Record convertMapValuesToAppropriateTypes(const Record &params);
    static Record convertToAppropriateType(const QString &text);

    // Compact JSON in which strings escape only the quotation mark, the backslash and control
    // characters, everything else written as it is. With sortKeys, object members at every level
    // are ordered by their keys' UTF-16 code units; else they keep their order. Cache file names
    // are digests of these texts, so they must not change with the JSON library's own writer.
    static QByteArray compactJson(const Record &value, bool sortKeys);
};

} // namespace vanti
