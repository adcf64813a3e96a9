#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <QStringList>

namespace vanti::test {

// The fixed "now" of the moments tests, local time.
inline QString momentsNow()
{
    return QStringLiteral("2024-06-01T12:00:00.000");
}

// Stores `count` moments of the role straight into the app database, in one transaction:
// ids "<prefix><n>" and display times one minute apart, the newest being n = count - 1 at
// `newest` (local ISO text).
void storeMoments(const QString &roleId, int count, const QString &newest,
                  const QString &idPrefix = QString());
// Empties every moment table of the app database.
void clearMomentTables();
// The ids of the moments in list order.
QStringList momentIds(const QList<Record> &moments);
// How many moments of the role are stored.
int storedMomentCount(const QString &roleId);

} // namespace vanti::test
