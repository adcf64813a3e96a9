#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti::test {

// Writes a file, making its folders; a file that cannot be written ends the test process.
// With modifiedMs, the file's modification time is set to it. Answers the path.
QString writeFile(const QString &path, const QByteArray &data,
                  std::optional<qint64> modifiedMs = std::nullopt);
// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString &path);

// One member of every record, as text, in the list's order.
QStringList contentsOf(const QList<Record> &records);
QStringList idsOf(const QList<Record> &records);

// A message timestamp `seconds` after 2024-03-01 10:00:00 (local ISO text), for ordered rows.
QString stampAt(int seconds);

} // namespace vanti::test
