#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

namespace vanti {

class StorageService;

// The chat list's quick actions apart from their dialogs: the copied text of a chat's last
// messages and the import of chats listed by the cloud.
namespace ChatListQuickActions {

// The plain text of the copy action (Chinese only): a heading, the count, one block per
// message (oldest first) with its time and sender, think blocks removed, and the copy time.
QString copyText(const QString &title, const QList<Record> &messages, const QDateTime &now);
// "已复制最后N条聊天记录到剪贴板".
QString copiedToast(qsizetype count);

// A cloud dialog entry: {"id", "title" ("New Chat" when none), "exists", "record" (or null)}.
QList<Record> cloudEntries(const QList<Record> &listed, const QSet<QString> &localIds);
// The chosen entries, in the dialog's order.
QList<Record> chosenEntries(const QList<Record> &entries, const QSet<QString> &chosen);
bool anyExists(const QList<Record> &entries);
// Stores each chosen entry's record under the entry's id (a record's own "id" may differ or be
// missing): an existing chat's record is replaced (its messages stay), a new one is added.
// Entries without a record or without an id are skipped. Answers how many were stored; throws
// the first storage failure (what was stored before it stays).
QCoro::Task<int> importCloudChats(StorageService &storage, QList<Record> chosen);

} // namespace ChatListQuickActions

} // namespace vanti
