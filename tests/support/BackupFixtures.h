#pragma once

#include "core/platform/Json.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti::test {

// ---- Hand-made archives ----

// One entry of an archive written byte by byte: any name (empty, absolute, with ".."), stored
// or deflated, any Unix mode (a link: 0120777), and a size declared apart from the data when
// a test forges one (past 4 GiB the entry gets ZIP64 fields).
struct RawEntry
{
    QString name;
    QByteArray data;
    bool deflate = false;
    quint32 unixMode = 0100644;
    std::optional<quint64> declaredSize;
};

// Writes the archive without any library of the app, so tests make archives that no writer of
// ours would write.
void writeRawArchive(const QString &path, const QList<RawEntry> &entries);

// Data deflated whole in one raw stream (no zlib header) at a zlib level.
QByteArray rawDeflate(const QByteArray &data, int level);

// Writes an archive through libzip: with a password its entries are WinZip AES-256 version
// AE-2 (the version other tools write), the other version than the app's own.
void writeLibzipArchive(const QString &path, const QMap<QString, QByteArray> &entries,
                        const QString &password = {});

// The entries of an archive as libzip reads it: name -> bytes. Fails the test process when it
// cannot be read.
QMap<QString, QByteArray> readArchive(const QString &path, const QString &password = {});

// The archive's bytes with one byte of an entry's stored data changed: the byte `at` bytes past
// the start of the data of the first local header named `name` (for an AES entry: past its salt
// and verifier, a byte of the encrypted data). Fails the test process when there is no such entry.
QByteArray withStoredByteChanged(QByteArray archive, const QString &name, qsizetype at);

// The AE-2 archive another tool made (tests/fixtures/backup/README.md), password "secret", and
// what its entries hold.
QString sevenZipAe2Fixture();
inline constexpr char kSevenZipAe2Password[] = "secret";
QByteArray sevenZipAe2Index();
QByteArray sevenZipAe2Chat();

// Runs 7z (p7zip-full, which scripts/setup-deps installs) with the arguments in `folder` (or
// here) under a UTF-8 locale, so that a password past ASCII reaches it as typed; never waits
// for a password on standard input. Answers its exit code (-1 when it crashed).
int run7z(const QStringList &arguments, const QString &folder = {});

// ---- Backup indexes ----

// {"type": type, "value": value}
Record prefEntry(const char *type, const Record &value);
// A backup index as the creation writes it; "memories" is left out when absent.
Record backupIndex(const Record &preferences, const QStringList &files,
                   const std::optional<Record> &memories = Record::array());

// ---- Documents trees ----

// What fillDocuments wrote, for the assertions of the tests.
struct DocumentsTree
{
    QString documents;
    QStringList chatIds;       // rows of the database
    QStringList contentFiles;  // files under chats, stories and vectorBook, relative
    QStringList eventBookIds;
};

// Fills the documents folder of the process (AppPaths::documentsDir) and the process-wide
// preference store with a little of everything a backup holds: typed preferences (a text, a
// Boolean, an integer, a double, a list of texts), API, role and mask configs with avatars,
// chats with messages, a moment with its rows and notebook rows in the database, a one-file
// chat and a topic archive, a story, a knowledge book with its vector file, memory files and an
// event book. Content folders of an earlier fill are removed first.
DocumentsTree fillDocuments();

// Removes the content folders and the database files of the documents folder and closes the
// shared connection, leaving an empty documents folder.
void clearDocuments();

// A database file made by SQL alone (no schema of ours), as bytes for an archive entry; with
// `ourSchema` the file is created and migrated by the app first and the SQL runs after.
QByteArray databaseBytes(const QString &sql, bool ourSchema = false);

// The names of the backup archives ("vanti_backup_*") in the temporary folder.
QStringList archivesInTemp();

// A PNG file's bytes (a tiny valid picture).
QByteArray pngBytes();

} // namespace vanti::test
