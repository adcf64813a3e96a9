#include "core/ai/filters/MarkdownUtils.h"

#include "core/platform/MarkupScan.h"

#include <algorithm>
#include <vector>

namespace vanti {

namespace {

// The words a fence may name, in the order they are tried: the first that the text starts
// with is taken ("c" before "css", so "```css" names "c").
constexpr QStringView kLanguages[] = {
    u"json",   u"xml",  u"javascript", u"java",     u"swift", u"dart", u"kotlin",
    u"python", u"ruby", u"csharp",     u"cpp",      u"c",     u"php",  u"go",
    u"html",   u"css",  u"yaml",       u"markdown", u"md",    u"bash", u"shell"};

// White space as the pattern engine reads \s without Unicode.
bool isAsciiSpace(char32_t u)
{
    return u == U' ' || (u >= U'\t' && u <= U'\r');
}

bool isAsciiSpace(QChar c)
{
    return isAsciiSpace(char32_t(c.unicode()));
}

char32_t unitAt(QStringView text, qsizetype at)
{
    return text[at].unicode();
}

char32_t unitAt(std::string_view text, qsizetype at)
{
    return uchar(text[size_t(at)]);
}

// fenceLanguageEnd of a text of UTF-16 units or of UTF-8 bytes: every word is ASCII, so a
// word matches the same units in either.
template<typename View>
qsizetype languageEnd(View text, qsizetype from, bool *settled)
{
    const qsizetype size = qsizetype(text.size()) - from;
    if (settled) {
        // Every word is of ASCII letters and at most ten long: past ten characters, or past
        // one that is no letter, no longer word can match.
        *settled = size >= 10;
        for (qsizetype i = 0; i < size && i < 10 && !*settled; ++i) {
            const char32_t u = unitAt(text, from + i);
            *settled = !((u >= U'a' && u <= U'z') || (u >= U'A' && u <= U'Z'));
        }
    }
    for (const QStringView language : kLanguages) {
        if (language.size() > size)
            continue;
        qsizetype i = 0;
        while (i < language.size() && unitAt(text, from + i) == language[i].unicode())
            ++i;
        if (i == language.size())
            return from + language.size();
    }
    return from;
}

} // namespace

qsizetype MarkdownUtils::fenceLanguageEnd(QStringView text, qsizetype from, bool *settled)
{
    return languageEnd(text, from, settled);
}

qsizetype MarkdownUtils::fenceLanguageEnd(std::string_view text, qsizetype from, bool *settled)
{
    return languageEnd(text, from, settled);
}

bool MarkdownUtils::isFenceBlank(QChar c)
{
    return isAsciiSpace(c);
}

bool MarkdownUtils::isFenceBlank(char c)
{
    return isAsciiSpace(char32_t(uchar(c)));
}

QString MarkdownUtils::cleanCodeBlocks(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Each fence with its body is replaced by the body, as a global replace of
    //   ```(?:json|xml|...|shell|)?(?:\s*\n)?([\s\S]*?)```
    // does, found in one scan: every place where three backticks start, in order.
    const QStringView view(text);
    std::vector<qsizetype> ticks;
    for (qsizetype at = MarkupScan::indexOf(view, u"```", 0); at >= 0;
         at = MarkupScan::indexOf(view, u"```", at + 1))
        ticks.push_back(at);
    if (ticks.size() < 2)
        return text.trimmed();
    QString out;
    qsizetype copied = 0;
    for (auto it = ticks.begin(); it != ticks.end();) {
        const qsizetype start = *it;
        qsizetype body = fenceLanguageEnd(view, start + 3);
        // Blanks up to the last line feed among them belong to the opening.
        qsizetype lastLineFeed = -1;
        for (qsizetype i = body; i < view.size() && isAsciiSpace(view[i]); ++i)
            if (view[i] == u'\n')
                lastLineFeed = i;
        if (lastLineFeed >= 0)
            body = lastLineFeed + 1;
        // No backticks lie between the opening and its body, so the closing fence is the
        // first one at or after the body, whatever the opening took.
        const auto close = std::lower_bound(it + 1, ticks.end(), body);
        if (close == ticks.end()) {
            ++it;
            continue;
        }
        out += view.mid(copied, start - copied);
        out += view.mid(body, *close - body);
        copied = *close + 3;
        it = std::lower_bound(close, ticks.end(), copied);
    }
    out += view.mid(copied);
    return out.trimmed();
}

} // namespace vanti
