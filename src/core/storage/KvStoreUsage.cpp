#include "core/storage/KvStoreUsage.h"

#include "core/storage/Database.h"

// One entry's bytes, of the row `row` (NEW, OLD or the table itself): a text's length as a blob
// is its length in UTF-8 bytes.
#define VANTI_KV_ENTRY_BYTES(row)                                                                  \
    "(length(CAST(" row ".category AS BLOB)) + length(CAST(" row ".key AS BLOB)) + "                \
    "length(CAST(" row ".value AS BLOB)))"

namespace vanti {

void KvStoreUsage::track(Database &writer)
{
    bool installed = false;
    {
        Statement st(writer, "SELECT 1 FROM temp.sqlite_master WHERE type = 'trigger' "
                             "AND name = 'kvdata_usage_update'");
        installed = st.step();
    }
    if (!installed) {
        // An INSERT OR REPLACE deletes the entry it replaces without the delete trigger unless
        // triggers may fire triggers; these are the connection's only triggers.
        writer.exec("PRAGMA recursive_triggers = ON");
        writer.exec("CREATE TEMP TABLE IF NOT EXISTS kvdata_usage "
                    "(chat_id TEXT PRIMARY KEY, bytes INTEGER NOT NULL)");
        writer.exec("CREATE TEMP TABLE IF NOT EXISTS kvdata_usage_seen (version INTEGER)");
        // Only chats with a total are kept in step: the others are summed when asked for.
        writer.exec("CREATE TEMP TRIGGER IF NOT EXISTS kvdata_usage_insert AFTER INSERT ON "
                    "main.kvdata BEGIN UPDATE kvdata_usage SET bytes = bytes + "
                    VANTI_KV_ENTRY_BYTES("NEW") " WHERE chat_id = NEW.chat_id; END");
        writer.exec("CREATE TEMP TRIGGER IF NOT EXISTS kvdata_usage_delete AFTER DELETE ON "
                    "main.kvdata BEGIN UPDATE kvdata_usage SET bytes = bytes - "
                    VANTI_KV_ENTRY_BYTES("OLD") " WHERE chat_id = OLD.chat_id; END");
        writer.exec("CREATE TEMP TRIGGER IF NOT EXISTS kvdata_usage_update AFTER UPDATE ON "
                    "main.kvdata BEGIN "
                    "UPDATE kvdata_usage SET bytes = bytes - " VANTI_KV_ENTRY_BYTES("OLD")
                    " WHERE chat_id = OLD.chat_id; "
                    "UPDATE kvdata_usage SET bytes = bytes + " VANTI_KV_ENTRY_BYTES("NEW")
                    " WHERE chat_id = NEW.chat_id; END");
    }
    // The number changes when another connection has committed since this one last read.
    std::int64_t version = 0;
    {
        Statement st(writer, "PRAGMA main.data_version");
        if (st.step())
            version = st.int64(0);
    }
    Statement seen(writer, "SELECT version FROM kvdata_usage_seen");
    if (seen.step() && seen.int64(0) == version)
        return;
    writer.exec("DELETE FROM kvdata_usage");
    writer.exec("DELETE FROM kvdata_usage_seen");
    Statement remember(writer, "INSERT INTO kvdata_usage_seen (version) VALUES (?)");
    remember.bind(1, version).exec();
}

qint64 KvStoreUsage::chatBytes(Database &writer, const QString &chatId)
{
    track(writer);
    {
        Statement known(writer, "SELECT bytes FROM kvdata_usage WHERE chat_id = ?");
        known.bind(1, chatId);
        if (known.step())
            return known.int64(0);
    }
    Statement sum(writer, "SELECT COALESCE(SUM(" VANTI_KV_ENTRY_BYTES("kvdata") "), 0) "
                          "FROM kvdata WHERE chat_id = ?");
    sum.bind(1, chatId);
    const qint64 bytes = sum.step() ? sum.int64(0) : 0;
    Statement keep(writer, "INSERT INTO kvdata_usage (chat_id, bytes) VALUES (?, ?)");
    keep.bind(1, chatId).bind(2, std::int64_t(bytes)).exec();
    return bytes;
}

qint64 KvStoreUsage::entryBytes(Database &db, const QString &chatId, const QString &category,
                                const QString &key)
{
    Statement st(db, "SELECT " VANTI_KV_ENTRY_BYTES("kvdata")
                     " FROM kvdata WHERE chat_id = ? AND category = ? AND key = ?");
    st.bind(1, chatId).bind(2, category).bind(3, key);
    return st.step() ? st.int64(0) : 0;
}

qint64 KvStoreUsage::entryBytes(const QString &category, const QString &key, const QString &value)
{
    return category.toUtf8().size() + key.toUtf8().size() + value.toUtf8().size();
}

#undef VANTI_KV_ENTRY_BYTES

} // namespace vanti
