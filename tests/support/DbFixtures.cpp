#include "tests/support/DbFixtures.h"

#include "core/storage/DbSchema.h"

#include <QFile>
#include <QTemporaryDir>

namespace vanti::test {

namespace {

void oldChatsAndMessages(Database &db)
{
    db.exec("CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, "
            "updated_at TEXT, data TEXT)");
    db.exec("CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id TEXT, role TEXT, "
            "content TEXT, timestamp TEXT, sender TEXT, sender_avatar TEXT, "
            "FOREIGN KEY (chat_id) REFERENCES chats (id))");
}

void fillChatsAndMessages(Database &db, FixtureRows &rows, int messageCount, bool withUuid)
{
    Statement chat(db, "INSERT INTO chats (id, title, created_at, updated_at, data) "
                       "VALUES (?, ?, ?, ?, ?)");
    for (int i = 0; i < 2; ++i) {
        const QString id = QStringLiteral("chat-%1").arg(i);
        chat.bind(1, id).bind(2, QStringLiteral("Chat %1").arg(i));
        chat.bind(3, "2024-01-01T10:00:00.000").bind(4, "2024-01-02T10:00:00.000");
        chat.bind(5, QStringLiteral("{\"id\":\"%1\",\"title\":\"Chat %2\"}").arg(id).arg(i));
        chat.exec();
        chat.reset();
        ++rows.chats;
    }
    Statement msg(db, withUuid ? "INSERT INTO messages (chat_id, role, content, timestamp, uuid) "
                                 "VALUES (?, ?, ?, ?, ?)"
                               : "INSERT INTO messages (chat_id, role, content, timestamp) "
                                 "VALUES (?, ?, ?, ?)");
    for (int i = 0; i < messageCount; ++i) {
        msg.bind(1, QStringLiteral("chat-%1").arg(i % 2));
        msg.bind(2, i % 2 ? "assistant" : "user");
        msg.bind(3, QStringLiteral("message %1 ✓").arg(i));
        msg.bind(4, QStringLiteral("2024-01-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0')));
        if (withUuid)
            msg.bind(5, QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        msg.exec();
        msg.reset();
        ++rows.messages;
    }
}

void fillMoment(Database &db, FixtureRows &rows)
{
    db.exec("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, "
            "updated_at) VALUES ('m1', 'r1', 'Role', 'hello', 't', 't', 't')");
    db.exec("INSERT INTO moment_images (moment_id, image_url, created_at) VALUES ('m1', 'u', 't')");
    ++rows.moments;
}

void oldMomentTables(Database &db)
{
    db.exec("CREATE TABLE moments (id TEXT PRIMARY KEY, role_id TEXT NOT NULL, role_name TEXT NOT "
            "NULL, role_avatar TEXT, content TEXT NOT NULL, timestamp TEXT NOT NULL, created_at "
            "TEXT NOT NULL, updated_at TEXT NOT NULL)");
    db.exec("ALTER TABLE moments ADD COLUMN related_chat_records TEXT");
    db.exec("CREATE TABLE moment_images (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT "
            "NULL, image_url TEXT NOT NULL, image_order INTEGER DEFAULT 0, created_at TEXT NOT "
            "NULL, FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE)");
    db.exec("CREATE TABLE moment_likes (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT "
            "NULL, user_name TEXT NOT NULL, created_at TEXT NOT NULL, FOREIGN KEY (moment_id) "
            "REFERENCES moments (id) ON DELETE CASCADE, UNIQUE(moment_id, user_name))");
    db.exec("CREATE TABLE moment_comments (id INTEGER PRIMARY KEY AUTOINCREMENT, moment_id TEXT NOT "
            "NULL, user_name TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL, "
            "FOREIGN KEY (moment_id) REFERENCES moments (id) ON DELETE CASCADE)");
    db.exec("CREATE INDEX idx_moments_role_id ON moments (role_id)");
    db.exec("CREATE INDEX idx_moments_timestamp ON moments (timestamp DESC)");
    db.exec("CREATE INDEX idx_moment_images_moment_id ON moment_images (moment_id)");
    db.exec("CREATE INDEX idx_moment_likes_moment_id ON moment_likes (moment_id)");
    db.exec("CREATE INDEX idx_moment_comments_moment_id ON moment_comments (moment_id)");
}

void fts4WithRow(Database &db, FixtureRows &rows)
{
    db.exec("CREATE VIRTUAL TABLE fts_messages USING fts4(chat_id, message_id, role, content, "
            "processed_content, timestamp)");
    db.exec("INSERT INTO fts_messages VALUES ('chat-0', '1', 'user', 'old', 'old', 't')");
    rows.ftsRows = 1;
}

void fillSecondary(Database &db, FixtureRows &rows, bool livePages, bool dataDemo)
{
    db.exec("INSERT INTO mcp_servers (id, name, url, created_at, updated_at) "
            "VALUES ('s1', 'srv', 'http://127.0.0.1', 't', 't')");
    ++rows.mcpServers;
    db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) "
            "VALUES ('chat-0', 'c', 'k', 'v', 't', 't')");
    ++rows.kvdata;
    if (livePages) {
        db.exec(dataDemo ? "INSERT INTO live_pages (id, name, slug, html_code, data_demo, "
                           "created_at, updated_at) VALUES ('p1', 'n', 's', '<p/>', 'd', 1, 2)"
                         : "INSERT INTO live_pages (id, name, slug, html_code, created_at, "
                           "updated_at) VALUES ('p1', 'n', 's', '<p/>', 1, 2)");
        ++rows.livePages;
    }
}

void currentSchema(Database &db)
{
    DbSchema::onCreate(db, DbSchema::kVersion);
}

} // namespace

void removeDatabaseFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

FixtureRows buildFixture(DbFixture fixture, const QString &path, int messageCount)
{
    removeDatabaseFiles(path);
    FixtureRows rows;
    if (fixture == DbFixture::NewFile)
        return rows;
    Database db(path);
    int version = 0;
    switch (fixture) {
    case DbFixture::NewFile:
        break;
    case DbFixture::Version1:
        oldChatsAndMessages(db);
        fillChatsAndMessages(db, rows, messageCount, false);
        version = 1;
        break;
    case DbFixture::ForeignKvData:
        oldChatsAndMessages(db);
        fillChatsAndMessages(db, rows, messageCount, false);
        // Same name, other shape: the kvdata indexes of step 7 cannot be made on it.
        db.exec("CREATE TABLE kvdata (name TEXT, payload TEXT)");
        db.exec("INSERT INTO kvdata VALUES ('x', 'y')");
        ++rows.kvdata;
        version = 1;
        break;
    case DbFixture::Version4Fts4:
        oldChatsAndMessages(db);
        fillChatsAndMessages(db, rows, messageCount, false);
        oldMomentTables(db);
        fillMoment(db, rows);
        fts4WithRow(db, rows);
        version = 4;
        break;
    case DbFixture::Version7:
        oldChatsAndMessages(db);
        fillChatsAndMessages(db, rows, messageCount, false);
        oldMomentTables(db);
        fillMoment(db, rows);
        DbSchema::createFtsTable(db);
        DbSchema::createMcpServersTable(db);
        DbSchema::createKvDataTable(db);
        fillSecondary(db, rows, false, false);
        version = 7;
        break;
    case DbFixture::Version9:
        currentSchema(db);
        db.exec("DROP TABLE live_pages");
        db.exec("CREATE TABLE live_pages (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT "
                "NULL UNIQUE, icon TEXT, show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT "
                "NULL, data_define TEXT, note TEXT, created_at INTEGER NOT NULL, updated_at "
                "INTEGER NOT NULL)");
        db.exec("CREATE INDEX idx_live_pages_slug ON live_pages (slug)");
        db.exec("CREATE INDEX idx_live_pages_name ON live_pages (name)");
        fillChatsAndMessages(db, rows, messageCount, true);
        fillMoment(db, rows);
        fillSecondary(db, rows, true, false);
        version = 9;
        break;
    case DbFixture::Version10Missing:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        fillMoment(db, rows);
        db.exec("DROP TABLE mcp_servers");
        db.exec("DROP TABLE kvdata");
        db.exec("DROP TABLE live_pages");
        db.exec("DROP TABLE fts_messages");
        fts4WithRow(db, rows);
        version = 10;
        break;
    case DbFixture::Version10NoFts:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        fillSecondary(db, rows, true, true);
        db.exec("DROP TABLE fts_messages");
        version = 10;
        break;
    case DbFixture::Version10UpperFts5:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        db.exec("DROP TABLE fts_messages");
        db.exec("CREATE VIRTUAL TABLE fts_messages USING FTS5(chat_id, message_id, role, content, "
                "processed_content, timestamp)");
        db.exec("INSERT INTO fts_messages VALUES ('chat-0', '1', 'user', 'kept', 'kept', 't')");
        rows.ftsRows = 1;
        version = 10;
        break;
    case DbFixture::Version11:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        fillSecondary(db, rows, true, true);
        db.exec("ALTER TABLE messages ADD COLUMN reaction TEXT");
        db.exec("UPDATE messages SET reaction = 'like'");
        db.exec("INSERT INTO messages (chat_id, role, content, timestamp, reaction) "
                "VALUES ('chat-0', 'user', 'no uuid yet', '2024-02-01T00:00:00.000', 'like')");
        ++rows.messages;
        db.exec("CREATE TABLE future_things (id INTEGER PRIMARY KEY, payload TEXT)");
        db.exec("INSERT INTO future_things (payload) VALUES ('a'), ('b')");
        version = 11;
        break;
    }
    db.setUserVersion(version);
    db.close();
    return rows;
}

QStringList describeSchema(Database &db)
{
    QStringList lines;
    QStringList tables;
    {
        Statement st(db, "SELECT name, type, sql FROM sqlite_master ORDER BY name");
        while (st.step()) {
            const QString name = st.text(0);
            const QString type = st.text(1);
            if (type == QLatin1String("table"))
                tables << name;
            else if (type == QLatin1String("index") && !st.isNull(2))
                lines << QStringLiteral("index %1: %2").arg(name, st.text(2));
        }
    }
    for (const QString &table : tables) {
        Statement st(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
        st.bind(1, table);
        QStringList columns;
        while (st.step())
            columns << QStringLiteral("%1 %2 notnull=%3 default=%4 pk=%5")
                           .arg(st.text(0), st.text(1), st.text(2),
                                st.isNull(3) ? QStringLiteral("-") : st.text(3), st.text(4));
        // Columns added by a migration come last; their position is not part of the schema.
        columns.sort();
        lines << QStringLiteral("table %1: %2").arg(table, columns.join(QStringLiteral(", ")));
    }
    lines.sort();
    return lines;
}

QStringList referenceSchema()
{
    QTemporaryDir dir;
    Database db(dir.filePath(QStringLiteral("reference.db")));
    DbSchema::onCreate(db, DbSchema::kVersion);
    DbSchema::onOpen(db, DbSchema::kVersion);
    return describeSchema(db);
}

int countRows(Database &db, const QString &table)
{
    // Test-only: the table name comes from the test's own list.
    Statement st(db, QString(QStringLiteral("SELECT COUNT(*) FROM \"") + table + QStringLiteral("\"")).toStdString());
    return st.step() ? int(st.int64(0)) : -1;
}

} // namespace vanti::test
