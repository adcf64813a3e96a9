#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// Live page tags in AI replies: <LivePage slug="..."> JSON object </LivePage>. The tag name is
// case-sensitive, the slug is the one attribute (in double quotes), and a body ends at the first
// following closing tag (tags do not nest). A body is valid when, trimmed, it decodes as strict
// JSON to an object.
class LivePageExtractor
{
public:
    // Whether the text holds at least one tag (whatever its body).
    static bool hasLivePageTag(const QString &text);
    // The text without its live page tags, trimmed; an empty text comes back unchanged.
    static QString removeLivePageTags(const QString &text);
    // The tags with a valid body, in text order: {"slug", "data", "startIndex", "endIndex"}
    // (offsets in UTF-16 code units, end just past the closing tag).
    static QList<Record> extractFromContent(const QString &text);
    // Slug -> data of the tags in the "content" of the last message only; a later tag of a
    // slug replaces the data of an earlier one.
    static Record extractFromMessages(const QList<Record> &messages);
    // The text cut into parts: {"type": "text", "content"} for the text between tags (kept
    // untrimmed, blank pieces left out) and for tags whose body is not a JSON object, and
    // {"type": "livepage", "content" (the whole tag), "slug", "data"} for the others. Tags
    // alone in a Markdown code fence are taken out of it first; a tag with a blank body is
    // dropped. When nothing is left and the text is not blank, the whole text is one part.
    static QList<Record> splitContentWithLivePages(const QString &text);
};

} // namespace vanti
