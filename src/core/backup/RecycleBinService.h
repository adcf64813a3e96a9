#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>

namespace vanti {

// Keeps a copy of every deleted chat and role as one JSON file in the documents folder's
// "recycle_bin" folder, written before the original is removed. One process-wide instance.
class RecycleBinService
{
public:
    static RecycleBinService &instance();
    // Makes this bin the one that storage hands deleted chats and roles to (start-up).
    static void install();

    // Both complete only once the copy is completely on disk, and throw VantiError when it
    // cannot be written, so the caller keeps the original.
    QCoro::Task<void> moveToRecycleBin(Record chatRecord);
    QCoro::Task<void> moveRoleToRecycleBin(Record roleConfig);

    QString recycleBinDir();
    // The part of a copy's file name that stands for the item's id: the id itself when it is a
    // plain file name, else its readable characters and a digest of the whole id.
    static QString fileNameFor(const QString &id);

private:
    RecycleBinService() = default;
    QCoro::Task<void> writeCopy(Record item, QString type, QString namePrefix);
};

} // namespace vanti
