#pragma once

#include "core/backup/BackupZipReader.h"
#include "core/platform/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The worker steps of a selective restore (BackupService::restoreBackupSelective runs them in
// order and awaits each). Everything here reads and writes files or databases and waits for
// the disk: it is for workers only.
//
// Nothing from the archive is trusted: a path named by the index is checked before it is read
// or written, event book ids go through the path guard, and the backup's database is opened
// as an untrusted file whose rows (never its SQL) are copied column by column, the columns
// being those both the backup's and the local table have.
class BackupRestore
{
public:
    struct Plan
    {
        QString archive;
        std::optional<QString> password;
        QString documents;
        QString extraction;   // the "restore" folder of the temporary folder
        QString databasePath; // the local database file
        Record options = Record::object();
        Record detailedOptions = Record::object();
        bool chinese = false;
    };

    struct Extracted
    {
        Record index;
        BackupZipReader::Skipped skipped; // entries left out of the extraction
    };
    // Empties the extraction folder, extracts the archive into it and answers its decoded
    // index. Throws VantiError: the archive cannot be read or decrypted, has no index, or the
    // index is no JSON object.
    static Extracted extract(const Plan &plan);

    // What the file step could not put in place, by path below the backup's root ("chats/
    // c.json"), to be told with the result.
    struct Told
    {
        // Files of the backup that are damaged or too large to read, as the app would read
        // them: left out, never put in place.
        QStringList unreadable;
        // Files whose merge into the user's own was refused (the user's cannot be read, or the
        // merge failed): the user's file is kept as it is.
        QStringList notMerged;
    };
    // The content files, event books, memory files and media of the chosen categories. Throws
    // VantiError when "files" is no list of texts or a content file cannot be written; a
    // failure of the event books, the memories or the media is logged and the rest goes on.
    static Told restoreFiles(const Plan &plan, const Record &index);

    // What the database step will do, decided before the shared connection is closed.
    struct DatabaseWork
    {
        bool touchesLocal = false; // the shared connection must be closed first
        bool localExisted = true;
        QString backupFile;
        QStringList chatIds;
    };
    static DatabaseWork prepareDatabase(const Plan &plan);
    // The writes of the database step, on a connection of its own. Throws on any failure: each
    // chat (with its messages), the moments and the notepad rows are one transaction each, so
    // a failure leaves whole groups only.
    static void writeDatabase(const Plan &plan, const DatabaseWork &work);

    // Removes the extraction folder; logs the local event books when they were restored.
    static void finish(const Plan &plan);
    static void removeExtraction(const Plan &plan);

    // The relative paths of every regular file below folder (links are not followed), with
    // parentPath as their prefix; paths that start with one of the excluded prefixes are left
    // out, folders included. Never throws.
    static QStringList listFilesInDirectory(const QString &folder, const QStringList &excluded,
                                            const QString &parentPath = {});

    // An index path of a content category, checked: relative, "/"-separated, without ".",
    // ".." or empty components or backslashes, its first component being the prefix. Answers
    // nothing for a path that is refused.
    static std::optional<QString> checkedContentPath(const QString &path, const QString &prefix);
};

} // namespace vanti
