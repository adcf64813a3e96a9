#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <optional>

namespace vanti::hub {

// One card of a hub source's "cards.json", as the discovery page lists it. (Not the character
// card file format: that is vanti::CharacterCard; this record points at such a file.)
struct CharacterCard
{
    QString id;
    QString name;
    QString filePath;  // the card file: absolute when it begins with "http", else under apiUrl
    QString coverPath; // a cover picture, same rule; may be empty
    QString gender;
    QString intro;
    QString description;
    QString personality;
    // Lists of resource entries ({"name", "path", ...}); nullopt when the card has no list.
    std::optional<Record> stories;
    std::optional<Record> eventBooks;
    std::optional<Record> knowledgeBases;
    std::optional<Record> promptInjections;
    QString apiUrl; // the "url" of the source that delivered the card

    // Reads one element of "cards". Throws VantiError when a required text is missing or not a
    // text, "uploadTime" is not an ISO-8601 date or date-time, or a present resource list is
    // not a list of objects.
    static CharacterCard fromJson(const Record &card, const QString &apiUrl);

    // filePath / coverPath when they begin with "http", else apiUrl + "/" + the path (one "/"
    // always inserted, whatever apiUrl ends with).
    QString imageUrl() const;
    QString coverUrl() const;
    bool hasStories() const { return stories && !stories->empty(); }

    // The argument of the character detail page: "name", "gender", "intro", "description",
    // "personality", "coverUrl" ("" without a cover), "imageUrl", "filePath" (as received) and
    // the four lists with absolute entry paths (null when absent), in this order.
    Record toCharacterMap() const;

    // An entry's "path" made absolute against a base URL: unchanged when missing, null, not a
    // text or beginning with "http"; else base + path, with one "/" between them (never two).
    static Record withAbsolutePath(const Record &entry, const QString &apiUrl);
};

} // namespace vanti::hub
