#pragma once

#include <QString>
#include <QtGlobal>

namespace vanti {

class Database;

// What a chat's key-value entries take: their categories, keys and values in UTF-8 bytes, the
// measure of the store's quota. Summing a full store reads every value of the chat (10 MiB,
// tens of milliseconds), too slow for each write of a page that writes thousands, so the
// writer's connection keeps a running total per chat.
//
// The totals are temporary tables and triggers of that connection alone: they go when it
// closes (a restart, a restore, a test that closes the database) and nothing of them is in the
// file. A chat's total is summed once, when first asked for, and the triggers then keep it in
// step with every insert, replace, update and delete of its entries made on that connection,
// whichever code makes them. A commit by any other connection (a worker, a restore, another
// process) drops every total, to be summed again when next asked for.
class KvStoreUsage
{
public:
    // The chat's total on `writer`, the writer thread's connection, inside a write transaction
    // (so that no other connection commits between this answer and the write it checks).
    static qint64 chatBytes(Database &writer, const QString &chatId);
    // What the chat's entry (category, key) counts now; 0 when there is none.
    static qint64 entryBytes(Database &db, const QString &chatId, const QString &category,
                             const QString &key);
    // What an entry of these texts counts.
    static qint64 entryBytes(const QString &category, const QString &key, const QString &value);

private:
    // Makes the connection's tables and triggers once; drops the totals when another
    // connection has committed since the last look.
    static void track(Database &writer);
};

} // namespace vanti
