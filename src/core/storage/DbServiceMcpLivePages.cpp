/*
 * Stores MCP server entries and live pages, taking each row as a JSON object whose keys are column
 * names. columnsOf checks the keys against the table's fixed column list, and insertRow or
 * updateRow then builds the SQL from the checked names and binds the values as parameters. Writes
 * go through onWriter with their own copy of the row, while reads run on the connection from
 * database(). saveLivePage does more than the server writes: it validates before queueing, refuses
 * a slug held by another page, and picks update or insert itself.
 */
#include "core/storage/DbService.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace vanti {

namespace {

// Names missing here are refused by columnsOf, so a new table column must be added to this list
// before rows can carry it. The same holds for the live page list below.
constexpr std::array<const char *, 7> kMcpColumns = {
    "id", "name", "url", "headers", "is_active", "created_at", "updated_at"};
constexpr std::array<const char *, 11> kLivePageColumns = {
    "id",        "name",        "slug",      "icon", "show_icon",  "html_code",
    "data_define", "data_demo", "note", "created_at", "updated_at"};

// One checked column of a row. The value points into the Record given to columnsOf, so that Record
// must outlive the vector; the name points to a string literal from the column list.
struct Column
{
    const char *name;
    const Record *value;
};

// The row map's entries as table columns. Only names from the table's own list ever reach the
// SQL text; any other key fails as SQLite itself would.
template <size_t N>
std::vector<Column> columnsOf(const Record &row, const std::array<const char *, N> &allowed,
                              const char *table)
{
    if (!row.is_object())
        throw DbError(1 /* SQLITE_ERROR */, std::string("row for ") + table + " is not a map");
    std::vector<Column> out;
    // One unknown key refuses the whole row, so nothing is written in part.
    for (const auto &[key, value] : row.items()) {
        const char *name = nullptr;
        // The name kept is the list's own literal, not the key from the row, which is how the SQL
        // text stays free of outside input.
        for (const char *c : allowed)
            if (key == c)
                name = c;
        if (!name)
            throw DbError(1 /* SQLITE_ERROR */,
                          std::string("table ") + table + " has no column named " + key);
        out.push_back({name, &value});
    }
    return out;
}

// Builds a statement with just the columns present, e.g. id and name give "INSERT INTO live_pages
// (id, name) VALUES (?, ?)". The verb and table are pasted into the SQL as they are, so they must
// be fixed strings of the program. Columns left out get the table's defaults, also when "INSERT OR
// REPLACE" replaces an existing row.
void insertRow(Database &db, const char *verb, const char *table, const std::vector<Column> &cols)
{
    if (cols.empty())
        throw DbError(1 /* SQLITE_ERROR */, std::string("empty row for ") + table);
    std::string sql = std::string(verb) + " INTO " + table + " (";
    std::string marks;
    for (size_t i = 0; i < cols.size(); ++i) {
        sql += (i ? ", " : "") + std::string(cols[i].name);
        marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    Statement st(db, sql);
    for (size_t i = 0; i < cols.size(); ++i)
        st.bindJson(int(i + 1), *cols[i].value);
    st.exec();
}

// Changes only the columns given and leaves the others as stored; an empty row is a no-op, unlike
// in insertRow, where it throws.
void updateRow(Database &db, const char *table, const QString &id, const std::vector<Column> &cols)
{
    if (cols.empty())
        return;
    std::string sql = std::string("UPDATE ") + table + " SET ";
    for (size_t i = 0; i < cols.size(); ++i)
        sql += (i ? ", " : "") + std::string(cols[i].name) + " = ?";
    sql += " WHERE id = ?";
    Statement st(db, sql);
    for (size_t i = 0; i < cols.size(); ++i)
        st.bindJson(int(i + 1), *cols[i].value);
    // The id comes after the column values: with two columns they take parameters 1 and 2, and the
    // id takes 3.
    st.bind(int(cols.size() + 1), id);
    st.exec();
}

std::optional<Record> firstRow(Statement &st)
{
    if (!st.step())
        return std::nullopt;
    return st.row();
}

} // namespace

// ---- MCP servers ----

QCoro::Task<QList<Record>> DbService::getAllMcpServers()
{
    // Newest entries come first, by creation time.
    auto db = co_await database();
    Statement st(*db, "SELECT * FROM mcp_servers ORDER BY created_at DESC");
    QList<Record> rows;
    while (st.step())
        rows.append(st.row());
    co_return rows;
}

QCoro::Task<void> DbService::insertMcpServer(const Record &row)
{
    auto task = onWriter([row](Database &db) {
        insertRow(db, "INSERT OR REPLACE", "mcp_servers",
                  columnsOf(row, kMcpColumns, "mcp_servers"));
    });
    co_await task;
}

QCoro::Task<void> DbService::updateMcpServer(const QString &id, const Record &row)
{
    auto task = onWriter([id, row](Database &db) {
        // An id that matches no row updates nothing and raises no error.
        updateRow(db, "mcp_servers", id, columnsOf(row, kMcpColumns, "mcp_servers"));
    });
    co_await task;
}

QCoro::Task<void> DbService::deleteMcpServer(const QString &id)
{
    auto task = onWriter([id](Database &db) {
        Statement st(db, "DELETE FROM mcp_servers WHERE id = ?");
        st.bind(1, id);
        st.exec();
    });
    co_await task;
}

// ---- Live pages ----

QCoro::Task<QList<Record>> DbService::getLivePages()
{
    auto db = co_await database();
    Statement st(*db, "SELECT * FROM live_pages ORDER BY updated_at DESC");
    QList<Record> rows;
    while (st.step())
        rows.append(st.row());
    co_return rows;
}

QCoro::Task<std::optional<Record>> DbService::getLivePageById(const QString &id)
{
    auto db = co_await database();
    Statement st(*db, "SELECT * FROM live_pages WHERE id = ?");
    st.bind(1, id);
    co_return firstRow(st);
}

QCoro::Task<std::optional<Record>> DbService::getLivePageBySlug(const QString &slug)
{
    auto db = co_await database();
    Statement st(*db, "SELECT * FROM live_pages WHERE slug = ?");
    st.bind(1, slug);
    co_return firstRow(st);
}

QCoro::Task<void> DbService::saveLivePage(const Record &row)
{
    // The id decides between update and insert and is compared in the slug check, so a row without
    // a text id is refused before any other work.
    const auto idIt = row.is_object() ? row.find("id") : row.end();
    if (!row.is_object() || idIt == row.end() || !idIt->is_string())
        throw std::invalid_argument("live page \"id\" is not text");
    const QString id = toQ(idIt->get<std::string>());
    columnsOf(row, kLivePageColumns, "live_pages"); // refused before anything is queued
    // The text is picked here, before the work is queued, and carried along as a plain string.
    const QString slugInUse = T::pick("页面标识已被其他页面使用: ", "Slug in use by another page: ");
    auto work = [row, id, slugInUse](Database &db) {
        // Built again inside the work because the columns must point into the lambda's own copy of
        // the row, not into the caller's.
        const auto columns = columnsOf(row, kLivePageColumns, "live_pages");
        Transaction tx(db);
        // Replacing by slug would silently delete the page that holds it: refuse instead.
        const auto slugIt = row.find("slug");
        if (slugIt != row.end() && slugIt->is_string()) {
            Statement taken(db, "SELECT id FROM live_pages WHERE slug = ? AND id != ?");
            // Leaving out the page's own id lets it be saved again with an unchanged slug.
            taken.bind(1, std::string_view(slugIt->get_ref<const std::string &>())).bind(2, id);
            if (taken.step()) {
                const QString slug = toQ(slugIt->get<std::string>());
                qCWarning(lcStorage).noquote()
                    << "DbService.saveLivePage - slug in use:" << slug << "by" << taken.text(0);
                throw VantiError(slugInUse + slug);
            }
        }
        // Updating an existing page keeps the columns that the row doesn't mention, which
        // replacing the row would reset to their defaults.
        Statement exists(db, "SELECT 1 FROM live_pages WHERE id = ?");
        exists.bind(1, id);
        if (exists.step())
            updateRow(db, "live_pages", id, columns);
        else
            insertRow(db, "INSERT", "live_pages", columns);
        tx.commit();
    };
    auto task = onWriter(std::move(work));
    co_await task;
}

QCoro::Task<void> DbService::deleteLivePage(const QString &id)
{
    auto task = onWriter([id](Database &db) {
        Statement st(db, "DELETE FROM live_pages WHERE id = ?");
        st.bind(1, id);
        st.exec();
    });
    co_await task;
}

QCoro::Task<bool> DbService::livePageSlugExists(const QString &slug,
                                                std::optional<QString> excludeId)
{
    auto db = co_await database();
    // With excludeId the question is whether a page other than that one holds the slug, as when an
    // existing page is being edited.
    if (excludeId) {
        Statement st(*db, "SELECT id FROM live_pages WHERE slug = ? AND id != ?");
        st.bind(1, slug).bind(2, *excludeId);
        co_return st.step();
    }
    Statement st(*db, "SELECT id FROM live_pages WHERE slug = ?");
    st.bind(1, slug);
    co_return st.step();
}

} // namespace vanti
