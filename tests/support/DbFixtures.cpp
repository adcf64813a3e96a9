/*
 * Builds SQLite files in the state that different schema versions leave behind, and describes a
 * schema as text lines for comparison. buildFixture takes a base, either the SQL scripts for old
 * versions or DbSchema::onCreate with tables then dropped or remade, adds rows through the fill
 * helpers and sets the version number last. The helpers count their rows in one FixtureRows, which
 * the caller gets back to check against. describeSchema reads a live database and goldenSchema the
 * expected lines from a fixture.
 */
#include "tests/support/DbFixtures.h"

#include "core/storage/DbSchema.h"
#include "core/storage/DbService.h"
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <QTemporaryDir>

namespace vanti::test {

namespace {

// Runs one of the SQL scripts under tests/fixtures/db: the schema version 1 of the app left,
// and the changes of later versions, written from the schema's history, not made by the code
// under test.
void runScript(Database &db, const char *name)
{
    QFile script(fixturePath(QStringLiteral("db/") + QLatin1String(name)));
    if (!script.open(QIODevice::ReadOnly))
        qFatal("missing fixture script %s", name);
    db.exec(script.readAll().toStdString());
}

// withUuid must match the messages table at hand: callers pass false for a base made from scripts
// and true for one made by currentSchema.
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
    // Even numbers go to chat-0 as user, odd ones to chat-1 as assistant, so 5 messages split into
    // 3 and 2 and each chat holds a single role.
    for (int i = 0; i < messageCount; ++i) {
        msg.bind(1, QStringLiteral("chat-%1").arg(i % 2));
        msg.bind(2, i % 2 ? "assistant" : "user");
        msg.bind(3, QStringLiteral("message %1 ✓").arg(i));
        // The minute wraps at 60, so message 60 has the same time as message 0. With larger counts
        // the timestamps are neither unique nor rising.
        msg.bind(4, QStringLiteral("2024-01-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0')));
        // The number is padded to 12 digits, so message 7 ends in 000000000007: unique and the
        // same in each run.
        if (withUuid)
            msg.bind(5, QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')));
        msg.exec();
        msg.reset();
        ++rows.messages;
    }
}

// Counts the moment but not its image. The 't' values merely fill required columns and are not
// real times.
void fillMoment(Database &db, FixtureRows &rows)
{
    db.exec("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, "
            "updated_at) VALUES ('m1', 'r1', 'Role', 'hello', 't', 't', 't')");
    db.exec("INSERT INTO moment_images (moment_id, image_url, created_at) VALUES ('m1', 'u', 't')");
    ++rows.moments;
}

void fts4Table(Database &db)
{
    db.exec("CREATE VIRTUAL TABLE fts_messages USING fts4(chat_id, message_id, role, content, "
            "processed_content, timestamp)");
}

// The text 'old' occurs in none of the messages, so a test can tell a kept index from one rebuilt
// out of them. The table must exist already.
void ftsRow(Database &db, FixtureRows &rows)
{
    db.exec("INSERT INTO fts_messages VALUES ('chat-0', '1', 'user', 'old', 'old', 't')");
    rows.ftsRows = 1;
}

// The flags describe the schema at hand: livePages says whether that table exists, and dataDemo,
// read only then, whether it has the data_demo column.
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

// Runs the app's own schema code, unlike runScript, so the fixtures based on it follow a change to
// onCreate.
void currentSchema(Database &db)
{
    DbSchema::onCreate(db, DbSchema::kVersion);
}

} // namespace

// Opens the app's database through DbService, not a path of the caller. The column list goes into
// the SQL as it stands and must be fixed text of the test; the chat id is bound.
QList<Record> messageRows(const QString &chatId, const char *columns)
{
    DbService service;
    auto database = wait(service.database());
    // Sorted by id, because the fixtures' timestamps can repeat.
    const std::string sql = std::string("SELECT ") + columns
                            + " FROM messages WHERE chat_id = ? ORDER BY id";
    Statement st(*database, sql);
    st.bind(1, chatId);
    QList<Record> rows;
    while (st.step())
        rows << st.row();
    return rows;
}

// Does nothing when no shared connection is found for the path.
void closeSharedDatabase(const QString &path)
{
    if (auto db = Database::findShared(path))
        db->close();
}

void removeDatabaseFiles(const QString &path)
{
    // The side files must go too, since SQLite could take a leftover log or journal for part of a
    // new database with the same name. Files that do not exist are passed over.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

FixtureRows buildFixture(DbFixture fixture, const QString &path, int messageCount)
{
    removeDatabaseFiles(path);
    FixtureRows rows;
    // Returns before the folder or a connection is made, so the code under test meets a path with
    // no file.
    if (fixture == DbFixture::NewFile)
        return rows;
    QDir().mkpath(QFileInfo(path).absolutePath());
    Database db(path);
    int version = 0;
    switch (fixture) {
    // Already answered above; the case is here so that the switch names this value too.
    case DbFixture::NewFile:
        break;
    case DbFixture::Version1:
        runScript(db, "version1.sql");
        fillChatsAndMessages(db, rows, messageCount, false);
        version = 1;
        break;
    case DbFixture::ForeignKvData:
        runScript(db, "version1.sql");
        fillChatsAndMessages(db, rows, messageCount, false);
        // Same name, other shape: the kvdata indexes of step 7 cannot be made on it.
        db.exec("CREATE TABLE kvdata (name TEXT, payload TEXT)");
        db.exec("INSERT INTO kvdata VALUES ('x', 'y')");
        ++rows.kvdata;
        version = 1;
        break;
    // The scripts have to create fts_messages here, as ftsRow only inserts into it.
    case DbFixture::Version4Fts4:
        runScript(db, "version1.sql");
        runScript(db, "version1-to-4.sql");
        fillChatsAndMessages(db, rows, messageCount, false);
        fillMoment(db, rows);
        ftsRow(db, rows);
        version = 4;
        break;
    case DbFixture::Version7:
        runScript(db, "version1.sql");
        runScript(db, "version1-to-4.sql");
        runScript(db, "version4-to-7.sql");
        fillChatsAndMessages(db, rows, messageCount, false);
        fillMoment(db, rows);
        fillSecondary(db, rows, false, false);
        version = 7;
        break;
    // The current schema with live_pages put back to a form without data_demo, which is why
    // fillSecondary gets false for it.
    case DbFixture::Version9:
        currentSchema(db);
        db.exec("DROP TABLE live_pages");
        db.exec("CREATE TABLE live_pages (id TEXT PRIMARY KEY, name TEXT NOT NULL, slug TEXT NOT "
                "NULL UNIQUE, icon TEXT, show_icon INTEGER NOT NULL DEFAULT 1, html_code TEXT NOT "
                "NULL, data_define TEXT, note TEXT, created_at INTEGER NOT NULL, updated_at "
                "INTEGER NOT NULL)");
        // Dropping the table dropped its indexes as well, so they are made again.
        db.exec("CREATE INDEX idx_live_pages_slug ON live_pages (slug)");
        db.exec("CREATE INDEX idx_live_pages_name ON live_pages (name)");
        fillChatsAndMessages(db, rows, messageCount, true);
        fillMoment(db, rows);
        fillSecondary(db, rows, true, false);
        version = 9;
        break;
    // The version number says 10 while three tables are gone and the full-text table is an FTS4
    // one. fillSecondary is not called, since the tables it fills are the ones removed.
    case DbFixture::Version10Missing:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        fillMoment(db, rows);
        db.exec("DROP TABLE mcp_servers");
        db.exec("DROP TABLE kvdata");
        db.exec("DROP TABLE live_pages");
        db.exec("DROP TABLE fts_messages");
        fts4Table(db);
        ftsRow(db, rows);
        version = 10;
        break;
    case DbFixture::Version10NoFts:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        fillSecondary(db, rows, true, true);
        db.exec("DROP TABLE fts_messages");
        version = 10;
        break;
    // SQLite keeps the CREATE text as written, so the module name stays in capitals and code that
    // looks for it must ignore case. 'kept' is in none of the messages, so a rebuilt index would
    // show.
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
    // A database with a column and a table that onCreate did not make, to see what becomes of
    // them.
    case DbFixture::Version11:
        currentSchema(db);
        fillChatsAndMessages(db, rows, messageCount, true);
        fillSecondary(db, rows, true, true);
        db.exec("ALTER TABLE messages ADD COLUMN reaction TEXT");
        db.exec("UPDATE messages SET reaction = 'like'");
        // Comes after the UPDATE and so sets its own reaction. It leaves out the uuid and is
        // counted: 5 messages asked for give 6 in rows.
        db.exec("INSERT INTO messages (chat_id, role, content, timestamp, reaction) "
                "VALUES ('chat-0', 'user', 'no uuid yet', '2024-02-01T00:00:00.000', 'like')");
        ++rows.messages;
        db.exec("CREATE TABLE future_things (id INTEGER PRIMARY KEY, payload TEXT)");
        db.exec("INSERT INTO future_things (payload) VALUES ('a'), ('b')");
        version = 11;
        break;
    }
    // Set last, so it replaces whatever version number the steps above may have left.
    db.setUserVersion(version);
    // Closed before returning, so that the test opens the file with no connection of the fixture
    // still on it.
    db.close();
    return rows;
}

QStringList describeSchema(Database &db)
{
    // Tables, each with its columns, keys and indexes, as the lines of schema-v10.txt.
    struct Table
    {
        QString name;
        QString sql;
    };
    QList<Table> tables;
    {
        Statement st(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND "
                         "name NOT LIKE 'sqlite_%' ORDER BY name");
        while (st.step())
            tables.append({st.text(0), st.text(1)});
    }
    // Collected before the main loop, which needs the names to skip shadow tables: fts_messages
    // owns names such as fts_messages_data. An ordinary table with such a prefix would be skipped
    // as well.
    QStringList virtualTables;
    for (const Table &t : std::as_const(tables))
        if (t.sql.startsWith(QStringLiteral("CREATE VIRTUAL TABLE"), Qt::CaseInsensitive))
            virtualTables << t.name;
    static const QRegularExpression module(QStringLiteral("USING\\s+(\\w+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression autoincrement(QStringLiteral("\\bAUTOINCREMENT\\b"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const Table &t : std::as_const(tables)) {
        // The shadow tables of a full-text table belong to it.
        if (std::any_of(virtualTables.cbegin(), virtualTables.cend(), [&](const QString &v) {
                return t.name.startsWith(v + QLatin1Char('_'));
            }))
            continue;
        Statement columns(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
        columns.bind(1, t.name);
        // A virtual table becomes one line with its column names in order. The module is put in
        // lower case, so FTS5 and fts5 read the same.
        if (virtualTables.contains(t.name)) {
            QStringList names;
            while (columns.step())
                names << columns.text(0);
            lines << QStringLiteral("virtual table %1 USING %2 (%3)")
                         .arg(t.name, module.match(t.sql).captured(1).toLower(),
                              names.join(QStringLiteral(", ")));
            continue;
        }
        while (columns.step()) {
            QString line = QStringLiteral("column %1.%2 %3").arg(t.name, columns.text(0), columns.text(1));
            if (columns.int64(2))
                line += QStringLiteral(" NOT NULL");
            // Null means that no default was declared; otherwise the text is the SQL expression.
            // show_icon above gives "column live_pages.show_icon INTEGER NOT NULL DEFAULT 1".
            if (!columns.isNull(3))
                line += QStringLiteral(" DEFAULT ") + columns.text(3);
            // pk is the column's place in the primary key, counted from 1, so each column of a
            // joint key gets the mark.
            if (columns.int64(4)) {
                line += QStringLiteral(" PRIMARY KEY");
                if (autoincrement.match(t.sql).hasMatch())
                    line += QStringLiteral(" AUTOINCREMENT");
            }
            lines << line;
        }
        Statement keys(db, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?)");
        keys.bind(1, t.name);
        while (keys.step()) {
            QString line = QStringLiteral("foreign key %1.%2 -> %3.%4")
                               .arg(t.name, keys.text(0), keys.text(1), keys.text(2));
            // NO ACTION is what SQLite uses when nothing is declared, so it is left out. An ON
            // UPDATE rule does not show in the line.
            if (keys.text(3) != QLatin1String("NO ACTION"))
                line += QStringLiteral(" ON DELETE ") + keys.text(3);
            lines << line;
        }
        Statement indexes(db, "SELECT name, \"unique\", origin FROM pragma_index_list(?)");
        indexes.bind(1, t.name);
        while (indexes.step()) {
            const QString origin = indexes.text(2);
            // The index behind a primary key is skipped, as the column lines already show that
            // key.
            if (origin == QLatin1String("pk"))
                continue;
            // index_xinfo is used because index_info lacks the sort direction. key = 1 drops the
            // extra columns, such as the rowid, that SQLite adds to an index.
            Statement parts(db, "SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 "
                                "ORDER BY seqno");
            parts.bind(1, indexes.text(0));
            QStringList names;
            while (parts.step())
                names << parts.text(0) + (parts.int64(1) ? QStringLiteral(" DESC") : QString());
            const QString list = QLatin1Char('(') + names.join(QStringLiteral(", ")) + QLatin1Char(')');
            // The index of a UNIQUE constraint has a name made up by SQLite, so only its columns
            // are given, as in "unique live_pages (slug)". Indexes made by CREATE INDEX keep their
            // names.
            if (origin == QLatin1String("u"))
                lines << QStringLiteral("unique %1 %2").arg(t.name, list);
            else
                lines << QStringLiteral("index %1.%2 %3%4")
                             .arg(t.name, indexes.text(0), list,
                                  indexes.int64(1) ? QStringLiteral(" UNIQUE") : QString());
        }
    }
    // Sorting makes the order of creation irrelevant; the order of columns within an ordinary
    // table is lost with it.
    lines.sort();
    return lines;
}

QStringList goldenSchema()
{
    QFile file(fixturePath(QStringLiteral("db/schema-v10.txt")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture db/schema-v10.txt");
    QStringList lines;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Blank lines and lines starting with # are notes for the reader. The rest keeps the order
        // of the file, so for a direct comparison it must be sorted as describeSchema sorts.
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines << line;
    }
    return lines;
}

int countRows(Database &db, const QString &table)
{
    // Test-only: the table name comes from the test's own list.
    Statement st(db, QString(QStringLiteral("SELECT COUNT(*) FROM \"") + table + QStringLiteral("\"")).toStdString());
    // COUNT gives one row even for an empty table, so 0 means empty and -1 that the query gave no
    // row.
    return st.step() ? int(st.int64(0)) : -1;
}

} // namespace vanti::test
