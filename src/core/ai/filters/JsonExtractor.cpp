#include "core/ai/filters/JsonExtractor.h"

#include "core/platform/Log.h"
#include "core/platform/Regex.h"

namespace vanti {

QList<Record> JsonExtractor::extractJson(const QString &text)
{
    static const Regex span(QStringLiteral("[{\\[].*?[}\\]]"), Regex::DotAll);
    QList<Record> values;
    try {
        span.forEachMatch(text, [&values](const RegexMatch &m) {
            if (std::optional<Record> value = json::tryParse(m.captured()))
                values.append(std::move(*value));
            return true;
        });
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "JSON extraction failed:" << error.message();
    }
    return values;
}

std::optional<Record> JsonExtractor::extractFirstJson(const QString &text)
{
    QList<Record> values = extractJson(text);
    if (values.isEmpty())
        return std::nullopt;
    return std::move(values.first());
}

} // namespace vanti
