#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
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

    // The bin's entries of one kind: each file's object with "file_path" added (and
    // "deleted_at" from the file's modification time when it has none), newest deletion first.
    // Reads and decodes every file on a worker; an unreadable file is skipped, a bin that
    // cannot be listed gives an empty list.
    QCoro::Task<QList<Record>> getDeletedConversations();
    QCoro::Task<QList<Record>> getDeletedRoles();
    // Both lists from one reading of the folder (the page shows both). Without messages, the
    // conversations' "messages" are left on the worker: a page of cards needs none of them,
    // and a bin of long chats would otherwise be held, and freed, on the UI thread.
    struct Listing
    {
        QList<Record> conversations;
        QList<Record> roles;
    };
    QCoro::Task<Listing> getDeletedItems(bool withMessages = true);

    // The record kept at `filePath`, ready to be stored again: the bin's own members removed,
    // an id given when it has none. The file stays: the caller removes it with
    // deletePermanently once the record is safely stored, so a failure in between loses
    // nothing. Throws VantiError "Recycle bin file not found: <path>" when `filePath` is not a
    // file directly inside the bin, and the read or decode error otherwise.
    QCoro::Task<Record> restoreConversation(QString filePath);
    // The same for a role, with every value turned into text.
    QCoro::Task<Record> restoreRole(QString filePath);
    // Removes the file at `filePath`; a path that is not a file directly inside the bin
    // changes nothing and is no failure. Throws VantiError when the removal fails.
    QCoro::Task<void> deletePermanently(QString filePath);
    // Removes every file directly inside the bin, whatever it holds; subfolders stay. Stops at
    // the first failure and throws it.
    QCoro::Task<void> emptyRecycleBin();

    QString recycleBinDir();
    // The part of a copy's file name that stands for the item's id: the id itself when it is a
    // plain file name, else its readable characters and a digest of the whole id.
    static QString fileNameFor(const QString &id);

private:
    RecycleBinService() = default;
    QCoro::Task<void> writeCopy(Record item, QString type, QString namePrefix);

    QCoro::Task<Record> readForRestore(QString filePath);
};

} // namespace vanti
