/*
 * Writes, empties and reads back moment rows in the app database for tests, with plain SQL. Each
 * function that touches the database opens its own DbService, and the two that change rows hold a
 * DiskGuard::Allowed while they do so. Stored moments each bring one comment row along, which is
 * why clearing has to cover more than the moments table.
 */
#include "tests/core/moments/MomentsFixture.h"

#include "core/platform/Clock.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"

namespace vanti::test {

void storeMoments(const QString &roleId, int count, const QString &newest, const QString &idPrefix)
{
    DbService service;
    auto db = service.databaseSync();
    // The parsed value is dereferenced unchecked, so `newest` has to be valid ISO text.
    const QDateTime top = isotime::parse(newest)->time;
    // Role "r1" without a prefix gives r1_0, r1_1 and so on. Since n restarts at 0 in each call, a
    // second batch for the same role needs its own prefix to get different ids.
    const QString prefix = idPrefix.isEmpty() ? roleId + QLatin1Char('_') : idPrefix;
    const DiskGuard::Allowed preparing("a test's own preparation");
    Transaction tx(*db);
    Statement insert(*db, "INSERT INTO moments (id, role_id, role_name, role_avatar, content, "
                          "timestamp, created_at, updated_at) VALUES (?, ?, 'R', '', ?, ?, ?, ?)");
    Statement comment(*db, "INSERT INTO moment_comments (moment_id, user_name, content, "
                           "created_at) VALUES (?, 'ME', 'hi', ?)");
    for (int n = 0; n < count; ++n) {
        const QString id = prefix + QString::number(n);
        // With count 3 and newest 12:00, n = 0 lies 60 * 2 seconds back at 11:58, n = 1 at 11:59
        // and n = 2 at 12:00.
        const QString ts = isotime::format(top.addSecs(-60 * qint64(count - 1 - n)));
        insert.reset();
        insert.bind(1, id).bind(2, roleId).bind(3, QStringLiteral("moment %1").arg(n));
        insert.bind(4, ts).bind(5, ts).bind(6, ts);
        insert.exec();
        comment.reset();
        comment.bind(1, id).bind(2, ts);
        comment.exec();
    }
    tx.commit();
}

void clearMomentTables()
{
    DbService service;
    auto db = service.databaseSync();
    const DiskGuard::Allowed preparing("a test's own preparation");
    for (const char *table : {"moments", "moment_images", "moment_likes", "moment_comments"})
        db->exec(std::string("DELETE FROM ") + table);
}

QStringList momentIds(const QList<Record> &moments)
{
    QStringList ids;
    for (const Record &moment : moments)
        ids << json::getString(moment, "id");
    return ids;
}

int storedMomentCount(const QString &roleId)
{
    DbService service;
    auto db = service.databaseSync();
    Statement st(*db, "SELECT COUNT(*) FROM moments WHERE role_id = ?");
    st.bind(1, roleId);
    // COUNT(*) yields a row even when nothing matches, so a role without moments gets its 0 from
    // the query; the fallback covers a step that returns no row.
    return st.step() ? int(st.int64(0)) : 0;
}

} // namespace vanti::test
