#pragma once

#include "core/storage/Database.h"

namespace vanti {

// The schema of the app database: the create step for a new file, one named step per version
// for older files, and the repair that runs on every new connection. All steps run on the
// connection they are given; create and upgrade run inside the caller's exclusive transaction.
class DbSchema
{
public:
    static constexpr int kVersion = 10;

    // Create/upgrade/open steps wired for Database::openShared.
    static Database::Schema schema();

    static void onCreate(Database &db, int version);
    static void onUpgrade(Database &db, int oldVersion, int newVersion);
    // Repairs missing secondary tables and the full-text table. A file written by a newer
    // version (storedVersion above ours) only gets what is missing: nothing of it is dropped.
    static void onOpen(Database &db, int storedVersion);

    // "fts4", "fts5" or empty for the stored fts_messages table.
    static QString ftsModule(Database &db);
    // Makes fts_messages an FTS5 table when it is anything else or missing; never throws.
    static void ensureFtsCompatibility(Database &db, bool mayDropExisting = true);

    // Individual steps, public for tests and tools.
    static void createChatsAndMessages(Database &db);
    static void createMomentTables(Database &db);
    static void createFtsTable(Database &db);
    static void createMcpServersTable(Database &db);
    static void createKvDataTable(Database &db);
    static void createLivePagesTable(Database &db);
    static void createMessageIndexes(Database &db);
    // One index beyond the four of the schema, made at open: (chat_id, is_deleted, timestamp).
    static void createMessageListIndex(Database &db);
    // (chat_id, role, is_deleted), made at open: role counts from the index alone.
    static void createUserTurnIndex(Database &db);
    static void migrateMessagesAddUuidAndFlags(Database &db);
};

} // namespace vanti
