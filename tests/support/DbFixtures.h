#pragma once

#include "core/platform/Json.h"
#include "core/storage/Database.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vanti::test {

// Database files as older (and newer) versions of the app left them, so that every migration
// path is exercised on a real file. Versions 1, 4 and 7 are the SQL scripts under
// tests/fixtures/db; the damaged current-version files start from a new file.
enum class DbFixture {
    NewFile,          // no file yet
    Version1,         // chats and messages only, messages without uuid and flags
    Version4Fts4,     // + moment tables, fts_messages as FTS4 with index rows
    Version7,         // + FTS5, mcp_servers, kvdata; messages still without uuid and flags
    Version9,         // everything but live_pages.data_demo
    Version10Missing, // current, but mcp_servers, kvdata and live_pages dropped, FTS4 table
    Version10NoFts,   // current, fts_messages missing
    Version10UpperFts5, // current, fts_messages created as "USING FTS5" with an index row
    Version11,        // a newer file: unknown table and column, a message without uuid
    ForeignKvData,    // version 1 with a foreign "kvdata" table that step 7 cannot index
};

struct FixtureRows
{
    int chats = 0;
    int messages = 0;
    int moments = 0;
    int kvdata = 0;
    int mcpServers = 0;
    int livePages = 0;
    int ftsRows = 0;
};

// Writes the fixture to `path` (replacing any file there) and answers the rows it holds.
FixtureRows buildFixture(DbFixture fixture, const QString &path, int messageCount = 30);

// Every table's columns (type, NOT NULL, default, key), foreign keys, unique constraints and
// indexes, one sorted line each, for comparing whole schemas.
QStringList describeSchema(Database &db);
// The expected schema of version 10, written by hand (tests/fixtures/db/schema-v10.txt).
QStringList goldenSchema();

int countRows(Database &db, const QString &table);
inline int countRowsOf(Database &db, const char *table)
{
    return countRows(db, QString::fromLatin1(table));
}

// The stored message rows of a chat in the app's database, deleted ones included, oldest
// first, each a map of the columns named (a fixed, comma-separated list of column names).
QList<Record> messageRows(const QString &chatId, const char *columns);

// Closes the process's shared connection to the file, if one is open.
void closeSharedDatabase(const QString &path);
// Removes the database file and its WAL companions.
void removeDatabaseFiles(const QString &path);

} // namespace vanti::test
