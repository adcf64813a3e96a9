#include "core/ai/filters/RoleTalkFilter.h"

#include "core/ai/filters/CotFilter.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/Log.h"
#include "core/platform/Regex.h"

#include <QStringList>

namespace vanti {

namespace {

QString joinQuoted(const Regex &quoted, const QString &text)
{
    QStringList parts;
    quoted.forEachMatch(text, [&parts](const RegexMatch &m) {
        if (m.capturedLength(1) > 0)
            parts << m.captured(1);
        return true;
    });
    return parts.join(QLatin1Char(' '));
}

} // namespace

QString RoleTalkFilter::filterByType(const QString &text, const QString &mode)
{
    static const Regex think(QStringLiteral("<think>[\\s\\S]*?</think>"));
    static const Regex unclosedThink(QStringLiteral("<think>[\\s\\S]*?$"));
    static const Regex halfQuotes(QStringLiteral("\"([^\"]*)\""));
    static const Regex fullQuotes(QStringLiteral("\\u201C([^\\u201D]*)\\u201D"));
    static const Regex cornerBrackets(QStringLiteral("「([^」]*)」"));
    static const Regex brackets(
        QStringLiteral("\\([^\\)]*\\)|（[^）]*）|\\[[^\\]]*\\]|\\{[^\\}]*\\}"));
    static const Regex symbols(
        QStringLiteral("[\\u{1F000}-\\u{1FFFF}]|[\\u{2600}-\\u{27BF}]|[\\u{2B00}-\\u{2BFF}]"),
        Regex::Unicode);

    try {
        QString result =
            LivePageExtractor::removeLivePageTags(StatusBarExtractor::removeStatusBarTags(text));
        result = filterCotDetails(unclosedThink.remove(think.remove(result)));

        if (mode == InsideHalfQuotes || mode == InsideQuotes)
            result = joinQuoted(halfQuotes, result);
        else if (mode == InsideFullQuotes)
            result = joinQuoted(fullQuotes, result);
        else if (mode == InsideCornerBrackets)
            result = joinQuoted(cornerBrackets, result);
        else
            result = brackets.remove(result);

        return symbols.remove(result);
    } catch (const RegexError &error) {
        // Speaking raw markup would be worse than speaking nothing.
        qCWarning(lcAi) << "Speech text filter failed:" << error.message();
        return QString();
    }
}

QString RoleTalkFilter::filter(const QString &text, const Record &roleConfig)
{
    QString mode = OutsideBrackets;
    if (roleConfig.is_object()) {
        const auto it = roleConfig.find("speech_content_filter");
        if (it != roleConfig.end() && it->is_string())
            mode = QString::fromStdString(it->get<std::string>());
    }
    return filterByType(text, mode);
}

} // namespace vanti
