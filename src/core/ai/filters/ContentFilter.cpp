/*
 * Strips a reply down to plain words in one pass of removals, followed by a pass that keeps listed
 * characters and one that evens out white space.
 */
#include "core/ai/filters/ContentFilter.h"

#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/Log.h"
#include "core/platform/Regex.h"
#include "core/platform/ThinkTagFilter.h"

namespace vanti {

// White space as JavaScript's \s knows it (the ideographic space of Chinese text among it).
#define VANTI_JS_SPACE                                                                             \
    "\\t\\n\\x0b\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff"

QString ContentFilter::filterForIndexing(const QString &text)
{
    if (text.isEmpty())
        return text;
    static const Regex tag(QStringLiteral("<[^>]*>"));
    static const Regex kept(QStringLiteral("[\\u4e00-\\u9fffa-zA-Z0-9" VANTI_JS_SPACE "]+"));
    static const Regex spaces(QStringLiteral("[" VANTI_JS_SPACE "]+"));
    try {
        // Think blocks go before the general tag removal: once "<think>plan</think>Hi" had lost
        // its tags, "planHi" would remain and the reasoning could no longer be told apart.
        const QString stripped =
            tag.remove(ThinkTagFilter::filter(StatusBarExtractor::removeStatusBarTags(text)));
        QString words;
        words.reserve(stripped.size());
        // Dropped characters leave no gap: "it's" becomes "its", while "a, b" keeps its blank and
        // becomes "a b".
        kept.forEachMatch(stripped, [&words](const RegexMatch &m) {
            words.append(m.capturedView());
            return true;
        });
        const QString result = spaces.replace(words, QStringLiteral(" ")).trimmed();
        return result;
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Index filter failed:" << error.message();
        return text;
    }
}

#undef VANTI_JS_SPACE

} // namespace vanti
