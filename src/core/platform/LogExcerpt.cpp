#include "core/platform/LogExcerpt.h"

#include <algorithm>

namespace vanti {

QString logExcerpt(QStringView text)
{
    QString head = text.first(std::min(text.size(), kLogExcerptLength)).toString();
    // A pair cut in half at the end would be half a character.
    if (head.size() < text.size() && !head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    const bool cut = head.size() < text.size();
    head.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
    return QString::number(text.size()) + QStringLiteral(" characters: \"") + head +
           (cut ? QStringLiteral("...\"") : QStringLiteral("\""));
}

} // namespace vanti
