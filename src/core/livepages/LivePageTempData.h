#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vanti {

// The data object last opened for a live page in a chat: the file "<chat id>_<slug>.json" in
// the documents folder's "livepage_temp", holding the object's JSON and nothing else. A card
// writes it when it opens its page; the chat menu reads it to reopen the page with that data.
// A chat id or slug that is empty or could lead out of the folder ("/", "\", "..", NUL) never
// names a file: nothing is written and nothing is read. The file work runs on a worker.
class LivePageTempData
{
public:
    // Replaces the file with the data. Never fails towards the caller: a failure is logged
    // and swallowed.
    static QCoro::Task<void> saveToTempFile(QString chatId, QString slug, Record data);
    // The stored object; none when the file is absent, unreadable, damaged or not an object.
    static QCoro::Task<std::optional<Record>> loadFromTempFile(QString chatId, QString slug);

    // The file's path; empty when the names are refused or the folders are not set up.
    static QString tempFilePath(const QString &chatId, const QString &slug);
};

} // namespace vanti
