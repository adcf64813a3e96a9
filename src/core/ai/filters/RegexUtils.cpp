/*
 * Runs a search-and-replace rule over a text: the pattern is compiled with fixed options, then the
 * replacement goes to the regex as it is or, when it holds a "$", is expanded anew for each match.
 * Compiling is separate from applying, so one compiled pattern can serve many texts. Nothing is
 * caught here, so a RegexError reaches the caller.
 */
#include "core/ai/filters/RegexUtils.h"

namespace vanti {

namespace {

bool isAsciiDigit(QChar c)
{
    // ASCII only, unlike QChar::isDigit, which also accepts the digits of other scripts.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

qsizetype digitsEnd(const QString &text, qsizetype from)
{
    qsizetype end = from;
    while (end < text.size() && isAsciiDigit(text.at(end)))
        ++end;
    return end;
}

} // namespace

QString applySingleRegex(const QString &input, const QString &pattern, const QString &replacement)
{
    return applyCompiledRegex(compileRulePattern(pattern), input, replacement);
}

Regex compileRulePattern(const QString &pattern)
{
    return Regex::user(pattern, Regex::MultiLine | Regex::DotAll);
}

QString applyCompiledRegex(const Regex &regex, QStringView input, const QString &replacement,
                           Regex::Budget *budget)
{
    if (replacement.contains(QLatin1Char('$'))) {
        return regex.replace(
            input,
            [&replacement](const RegexMatch &m) {
                return expandTemplateWithGroups(replacement, m);
            },
            budget);
    }
    return regex.replace(input, replacement, budget);
}

// One pass over the template, so that neither the template's own text nor the inserted group
// texts can be taken for an escaped reference.
QString expandTemplateWithGroups(const QString &replacementTemplate, const RegexMatch &match)
{
    const QString &t = replacementTemplate;
    QString out;
    out.reserve(t.size());
    qsizetype i = 0;
    while (i < t.size()) {
        const QChar c = t.at(i);
        // Without this branch the backslash would be copied alone and the "$1" after it expanded
        // on the next turn.
        if (c == QLatin1Char('\\') && i + 2 < t.size() && t.at(i + 1) == QLatin1Char('$') &&
            isAsciiDigit(t.at(i + 2))) {
            const qsizetype end = digitsEnd(t, i + 2);
            out.append(QStringView(t).mid(i, end - i)); // kept as written, backslash included
            i = end;
            continue;
        }
        if (c == QLatin1Char('$') && i + 1 < t.size() && isAsciiDigit(t.at(i + 1))) {
            const qsizetype end = digitsEnd(t, i + 1);
            bool ok = false;
            const qlonglong n = QStringView(t).mid(i + 1, end - i - 1).toLongLong(&ok);
            // With one group, "$12" inserts nothing: it is not read as group 1 followed by "2". A
            // number too large for qlonglong clears ok and vanishes likewise. The bound also keeps
            // the cast to int lossless.
            if (ok && n >= 0 && n <= match.groupCount())
                out.append(match.capturedView(int(n)));
            i = end;
            continue;
        }
        out.append(c);
        ++i;
    }
    return out;
}

} // namespace vanti
