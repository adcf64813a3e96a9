#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <optional>

namespace vanti {

// What a backup archive holds, before anything is restored: one list of items per restorable
// category plus a few facts about the file (the map the backup page shows and builds its
// selection from). Every category is gathered in a guarded section of its own: a damaged part
// empties or shortens its own list and the rest goes on. Nothing of the user's data is touched.
//
// The archive is read once, entry by entry: every entry is decrypted and checked as an
// extraction would (a damaged or wrongly keyed entry fails the preview), the entries an
// extraction leaves out are never read, the backed-up database is written into `workFolder`
// (removed afterwards) and opened as an untrusted file, and the JSON files are decoded as they
// stream by within the bounds of a backup's JSON file (see BackupSupport), so that only their
// few fields stay in memory and reading one that is too large stops where its decoding does.
// What the restore would leave out is told in "warnings" (texts in the chosen language, absent
// when there is nothing to tell): the entries the extraction skips and the JSON files that are
// damaged or too large to read. Runs on a worker.
class BackupPreview
{
public:
    // `chinese` chooses the texts of items that have none of their own and of the warnings.
    // Throws VantiError when the archive cannot be read or decrypted or holds no "index.json";
    // BackupUnreadableError (no password can help) when its entries declare impossible sizes
    // or its index is damaged, too large, or not a JSON object.
    static Record build(const QString &archivePath, const std::optional<QString> &password,
                        const QString &workFolder, bool chinese);
};

} // namespace vanti
