#pragma once

// Row readers and statements shared by the DbService parts, also run on worker connections;
// not part of DbService's interface.

#include "core/platform/Json.h"
#include "core/storage/Database.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace vanti::dbrows {

// "SELECT <the message columns> FROM messages " + rest.
std::string selectMessages(const char *rest);

// The message of the current row: the visible form (id as text, role, content, timestamp, then
// sender, sender_avatar and is_synced when not null) or the cloud form (every key).
Record visibleForm(const Statement &st, bool withSynced = true);
Record cloudForm(const Statement &st);
QList<Record> readAll(Statement &st, Record (*form)(const Statement &));
Record visible(const Statement &st);

// The chat's visible messages, oldest first.
QList<Record> visibleMessages(Database &db, const QString &chatId);
// The stored record of a chat without messages; nullopt when there is no row. Throws for a
// data column that is null or not a JSON object.
std::optional<Record> chatData(Database &db, const QString &chatId);
// The record with its visible messages, {id, messages: []} for a chat without a row.
// `stored` sees the stored record before the messages are attached (adding a key to a record
// that holds them can copy them all).
Record chatRecord(Database &db, const QString &chatId,
                  const std::function<void(Record &)> &stored = {});

// A message id as an integer; throws std::invalid_argument when it is not one.
std::int64_t parseMessageId(const QString &messageId);

} // namespace vanti::dbrows
