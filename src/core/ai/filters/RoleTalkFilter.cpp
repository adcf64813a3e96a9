#include "core/ai/filters/RoleTalkFilter.h"

#include "core/ai/filters/CotFilter.h"
#include "core/ai/filters/LivePageExtractor.h"
#include "core/ai/filters/StatusBarExtractor.h"
#include "core/platform/Log.h"
#include "core/platform/Regex.h"
#include "core/platform/ThinkTagFilter.h"

#include <QStringList>
#include <array>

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

// The text without its bracketed asides: \([^\)]*\)|（[^）]*）|\[[^\]]*\]|\{[^\}]*\}, each from
// its opening bracket to the first closing one of its kind. The next closing bracket of each
// kind is looked for once and kept while the scan passes openings before it, so that many
// openings without a closing one cost no more than one.
QString withoutBrackets(const QString &text)
{
    struct Kind
    {
        char16_t open;
        char16_t close;
        qsizetype next = -2; // the next closing bracket; -2 not looked for, -1 none left
    };
    std::array<Kind, 4> kinds{Kind{u'(', u')'}, Kind{u'（', u'）'}, Kind{u'[', u']'},
                              Kind{u'{', u'}'}};
    const QStringView view(text);
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < view.size(); ++at) {
        const char16_t c = view[at].unicode();
        for (Kind &kind : kinds) {
            if (c != kind.open)
                continue;
            if (kind.next == -2 || (kind.next >= 0 && kind.next <= at))
                kind.next = view.indexOf(QChar(kind.close), at + 1);
            if (kind.next < 0)
                break;
            out += view.sliced(copied, at - copied);
            copied = kind.next + 1;
            at = kind.next;
            break;
        }
    }
    if (copied == 0)
        return text;
    out += view.sliced(copied);
    return out;
}

} // namespace

QString RoleTalkFilter::filterByType(const QString &text, const QString &mode)
{
    static const Regex halfQuotes(QStringLiteral("\"([^\"]*)\""));
    static const Regex fullQuotes(QStringLiteral("\\u201C([^\\u201D]*)\\u201D"));
    static const Regex cornerBrackets(QStringLiteral("「([^」]*)」"));
    static const Regex symbols(
        QStringLiteral("[\\u{1F000}-\\u{1FFFF}]|[\\u{2600}-\\u{27BF}]|[\\u{2B00}-\\u{2BFF}]"),
        Regex::Unicode);

    try {
        QString result =
            LivePageExtractor::removeLivePageTags(StatusBarExtractor::removeStatusBarTags(text));
        result = filterCotDetails(ThinkTagFilter::filter(result));

        if (mode == InsideHalfQuotes || mode == InsideQuotes)
            result = joinQuoted(halfQuotes, result);
        else if (mode == InsideFullQuotes)
            result = joinQuoted(fullQuotes, result);
        else if (mode == InsideCornerBrackets)
            result = joinQuoted(cornerBrackets, result);
        else
            result = withoutBrackets(result);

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
