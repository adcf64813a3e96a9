#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

class Database;

// The one way a stored chat record's keys change (settings of a session, its last message and
// change time): the record is read, changed and written back in one transaction of the
// database's writer, so that no other write of the row lands between the read and the write
// and no key the change left alone is set back. The record is read as every reader reads it
// (a key written twice counts once, with its last value) and written with each key once.
namespace chatrecord {

using Edit = std::function<void(Record &record)>;

// On the writer: `edit` receives the stored record (without messages) and changes it. Answers
// the record as written; nullopt (and `edit` not called) when the chat has no row. `edit` runs
// on the writer thread: it must touch nothing but the record it is given. A failure is thrown
// in the user's language.
QCoro::Task<std::optional<Record>> edit(QString chatId, Edit edit);

// The same on the connection given, inside a transaction of the caller's.
std::optional<Record> editRow(Database &db, const QString &chatId, const Edit &edit);

} // namespace chatrecord

} // namespace vanti
