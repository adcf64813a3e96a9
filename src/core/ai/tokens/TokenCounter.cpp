/*
 * Counts tokens with one shared vocabulary and falls back to an estimate from the UTF-8 length
 * when that vocabulary is missing or the encoder throws a VantiError. Context counts add up
 * message counts, which add up text counts, so the fallback is decided for each text on its own.
 */
#include "core/ai/tokens/TokenCounter.h"

#include "core/ai/tokens/Cl100kEncoding.h"
#include "core/platform/Log.h"

namespace vanti {

TokenCounter &TokenCounter::instance()
{
    static TokenCounter counter;
    return counter;
}

TokenCounter::TokenCounter()
{
    QString error;
    _encoding = Cl100kEncoding::loadEmbedded(&error);
    if (!_encoding)
        qCWarning(lcAi) << "Token counts are estimated: cl100k_base is unavailable:" << error;
}

TokenCounter::~TokenCounter() = default;

qsizetype TokenCounter::countTokens(const QString &text) const
{
    if (text.isEmpty())
        return 0;
    if (hasEncoding()) {
        try {
            return _encoding->countTokens(text);
        } catch (const VantiError &error) {
            qCWarning(lcAi) << "Token count estimated:" << error.message();
        }
    }
    // Adding 3 before the integer division rounds up: 5 bytes give 8 / 4 = 2.
    return (text.toUtf8().size() + 3) / 4;
}

qsizetype TokenCounter::countMessageTokens(const QString &role, const QString &content) const
{
    return countTokens(role) + countTokens(content) + 3;
}

qsizetype TokenCounter::countContextTokens(const QList<Record> &messages) const
{
    qsizetype total = 3;
    for (const Record &message : messages)
        total += countMessageTokens(json::getString(message, "role"),
                                    json::getString(message, "content"));
    return total;
}

} // namespace vanti
