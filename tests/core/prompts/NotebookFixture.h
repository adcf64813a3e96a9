#pragma once

// Shared by the notebook state and page tests: the stored entries of a chat, and triggers
// that make the database refuse to write or delete one key, as a failing write would.
#include "core/platform/DiskGuard.h"
#include "core/platform/Json.h"
#include "core/storage/DbService.h"
#include "tests/support/CoroWait.h"

#include <QStringList>

namespace vanti::test::notebook {

// The chat's stored entries as "category/key=value", in store order.
inline QStringList storedEntries(DbService &db, const QString &chatId)
{
    QStringList out;
    for (const Record &row : test::wait(db.getAllKvData(chatId)))
        out << json::getString(row, "category") + u'/' + json::getString(row, "key") + u'=' +
                   json::getString(row, "value");
    return out;
}

// From now on, every write of an entry with the key "bad" fails with "refused by test", on
// every connection (the writer's too).
inline void refuseBadKey(DbService &db)
{
    auto conn = test::wait(db.database());
    const DiskGuard::Allowed preparing("a test's own preparation");
    conn->exec("CREATE TRIGGER refuse_bad_key BEFORE INSERT ON kvdata "
               "WHEN NEW.key = 'bad' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
}

// From now on, deleting an entry with the key "bad" fails with "kept by test", on every
// connection (workers too).
inline void keepBadKey(DbService &db)
{
    auto conn = test::wait(db.database());
    const DiskGuard::Allowed preparing("a test's own preparation");
    conn->exec("CREATE TRIGGER keep_bad_key BEFORE DELETE ON kvdata "
               "WHEN OLD.key = 'bad' BEGIN SELECT RAISE(ABORT, 'kept by test'); END");
}

inline void allowBadKey(DbService &db)
{
    auto conn = test::wait(db.database());
    const DiskGuard::Allowed preparing("a test's own preparation");
    conn->exec("DROP TRIGGER IF EXISTS refuse_bad_key");
    conn->exec("DROP TRIGGER IF EXISTS keep_bad_key");
}

} // namespace vanti::test::notebook
