#pragma once

#include "core/platform/Json.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// What the user chose before a selective restore, and the one place that reads it.
//
// The restore options map a category key to a Boolean; a category is restored only when its
// key maps to exactly true. The detailed options map a category key to a per-item map from an
// item key ("<id>:<label>") to a Boolean; an entry is chosen only when its value is exactly
// true. Each consumer of a per-item map (the config merge, the content files, the memory
// files, the database chats, the notepad rows, the media) asks its own question below, with
// its own answer for an absent map, an empty map and a map in which nothing is chosen.
class RestoreSelection
{
public:
    // The 13 category keys of the restore options, in the page's order.
    static const QStringList &optionKeys();
    // The 11 categories that have items (detailed options), in the page's order.
    static const QStringList &itemCategories();
    // Both maps as the page starts them: every option true; every category an empty map.
    static Record defaultOptions();
    static Record emptyDetailedOptions();

    // The item key the page builds for a preview item: its "id" as text (empty when it has
    // none), ":", and its "name", else "title", else "fileName", else "unnamed".
    static QString itemKey(const Record &item);
    // The key the config merge matches a role or mask config with: "<id>:<name>", "unnamed"
    // when the name is missing or null. Equal to itemKey for a config that has a name.
    static QString configKey(const Record &config);
    // The text before the first colon; the whole key when it has none.
    static QString idPart(const QString &key);
    // Only the value true counts; "true", 1 and anything else do not.
    static bool isChosen(const Record &value);

    // Whether a category of the restore options is to be restored.
    static bool isCategoryChosen(const Record &options, const char *category);
    // The per-item map of a category, or nothing when the detailed options lack it (or it is
    // not a map).
    static std::optional<Record> itemMap(const Record &detailedOptions, const char *category);

    // ---- The consumers ----

    // Role and mask config merge: a config with an "id" passes when its configKey is present
    // and chosen. No map: every config.
    static bool configChosen(const std::optional<Record> &map, const Record &config);

    // Content files (chats, stories, knowledge books): the chosen id parts a file id must match,
    // or nothing when every file passes (no map, or an empty one). A non-empty map in which
    // nothing is chosen gives an empty set: no file passes.
    static std::optional<QSet<QString>> contentFileIds(const std::optional<Record> &map);

    // The id parts of every item of a map, chosen or not: the items the user was offered. A
    // file of the backup known by none of them was never offered (the preview could not read
    // it); no map gives none.
    static QSet<QString> offeredIds(const std::optional<Record> &map);

    // Memory files: the file names ("<id part>.json") to restore, in map order, or nothing when
    // every file is (no map). An empty map, or nothing chosen: an empty list.
    static std::optional<QStringList> memoryFileNames(const std::optional<Record> &map);

    // Database chats: the chosen non-empty id parts in map order, or nothing when every chat of
    // the backup is (no map, or an empty one).
    static std::optional<QStringList> databaseChatIds(const std::optional<Record> &map);

    // Notepad rows: whether the row with this id (its "id" as text, empty when null) is
    // restored. No map, an empty one or nothing chosen: every row.
    static bool notepadRowChosen(const std::optional<Record> &map, const QString &rowId);

    // Media files: the chosen non-empty id parts of the role and the mask maps together, or
    // nothing when both maps are absent (an unfiltered copy). An empty set lets every file pass.
    static std::optional<QSet<QString>> mediaIds(const std::optional<Record> &roleMap,
                                                 const std::optional<Record> &maskMap);

    // ---- File ids ----

    // The id a restore takes from a file name: the name without its last extension, and of
    // that, when it has parts joined by "_", the first part when it looks like an id, else the
    // last when that does.
    static QString extractIdFromFileName(const QString &fileName);
    // A lower-case UUID, a run of digits, or 1 to 16 ASCII letters and digits.
    static bool looksLikeId(const QString &text);
};

} // namespace vanti
