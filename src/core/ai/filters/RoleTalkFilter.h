#pragma once

#include "core/platform/Json.h"

#include <QString>

namespace vanti {

// Reduces a reply to the text that is spoken aloud, by the role's speech content filter mode.
class RoleTalkFilter
{
public:
    // Modes stored in a role config under "speech_content_filter".
    static inline const QString OutsideBrackets = QStringLiteral("outside_brackets");
    static inline const QString InsideQuotes = QStringLiteral("inside_quotes");
    static inline const QString InsideHalfQuotes = QStringLiteral("inside_half_quotes");
    static inline const QString InsideFullQuotes = QStringLiteral("inside_full_quotes");
    static inline const QString InsideCornerBrackets = QStringLiteral("inside_corner_brackets");

    // Markup removed, then by mode: the quoted parts joined by blanks (quote modes; empty when
    // there is none) or the text without bracketed parts (any other mode); emoji and symbols
    // removed last. Not trimmed at the end.
    static QString filterByType(const QString &text, const QString &mode);

    // filterByType with the role's mode ("outside_brackets" when it has none).
    static QString filter(const QString &text, const Record &roleConfig);
};

} // namespace vanti
