/*
 * Builds the tables and indexes of the SQLite database, brings older files up to the current
 * version and repairs a file when a connection opens. schema() hands the three entry points to
 * Database: onCreate makes the tables of a new file from their present definitions, onUpgrade
 * replays the numbered steps an older file lacks, and onOpen fills gaps afterwards. They share the
 * same create functions, whose IF NOT EXISTS statements leave what is already there alone. A table
 * that cannot be made or a message migration that fails raises an exception and stops the open,
 * while trouble with message indexes or the full-text conversion is logged and passed over.
 */
#include "core/storage/DbSchema.h"

#include "core/platform/Ids.h"
#include "core/platform/Log.h"

#include <QRegularExpression>
#include <vector>

namespace vanti {

namespace {

// SQLite has no separate error code for a column that already exists, it reports its general SQL
// error, so the message text has to tell this case apart from real failures.
bool isDuplicateColumn(const DbError &e)
{
    return std::string_view(e.what()).find("duplicate column name") != std::string_view::npos;
}

// Runs `create`; a failure is logged with the table's own line and passed on (the open fails).
template <typename F>
void createOrThrow(const char *logLine, F &&create)
{
    try {
        create();
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << logLine << e.what();
        // The bare throw passes on the same exception object, so a DbError still reaches the
        // caller as a DbError.
        throw;
    }
}

// Leaves an existing column as it is, whatever its type or default. A duplicate-column error from
// the ALTER counts as success, because the column being there is all the caller needs; other
// errors go on to the caller.
void addColumnIfMissing(Database &db, const QString &table, const QString &column,
                        std::string_view alterSql)
{
    if (db.columnExists(table, column))
        return;
    try {
        db.exec(alterSql);
    } catch (const DbError &e) {
        if (!isDuplicateColumn(e))
            throw;
    }
}

} // namespace

Database::Schema DbSchema::schema()
{
    Database::Schema s;
    s.version = kVersion;
    // DbService::openPath keeps these steps but wraps onOpen, running the repair first and then
    // setting up the checkpoints.
    s.onCreate = &DbSchema::onCreate;
    s.onUpgrade = &DbSchema::onUpgrade;
    s.onOpen = &DbSchema::onOpen;
    return s;
}

// The messages definition already holds uuid and both flags, which older files get from
// migrateMessagesAddUuidAndFlags. IF NOT EXISTS never adds columns to a table that exists, so a
// new column needs both this definition and an upgrade step.
void DbSchema::createChatsAndMessages(Database &db)
{
    db.exec(R"(CREATE TABLE IF NOT EXISTS chats (
        id TEXT PRIMARY KEY,
        title TEXT,
        created_at TEXT,
        updated_at TEXT,
        data TEXT
    ))");
    db.exec(R"(CREATE TABLE IF NOT EXISTS messages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        chat_id TEXT,
        role TEXT,
        content TEXT,
        timestamp TEXT,
        sender TEXT,
        sender_avatar TEXT,
        uuid TEXT,
        is_deleted INTEGER DEFAULT 0,
        is_synced INTEGER DEFAULT 0,
        FOREIGN KEY (chat_id) REFERENCES chats (id)
    ))");
}

// The definition of moments already includes related_chat_records, so a file that gets the table
// here finds step 3 of onUpgrade already done.
void DbSchema::createMomentTables(Database &db)
{
    createOrThrow("DbService._createMomentsTables - 创建朋友圈表失败: ", [&] {
        db.exec(R"(CREATE TABLE IF NOT EXISTS moments (
            id TEXT PRIMARY KEY,
            role_id TEXT NOT NULL,
            role_name TEXT NOT NULL,
            role_avatar TEXT,
            content TEXT NOT NULL,
            timestamp TEXT NOT NULL,
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL,
            related_chat_records TEXT
        ))");
        db.exec(R"(CREATE TABLE IF NOT EXISTS moment_images (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            moment_id TEXT NOT NULL,
            image_url TEXT NOT NULL,
            image_order INTEGER DEFAULT 0,
            created_at TEXT NOT NULL,
            FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE
        ))");
        // The UNIQUE pair allows one like per user name on a moment. The cascades on these child
        // tables take effect only on connections where SQLite's foreign key enforcement is
        // switched on.
        db.exec(R"(CREATE TABLE IF NOT EXISTS moment_likes (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            moment_id TEXT NOT NULL,
            user_name TEXT NOT NULL,
            created_at TEXT NOT NULL,
            FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE,
            UNIQUE(moment_id, user_name)
        ))");
        db.exec(R"(CREATE TABLE IF NOT EXISTS moment_comments (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            moment_id TEXT NOT NULL,
            user_name TEXT NOT NULL,
            content TEXT NOT NULL,
            created_at TEXT NOT NULL,
            FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE
        ))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_moments_role_id ON moments (role_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_moments_timestamp ON moments (timestamp DESC)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_moment_images_moment_id "
                "ON moment_images (moment_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_moment_likes_moment_id ON moment_likes (moment_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_moment_comments_moment_id "
                "ON moment_comments (moment_id)");
    });
}

void DbSchema::createFtsTable(Database &db)
{
    // An fts_messages table of another module also satisfies IF NOT EXISTS and stays, which is why
    // onCreate and onUpgrade call ensureFtsCompatibility right after this. The column list must
    // stay the same as the one there, since either statement may be the one that makes the table.
    createOrThrow("DbService._createFtsTable - 创建全文索引表失败: ", [&] {
        db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS fts_messages USING fts5("
                "chat_id, message_id, role, content, processed_content, timestamp)");
    });
}

void DbSchema::createMcpServersTable(Database &db)
{
    createOrThrow("DbService._createMcpServersTable - 创建MCP服务器表失败: ", [&] {
        db.exec(R"(CREATE TABLE IF NOT EXISTS mcp_servers (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            url TEXT NOT NULL,
            headers TEXT,
            is_active INTEGER NOT NULL DEFAULT 0,
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL
        ))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_mcp_servers_name ON mcp_servers (name)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_mcp_servers_is_active ON mcp_servers (is_active)");
    });
}

void DbSchema::createKvDataTable(Database &db)
{
    createOrThrow("DbService._createKvDataTable - 创建KV数据表失败: ", [&] {
        // UNIQUE(chat_id, category, key) keeps one row per key within a category of a chat. The
        // same key may appear again under another category or chat.
        db.exec(R"(CREATE TABLE IF NOT EXISTS kvdata (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            chat_id TEXT NOT NULL,
            category TEXT NOT NULL,
            key TEXT NOT NULL,
            value TEXT NOT NULL,
            created_at TEXT NOT NULL,
            updated_at TEXT NOT NULL,
            UNIQUE(chat_id, category, key)
        ))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_chat_id ON kvdata (chat_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_category ON kvdata (category)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_key ON kvdata (key)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_kvdata_chat_category ON kvdata (chat_id, category)");
    });
}

void DbSchema::createLivePagesTable(Database &db)
{
    createOrThrow("DbService._createLivePagesTable - 创建实时页面表失败: ", [&] {
        // slug is unique across all pages, and the two times are integers here, unlike the text
        // times of the other tables. data_demo is part of this definition, so step 10 of onUpgrade
        // has work only for tables made without it.
        db.exec(R"(CREATE TABLE IF NOT EXISTS live_pages (
            id TEXT PRIMARY KEY,
            name TEXT NOT NULL,
            slug TEXT NOT NULL UNIQUE,
            icon TEXT,
            show_icon INTEGER NOT NULL DEFAULT 1,
            html_code TEXT NOT NULL,
            data_define TEXT,
            data_demo TEXT,
            note TEXT,
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL
        ))");
        db.exec("CREATE INDEX IF NOT EXISTS idx_live_pages_slug ON live_pages (slug)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_live_pages_name ON live_pages (name)");
    });
}

void DbSchema::createMessageIndexes(Database &db)
{
    // The indexes only speed things up: a failure here must not keep the user's file closed.
    try {
        // All four statements share one try, so the first that fails also skips those after it.
        // The last two need is_deleted and uuid, so on an older file the migration of step 8 has
        // to come first.
        db.exec("CREATE INDEX IF NOT EXISTS idx_messages_chat_id ON messages (chat_id)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_messages_timestamp ON messages (timestamp)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_messages_is_deleted ON messages (is_deleted)");
        db.exec("CREATE INDEX IF NOT EXISTS idx_messages_uuid ON messages (uuid)");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService._postCreateMessagesIndexes - 创建索引失败: " << e.what();
    }
}

void DbSchema::createMessageListIndex(Database &db)
{
    // Serves every per-chat read of visible messages in time order (pages, counts, the last
    // message, the chat list): without it each page of a long chat sorts all its messages.
    // Additive only, so files stay readable by every version.
    try {
        // The column order matters: with chat_id and is_deleted fixed by equality, the entries
        // that remain are already in timestamp order and need no sorting.
        db.exec("CREATE INDEX IF NOT EXISTS idx_messages_chat_visible "
                "ON messages (chat_id, is_deleted, timestamp)");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService._postCreateMessagesIndexes - 创建索引失败: " << e.what();
    }
}

void DbSchema::createUserTurnIndex(Database &db)
{
    // Counts a chat's visible messages of one role (the user turns, which the memory
    // extraction asks for after every reply) from the index alone, without visiting the rows.
    // Additive only, so files stay readable by every version.
    try {
        db.exec("CREATE INDEX IF NOT EXISTS idx_messages_chat_role "
                "ON messages (chat_id, role, is_deleted)");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService._postCreateMessagesIndexes - 创建索引失败: " << e.what();
    }
}

// Adds the three columns where missing, then gives each message without a uuid a new one. Messages
// that have a uuid keep it along with their flags, apart from flags that are NULL, so a second run
// finds nothing left to change.
void DbSchema::migrateMessagesAddUuidAndFlags(Database &db)
{
    try {
        const QString messages = QStringLiteral("messages");
        addColumnIfMissing(db, messages, QStringLiteral("uuid"),
                           "ALTER TABLE messages ADD COLUMN uuid TEXT");
        addColumnIfMissing(db, messages, QStringLiteral("is_deleted"),
                           "ALTER TABLE messages ADD COLUMN is_deleted INTEGER DEFAULT 0");
        addColumnIfMissing(db, messages, QStringLiteral("is_synced"),
                           "ALTER TABLE messages ADD COLUMN is_synced INTEGER DEFAULT 0");

        // The ids are collected first and the select goes out of scope before the updates begin.
        // Updating rows of a table while a select still walks it leaves open which rows that
        // select will return.
        std::vector<std::int64_t> ids;
        {
            Statement select(db, "SELECT id FROM messages WHERE uuid IS NULL OR uuid = ''");
            while (select.step())
                ids.push_back(select.int64(0));
        }
        // One prepared update reused for every row: a single pass over a large table.
        Statement update(db,
                         "UPDATE messages SET uuid = ?, is_deleted = 0, is_synced = 0 WHERE id = ?");
        for (const std::int64_t id : ids) {
            update.bind(1, newUuid()).bind(2, id);
            update.exec();
            // SQLite accepts new bindings only on a statement that has been reset, so this must
            // come before the next row's bind.
            update.reset();
        }
        // In SQL a NULL flag is neither equal to 0 nor to 1, so a condition such as is_deleted = 0
        // would pass over these rows.
        db.exec("UPDATE messages SET is_deleted = 0 WHERE is_deleted IS NULL");
        db.exec("UPDATE messages SET is_synced = 0 WHERE is_synced IS NULL");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << "DbService._migrateMessagesAddUuidAndFlags - 迁移失败: " << e.what();
        // Unlike an index failure, this one must stop the upgrade: later code relies on the
        // columns and uuids being there.
        throw;
    }
}

// Versions 3, 5 and 10 have no branch because their changes are already in the definitions:
// related_chat_records, the fts5 module and data_demo. At version 10 all branches run, while a
// version of 2 would give just chats, messages and the moment tables.
void DbSchema::onCreate(Database &db, int version)
{
    qCInfo(lcStorage).noquote().nospace() << "DbService._onCreate - 创建数据库, 版本 " << version;
    createChatsAndMessages(db);
    if (version >= 2)
        createMomentTables(db);
    if (version >= 4) {
        createFtsTable(db);
        ensureFtsCompatibility(db);
    }
    if (version >= 6)
        createMcpServersTable(db);
    if (version >= 7)
        createKvDataTable(db);
    if (version >= 8)
        createMessageIndexes(db);
    if (version >= 9)
        createLivePagesTable(db);
}

void DbSchema::onUpgrade(Database &db, int oldVersion, int newVersion)
{
    qCDebug(lcStorage).noquote().nospace()
        << "DbService._onUpgrade - 数据库升级: " << oldVersion << " -> " << newVersion;
    // Runs the missing steps in ascending order: from 7 to 10 it takes 8, 9 and 10, and with equal
    // versions none. An exception ends the loop, so no later step runs on a half-upgraded file.
    for (int step = oldVersion + 1; step <= newVersion; ++step) {
        switch (step) {
        case 2:
            createMomentTables(db);
            break;
        case 3:
            // Coming from version 1, step 2 has just made moments with this column, so the ALTER
            // fails as a duplicate and is ignored. Coming from version 2, it may really add the
            // column.
            try {
                db.exec("ALTER TABLE moments ADD COLUMN related_chat_records TEXT");
            } catch (const DbError &e) {
                if (!isDuplicateColumn(e))
                    throw;
            }
            break;
        case 4:
            createFtsTable(db);
            ensureFtsCompatibility(db);
            break;
        case 5:
            // The drop discards whatever was indexed, and the new table starts empty.
            if (db.tableExists(QStringLiteral("fts_messages")))
                db.exec("DROP TABLE fts_messages");
            createFtsTable(db);
            ensureFtsCompatibility(db);
            break;
        case 6:
            createMcpServersTable(db);
            break;
        case 7:
            createKvDataTable(db);
            break;
        case 8:
            // The order is fixed: createMessageIndexes needs the columns this adds, and filling in
            // the uuids before their index exists spares updating it row by row.
            migrateMessagesAddUuidAndFlags(db);
            createMessageIndexes(db);
            break;
        case 9:
            createLivePagesTable(db);
            break;
        case 10:
            addColumnIfMissing(db, QStringLiteral("live_pages"), QStringLiteral("data_demo"),
                               "ALTER TABLE live_pages ADD COLUMN data_demo TEXT");
            break;
        default:
            break;
        }
    }
}

void DbSchema::onOpen(Database &db, int storedVersion)
{
    if (!db.tableExists(QStringLiteral("mcp_servers")))
        createMcpServersTable(db);
    if (!db.tableExists(QStringLiteral("kvdata")))
        createKvDataTable(db);
    if (!db.tableExists(QStringLiteral("live_pages")))
        createLivePagesTable(db);
    // With kVersion at 10, a stored version of 10 or lower lets an unsuitable full-text table be
    // dropped, while 11 keeps it.
    ensureFtsCompatibility(db, storedVersion <= kVersion);
    // Both indexes contain is_deleted, so on a messages table without that column they would fail
    // and log a warning at each open.
    if (db.columnExists(QStringLiteral("messages"), QStringLiteral("is_deleted"))) {
        createMessageListIndex(db);
        createUserTurnIndex(db);
    }
}

QString DbSchema::ftsModule(Database &db)
{
    Statement st(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='fts_messages'");
    // An empty answer covers a missing table as well as one whose statement names neither module.
    if (!st.step() || st.isNull(0))
        return {};
    // SQLite keeps the statement as it was typed: match the module name in any case/spacing.
    static const QRegularExpression fts4(QStringLiteral("USING\\s+fts4\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    // The word boundary keeps longer module names out: "using  FTS5(" matches, "USING fts5vocab("
    // does not.
    static const QRegularExpression fts5(QStringLiteral("USING\\s+fts5\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString sql = st.text(0);
    if (fts4.match(sql).hasMatch())
        return QStringLiteral("fts4");
    if (fts5.match(sql).hasMatch())
        return QStringLiteral("fts5");
    return {};
}

void DbSchema::ensureFtsCompatibility(Database &db, bool mayDropExisting)
{
    // A savepoint keeps a half-done conversion from staying behind when it fails: the failure
    // is swallowed, so the surrounding transaction would otherwise commit the half.
    try {
        // Has its own try because without a savepoint there is nothing to roll back, so the
        // function logs and leaves the table untouched.
        db.exec("SAVEPOINT fts_compat");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "DbService._ensureFtsCompatibility - 处理失败: "
                                       << e.what();
        return;
    }
    try {
        const QString module = ftsModule(db);
        // Fts4, an unrecognised definition and no table at all take this branch. A missing table
        // is created whatever mayDropExisting says; an existing one is replaced, losing its rows,
        // only when the flag allows it.
        if (module != QLatin1String("fts5")) {
            const bool exists = db.tableExists(QStringLiteral("fts_messages"));
            if (!exists || mayDropExisting) {
                if (exists)
                    db.exec("DROP TABLE fts_messages");
                db.exec("CREATE VIRTUAL TABLE fts_messages USING fts5("
                        "chat_id, message_id, role, content, processed_content, timestamp)");
            } else {
                qCWarning(lcStorage) << "DbService: keeping fts_messages of a newer file";
            }
        }
        // Inside a surrounding transaction this merges the change into it; without one, releasing
        // the outermost savepoint commits.
        db.exec("RELEASE fts_compat");
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "DbService._ensureFtsCompatibility - 处理失败: "
                                       << e.what();
        try {
            // ROLLBACK TO undoes the work but leaves the savepoint open, so the RELEASE is needed
            // to end it. Errors from this pair are swallowed, for instance when SQLite has already
            // rolled back the whole transaction and the savepoint is gone, because callers count
            // on this function not throwing.
            db.exec("ROLLBACK TO fts_compat");
            db.exec("RELEASE fts_compat");
        } catch (const std::exception &) {
        }
    }
}

} // namespace vanti
