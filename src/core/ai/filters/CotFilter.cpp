#include "core/ai/filters/CotFilter.h"

#include "core/platform/Log.h"
#include "core/platform/Regex.h"

namespace vanti {

QString filterCotDetails(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const Regex details(QStringLiteral("<details[^>]*>.*?</details>"),
                               Regex::CaseInsensitive | Regex::DotAll);
    static const Regex marker(QStringLiteral("<fakecot\\s*/?>"), Regex::CaseInsensitive);
    try {
        return details.replace(text, [](const RegexMatch &m) {
            const QStringView block = m.capturedView();
            return marker.contains(block) ? QString() : block.toString();
        });
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Chain-of-thought filter failed:" << error.message();
        return text;
    }
}

} // namespace vanti
