#include "core/ai/filters/JsonExtractor.h"

namespace vanti {

QList<Record> JsonExtractor::extractJson(const QString &text)
{
    // The spans [{\[].*?[}\]] of a global match, found in one scan: a span ends at the first
    // closing brace or bracket after its opening one, and without one no later span closes.
    QList<Record> values;
    const QStringView view(text);
    qsizetype from = 0;
    while (true) {
        qsizetype open = from;
        while (open < view.size() && view[open] != u'{' && view[open] != u'[')
            ++open;
        qsizetype close = open + 1;
        while (close < view.size() && view[close] != u'}' && view[close] != u']')
            ++close;
        if (close >= view.size())
            return values;
        if (std::optional<Record> value =
                json::tryParse(view.sliced(open, close + 1 - open).toString()))
            values.append(std::move(*value));
        from = close + 1;
    }
}

std::optional<Record> JsonExtractor::extractFirstJson(const QString &text)
{
    QList<Record> values = extractJson(text);
    if (values.isEmpty())
        return std::nullopt;
    return std::move(values.first());
}

} // namespace vanti
