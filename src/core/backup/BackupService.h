#pragma once

#include "core/backup/BackupZipReader.h"
#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <QThreadPool>
#include <optional>

namespace vanti {

class PreferenceStore;
class StorageService;

// Backup of all the user's data into one ZIP archive (optionally password-protected), the
// preview of such an archive and the selective restore from it. The file and database work
// runs on workers; the UI thread only awaits it. One operation runs at a time in the whole
// process: a second call while one runs fails with a VantiError saying so.
//
// An operation takes what it needs of this object before its first wait: the caller (a page)
// may go away meanwhile, and the operation goes on to its end without it.
class BackupService
{
public:
    explicit BackupService(StorageService &storage);

    // Writes "vanti_backup_<ms>.zip" (owner-only) into the temporary folder and answers its
    // path: the typed preferences, the database (one consistent snapshot), the chat, story and
    // knowledge book folders, the memory files, the images that roles and masks reference and
    // the event books. An empty password writes plain entries; any other encrypts every entry.
    // Throws VantiError (a password of anything but printable ASCII is refused, see
    // BackupZipWriter::isAcceptedPassword); a failed backup leaves no archive.
    QCoro::Task<QString> createBackup(QString password);
    // Why a new backup's password is refused, in the user's language: the characters it may
    // hold. Shown where the password is typed, and the text createBackup throws with.
    static QString refusedPasswordText();

    // What the archive holds, for the backup page (see BackupPreview). The password is used
    // as given (absent for a plain archive). Throws VantiError when the archive cannot be read
    // or decrypted or holds no valid index.
    QCoro::Task<Record> getBackupPreview(QString file, std::optional<QString> password);

    // Brings the chosen parts of the archive back (see RestoreSelection for both maps): the
    // chosen preferences, content files, event books and memory files, the media, and the
    // database rows of the chosen chats, moments and notepad entries. ok when the run reached
    // its end; not (logged, and why in `error`) when a step failed, and then the steps before
    // it stay done.
    // Never throws. Pending preference writes are awaited before any preference is read, and
    // the preference writes of the restore before it answers. A restore that writes database
    // rows closes the shared database connection and leaves it closed: the caller asks the
    // user to restart.
    struct RestoreResult
    {
        bool ok = false;
        // The entries of the archive left out (unsafe paths, links, names too deep or too
        // long), to be told with the result.
        BackupZipReader::Skipped skipped;
        // Files of the backup left out as damaged or too large to read, and files not merged
        // into the user's own (which were kept), by path in the backup.
        QStringList unreadable;
        QStringList notMerged;
        // All that was left out or kept, in the user's language; empty when nothing was.
        QString notice() const;
        // Why the restore failed, for the user (a damaged backup, a full disk, ...).
        QString error;
    };
    QCoro::Task<RestoreResult> restoreBackupSelective(QString file, Record options,
                                                      Record detailedOptions,
                                                      std::optional<QString> password);

    // The thread that backup, preview and restore work on (tests hold it).
    static QThreadPool &workerPool();

    // Removes an archive that createBackup made, once the user has a copy of it (saved or
    // shared) or can no longer get one: it holds every chat and API key, and nothing empties
    // the temporary folder. On the backup thread; false (logged) when it stays.
    static QCoro::Task<bool> discardArchive(QString archive);

    // What a backup leaves behind when the app ends in the middle of it (or before the archive
    // was discarded): archives ("vanti_backup_<ms>.zip") and their unfinished writes
    // ("vanti_backup_<ms>.zip.XXXXXX") and the folders of an extracted backup ("preview",
    // "restore") in `temporaryFolder`, the database copy ("backup_temp") in `documentsFolder`,
    // and unfinished copies (".vanti_backup_<ms>.zip.XXXXXX.part") in `downloadFolder` (none
    // when empty). Only names of exactly these forms go: other files stay, the user's saved
    // backups among them. Runs on the backup thread, so that it ends before any backup,
    // preview or restore started after it; answers how many files and folders it removed.
    // For the start of the app, before any of those can run.
    static QCoro::Task<int> removeLeftovers(QString temporaryFolder, QString documentsFolder,
                                            QString downloadFolder);
    // The names removeLeftovers takes for an archive of ours, an unfinished write of one, and an
    // unfinished copy of one into the download folder.
    static bool isArchiveName(QStringView name);
    static bool isUnfinishedArchiveName(QStringView name);
    static bool isUnfinishedCopyName(QStringView name);

    // Every preference of a known kind, in the store's key order: key -> {"type", "value"},
    // the type being "String", "bool", "int" or "double". Lists of texts are left out.
    static Record getPreferencesData(const PreferenceStore &prefs);

    // The temporary copy of the database a backup makes ("backup_temp" in the documents folder);
    // it exists only while a backup runs.
    static QString databaseCopyFolder();

private:
    StorageService &m_storage;
};

} // namespace vanti
