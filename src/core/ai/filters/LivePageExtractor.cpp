#include "core/ai/filters/LivePageExtractor.h"

#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "core/platform/Text.h"

#include <algorithm>
#include <vector>

namespace vanti {

namespace {

// The tags are found by one scan that never looks at a character twice: a reply that opens
// many tags and closes none (or streams in piece by piece) must not cost the square of its
// length. The scan finds what these JavaScript patterns would find:
//   <LivePage\s+slug="([^"]+)"\s*>([\s\S]*?)</LivePage>
//   ```(?:[\w]*)\s*\n?(<LivePage\s+slug="[^"]+"\s*>[\s\S]*?</LivePage>)\s*\n?```
// where "\s" is also a no-break or ideographic space, another Unicode space separator, a line
// or paragraph separator or a byte order mark, and "\w" is ASCII only.

constexpr QStringView kOpen = u"<LivePage";
constexpr QStringView kClose = u"</LivePage>";
constexpr QStringView kFence = u"```";

bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0d) || u == 0x20 || u == 0xa0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200a) || u == 0x2028 || u == 0x2029 || u == 0x202f ||
           u == 0x205f || u == 0x3000 || u == 0xfeff;
}

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u'_';
}

qsizetype skipBlanks(QStringView text, qsizetype at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

// A whole tag: [start, end) with the slug and the body.
struct TagSpan
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype slugStart = 0;
    qsizetype slugEnd = 0;
    qsizetype bodyStart = 0;
    qsizetype bodyEnd = 0;
};

// The opening tag at `at` ("<LivePage" is there): where its slug lies and where it ends, or
// nothing when the rest does not follow. Each character it reads belongs to this tag alone (the
// slug stops at the first quote, and another tag's slug needs one), so the scan stays linear.
bool readOpening(QStringView text, qsizetype at, TagSpan &tag)
{
    qsizetype i = at + kOpen.size();
    const qsizetype afterName = i;
    i = skipBlanks(text, i);
    if (i == afterName || !text.mid(i).startsWith(u"slug=\""))
        return false;
    tag.slugStart = i + 6;
    const qsizetype quote = text.indexOf(u'"', tag.slugStart);
    if (quote <= tag.slugStart)
        return false;
    tag.slugEnd = quote;
    i = skipBlanks(text, quote + 1);
    if (i >= text.size() || text[i] != u'>')
        return false;
    tag.start = at;
    tag.bodyStart = i + 1;
    return true;
}

// Calls visit(tag) for each tag in text order, as the global pattern matches them; visit
// answers whether to go on.
template <typename Visit> void forEachTag(QStringView text, Visit &&visit)
{
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(kOpen, from);
        if (at < 0)
            return;
        TagSpan tag;
        if (!readOpening(text, at, tag)) {
            from = at + 1;
            continue;
        }
        // Any later opening ends at or after this one: without a closing tag after it, none
        // follows at all.
        const qsizetype close = text.indexOf(kClose, tag.bodyStart);
        if (close < 0)
            return;
        tag.bodyEnd = close;
        tag.end = close + kClose.size();
        if (!visit(tag))
            return;
        from = tag.end;
    }
}

// The text with each tag alone in a code fence taken out of its fence. Inside a fence the body
// runs to the first closing tag that the fence's end follows (the lazy body gives way to it).
QString unwrapFences(QStringView text)
{
    // The closing tags that blanks and a fence follow, in text order.
    std::vector<qsizetype> fencedCloses;
    for (qsizetype close = text.indexOf(kClose); close >= 0;
         close = text.indexOf(kClose, close + kClose.size())) {
        const qsizetype after = skipBlanks(text, close + kClose.size());
        if (text.mid(after).startsWith(kFence))
            fencedCloses.push_back(close);
    }
    if (fencedCloses.empty())
        return text.toString();

    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype fence = text.indexOf(kFence, from);
        if (fence < 0)
            break;
        qsizetype i = fence + kFence.size();
        while (i < text.size() && isWordChar(text[i]))
            ++i;
        i = skipBlanks(text, i);
        TagSpan tag;
        if (!text.mid(i).startsWith(kOpen) || !readOpening(text, i, tag)) {
            from = fence + 1;
            continue;
        }
        const auto close =
            std::lower_bound(fencedCloses.begin(), fencedCloses.end(), tag.bodyStart);
        if (close == fencedCloses.end()) {
            from = fence + 1;
            continue;
        }
        tag.end = *close + kClose.size();
        const qsizetype fenceEnd = skipBlanks(text, tag.end) + kFence.size();
        out += text.mid(copied, fence - copied);
        out += text.mid(tag.start, tag.end - tag.start);
        copied = fenceEnd;
        from = fenceEnd;
    }
    out += text.mid(copied);
    return out;
}

// The data object of a tag body; otherwise none, with why in `error`.
std::optional<Record> bodyObject(QStringView body, QString &error)
{
    std::optional<Record> value = json::tryParse(body.trimmed().toString());
    if (!value) {
        error = QStringLiteral("not valid JSON");
        return std::nullopt;
    }
    if (!value->is_object()) {
        error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return value;
}

} // namespace

bool LivePageExtractor::hasLivePageTag(const QString &text)
{
    bool found = false;
    forEachTag(text, [&found](const TagSpan &) {
        found = true;
        return false;
    });
    return found;
}

QString LivePageExtractor::removeLivePageTags(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out;
    qsizetype copied = 0;
    forEachTag(text, [&](const TagSpan &tag) {
        out += QStringView(text).mid(copied, tag.start - copied);
        copied = tag.end;
        return true;
    });
    if (copied == 0)
        return text.trimmed(); // the text itself, not a copy, when it has no tag
    out += QStringView(text).mid(copied);
    return out.trimmed();
}

QList<Record> LivePageExtractor::extractFromContent(const QString &text)
{
    QList<Record> matches;
    if (text.isEmpty())
        return matches;
    qCDebug(lcAi).noquote() << "[LivePage] Extracting from content:" << logExcerpt(text);
    const QStringView view(text);
    forEachTag(view, [&](const TagSpan &tag) {
        const QStringView body = view.mid(tag.bodyStart, tag.bodyEnd - tag.bodyStart);
        if (body.trimmed().isEmpty())
            return true;
        const QString slug = view.mid(tag.slugStart, tag.slugEnd - tag.slugStart).toString();
        QString error;
        std::optional<Record> data = bodyObject(body, error);
        if (!data) {
            qCDebug(lcAi).noquote()
                << "[LivePage] Failed to parse JSON for slug=" + slug + ": " + error;
            return true;
        }
        qCDebug(lcAi).noquote() << "[LivePage] Extracted LivePage: slug=" + slug +
                                       ", data=" + logExcerpt(json::dumpQ(*data));
        Record match = Record::object();
        match["slug"] = toStd(slug);
        match["data"] = std::move(*data);
        match["startIndex"] = tag.start;
        match["endIndex"] = tag.end;
        matches.append(std::move(match));
        return true;
    });
    return matches;
}

Record LivePageExtractor::extractFromMessages(const QList<Record> &messages)
{
    Record result = Record::object();
    if (messages.isEmpty())
        return result;
    const Record &last = messages.constLast();
    const QString content = last.is_object() ? json::toText(json::valueOrNull(last, "content"))
                                             : QString();
    for (const Record &match : extractFromContent(content)) {
        const std::string slug = match["slug"].get<std::string>();
        qCDebug(lcAi).noquote() << "[LivePage] Extracted slug=" + toQ(slug) + " with " +
                                       QString::number(match["data"].size()) + " fields";
        result[slug] = match["data"];
    }
    return result;
}

QList<Record> LivePageExtractor::splitContentWithLivePages(const QString &text)
{
    QList<Record> parts;
    if (text.isEmpty())
        return parts;
    const auto textPart = [&parts](QStringView content) {
        parts.append(Record{{"type", "text"}, {"content", toStd(content.toString())}});
    };
    const QString unwrapped = unwrapFences(text);
    const QStringView view(unwrapped);
    qsizetype previousEnd = 0;
    forEachTag(view, [&](const TagSpan &tag) {
        const QStringView between = view.mid(previousEnd, tag.start - previousEnd);
        if (!between.trimmed().isEmpty())
            textPart(between);
        previousEnd = tag.end;
        const QStringView body = view.mid(tag.bodyStart, tag.bodyEnd - tag.bodyStart);
        if (body.trimmed().isEmpty())
            return true;
        const QStringView whole = view.mid(tag.start, tag.end - tag.start);
        QString error;
        std::optional<Record> data = bodyObject(body, error);
        if (!data) {
            qCDebug(lcAi).noquote()
                << "[LivePage] Failed to parse JSON, treating as text: " + error;
            textPart(whole);
            return true;
        }
        Record page = Record::object();
        page["type"] = "livepage";
        page["content"] = toStd(whole.toString());
        page["slug"] = toStd(view.mid(tag.slugStart, tag.slugEnd - tag.slugStart).toString());
        page["data"] = std::move(*data);
        parts.append(std::move(page));
        return true;
    });
    const QStringView rest = view.mid(previousEnd);
    if (!rest.trimmed().isEmpty())
        textPart(rest);
    if (parts.isEmpty() && !view.trimmed().isEmpty())
        textPart(view);
    return parts;
}

} // namespace vanti
