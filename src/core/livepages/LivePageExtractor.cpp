/*
 * Finds LivePage tags in text with three regular expressions, then turns their JSON bodies into
 * records, removes the tags, or splits the text into text and page parts. Detection and removal
 * look at the tag's shape alone, while extraction and splitting also need the body to be a JSON
 * object. The split unwraps fenced tags first, so its offsets refer to the unwrapped text. A
 * RegexError is logged and ends in a fallback result.
 */
#include "core/livepages/LivePageExtractor.h"

#include "core/platform/Log.h"
#include "core/platform/Regex.h"
#include "core/platform/Text.h"

namespace vanti {

namespace {

// The patterns are written as JavaScript reads them: there "\s" is also a no-break or
// ideographic space, another Unicode space separator, a line or paragraph separator or a byte
// order mark. The class is written out rather than taken from Unicode classes, which would
// widen the fence's "\w" beyond ASCII as well; "[\s\S]" (any character) stays as it is.
Regex tagPattern(QString pattern)
{
    static const QString blank = QStringLiteral(
        "[\\u0009-\\u000d\\u0020\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f"
        "\\u3000\\ufeff]");
    // Must come before the next replacement, which would rewrite the \s inside this class and
    // leave nothing here to match.
    pattern.replace(QStringLiteral("[\\s\\S]"), QStringLiteral("[^]"));
    pattern.replace(QStringLiteral("\\s"), blank);
    return Regex(pattern);
}

const Regex &detectPattern()
{
    // Built once, on the first call; the callers make that call inside their try blocks, so a
    // RegexError from it is handled there.
    static const Regex pattern =
        tagPattern(QStringLiteral(R"re(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)re"));
    return pattern;
}

// Group 1 is the slug and group 2 the body, which ends at the nearest closing tag.
const Regex &capturePattern()
{
    static const Regex pattern =
        tagPattern(QStringLiteral(R"re(<LivePage\s+slug="([^"]+)"\s*>([\s\S]*?)</LivePage>)re"));
    return pattern;
}

// Group 1 is what the fence holds. The lazy body grows until a closing tag is followed by the
// closing backticks, so two tags in one fence are unwrapped together.
const Regex &fencePattern()
{
    static const Regex pattern = tagPattern(QStringLiteral(
        R"re(```(?:[\w]*)\s*\n?(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)\s*\n?```)re"));
    return pattern;
}

// The data object of a tag body; otherwise none, with why in `error`.
std::optional<Record> bodyObject(QStringView body, QString &error)
{
    std::optional<Record> value = json::tryParse(body.trimmed().toString());
    if (!value) {
        error = QStringLiteral("not valid JSON");
        return std::nullopt;
    }
    // JSON such as 5 or [1] parses but is refused, so callers get an object or nothing.
    if (!value->is_object()) {
        error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return value;
}

} // namespace

bool LivePageExtractor::hasLivePageTag(const QString &text)
{
    if (text.isEmpty())
        return false;
    try {
        return detectPattern().contains(text);
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Live page tag search failed:" << error.message();
        return false;
    }
}

// Tags go whatever their body holds, and only the ends are trimmed: blanks on both sides of a
// removed tag stay. After an error the tags stay in.
QString LivePageExtractor::removeLivePageTags(const QString &text)
{
    if (text.isEmpty())
        return text;
    try {
        return detectPattern().remove(text).trimmed();
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Live page tag removal failed:" << error.message();
        return text.trimmed();
    }
}

// Gives the matches in text order, with endIndex just past the tag. After an error the matches
// found so far are still returned.
QList<Record> LivePageExtractor::extractFromContent(const QString &text)
{
    QList<Record> matches;
    if (text.isEmpty())
        return matches;
    qCDebug(lcAi).noquote() << "[LivePage] Extracting from content: " + text;
    try {
        capturePattern().forEachMatch(text, [&matches](const RegexMatch &m) {
            const QString slug = m.captured(1);
            if (m.capturedView(2).trimmed().isEmpty())
                return true;
            QString error;
            std::optional<Record> data = bodyObject(m.capturedView(2), error);
            if (!data) {
                qCDebug(lcAi).noquote()
                    << "[LivePage] Failed to parse JSON for slug=" + slug + ": " + error;
                return true;
            }
            qCDebug(lcAi).noquote() << "[LivePage] Extracted LivePage: slug=" + slug +
                                           ", data=" + json::dumpQ(*data);
            Record match = Record::object();
            match["slug"] = toStd(slug);
            match["data"] = std::move(*data);
            match["startIndex"] = m.capturedStart(0);
            match["endIndex"] = m.capturedEnd(0);
            matches.append(std::move(match));
            return true;
        });
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Live page extraction failed:" << error.message();
    }
    return matches;
}

Record LivePageExtractor::extractFromMessages(const QList<Record> &messages)
{
    Record result = Record::object();
    if (messages.isEmpty())
        return result;
    // Only the newest message counts; one that is not an object gives an empty content and so an
    // empty result.
    const Record &last = messages.constLast();
    const QString content = last.is_object() ? json::toText(json::valueOrNull(last, "content"))
                                             : QString();
    for (const Record &match : extractFromContent(content)) {
        const std::string slug = match["slug"].get<std::string>();
        qCDebug(lcAi).noquote() << "[LivePage] Extracted slug=" + toQ(slug) + " with " +
                                       QString::number(match["data"].size()) + " fields";
        // A slug used twice keeps the data of its later tag.
        result[slug] = match["data"];
    }
    return result;
}

QList<Record> LivePageExtractor::splitContentWithLivePages(const QString &text)
{
    QList<Record> parts;
    if (text.isEmpty())
        return parts;
    const auto textPart = [&parts](QString content) {
        parts.append(Record{{"type", "text"}, {"content", toStd(content)}});
    };
    QString unwrapped;
    try {
        unwrapped = fencePattern().replace(
            text, [](const RegexMatch &m) { return m.captured(1); });
        // Marks where unconsumed text starts. With a 40-character tag at offset 2, the text before
        // it is characters 0 to 1, and the rest is read from 42.
        qsizetype previousEnd = 0;
        capturePattern().forEachMatch(unwrapped, [&](const RegexMatch &m) {
            const QStringView between =
                QStringView(unwrapped).mid(previousEnd, m.capturedStart(0) - previousEnd);
            if (!between.trimmed().isEmpty())
                textPart(between.toString());
            // Moved on before the body is checked, so a tag that is dropped or kept as text is not
            // repeated in the next text part.
            previousEnd = m.capturedEnd(0);
            if (m.capturedView(2).trimmed().isEmpty())
                return true;
            QString error;
            std::optional<Record> data = bodyObject(m.capturedView(2), error);
            if (!data) {
                qCDebug(lcAi).noquote() << "[LivePage] Failed to parse JSON, treating as text: " + error;
                textPart(m.captured(0));
                return true;
            }
            Record page = Record::object();
            page["type"] = "livepage";
            page["content"] = toStd(m.captured(0));
            page["slug"] = toStd(m.captured(1));
            page["data"] = std::move(*data);
            parts.append(std::move(page));
            return true;
        });
        const QStringView rest = QStringView(unwrapped).mid(previousEnd);
        if (!rest.trimmed().isEmpty())
            textPart(rest.toString());
    } catch (const RegexError &error) {
        qCWarning(lcAi) << "Live page split failed:" << error.message();
        // A half-done split is dropped so that the fallback below gives the whole text once;
        // unwrapped is still empty when the fence step was what failed.
        parts.clear();
        if (unwrapped.isEmpty())
            unwrapped = text;
    }
    // Also reached when tags with blank bodies were all there was: they yield no part, so the text
    // comes back whole, tags included. Blank text gives no parts.
    if (parts.isEmpty() && !unwrapped.trimmed().isEmpty())
        textPart(unwrapped);
    return parts;
}

} // namespace vanti
