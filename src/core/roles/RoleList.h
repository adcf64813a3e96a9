#pragma once

#include "core/platform/Json.h"
#include "core/roles/RoleEditorState.h"
#include "core/storage/StorageService.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

namespace vanti {

// The order, the search and the save rule of the role list, without widgets. The page keeps
// its own list in display order; every change is applied to it and, by id, to the list read
// back from storage, so that a write never undoes what another screen stored meanwhile.
namespace RoleList {

// Pinned roles ("is_pinned" equal to "true") first, then names by UTF-16 code units
// (case-sensitive; a missing name counts as the empty text).
bool sortsBefore(const Record &a, const Record &b);
void sortRoles(QList<Record> &roles);

// An empty query: the list as it is. Otherwise the roles whose lower-cased name contains the
// trimmed, lower-cased query, sorted (a role without a name is never kept).
QList<Record> filterRoles(const QList<Record> &roles, const QString &query);

// The position of the role with that id, or -1.
int indexOfId(const QList<Record> &roles, const QString &id);

struct SaveResult
{
    int index = 0;         // where the config now stands
    bool inserted = false; // added at the top rather than replacing an entry
    Record config;         // the config as stored (a replaced role's id kept)
};

// The save rule: the entry with the config's id is replaced. Otherwise, only when the user
// confirmed overwriting a role of that name (replaceSameName), the first role of that name
// is replaced and the config takes over its "id", so that its chats keep their role.
// Otherwise the config is inserted at the top.
SaveResult applySave(QList<Record> &roles, const Record &config, bool replaceSameName);

// The id of the newest single chat of a role among chat summaries: those whose "role" is a map
// with the role's "id" (group chats never match), the greatest "updated_at" as text; empty
// when the role has none.
QString latestSingleChatId(const QList<Record> &chats, const QString &roleId);

// Whether a save of the editor may replace a role of the same name: a Save the user confirmed
// in the editor's overwrite question, or a Save of a card whose import the user let go on with
// "Overwrite". An automatic save never does.
bool replacesSameName(RoleSaveKind kind, bool importOverwriteConfirmed);

// The save rule on the stored list: reads it, applies the save and writes it back. Throws
// what storage throws.
SaveResult saveToStore(StorageService &storage, const Record &config, bool replaceSameName);

// Applies change to the stored role of that id, on a worker (StorageService::changeRoleConfigs:
// in the order asked, the list written with the next batch, waited for as `wait` says); false
// (nothing written) when no stored role has the id. `change` must own what it touches. Throws
// what storage throws.
QCoro::Task<bool>
updateStored(StorageService &storage, QString id, std::function<void(Record &)> change,
             StorageService::WriteWait wait = StorageService::WriteWait::InMemory);

} // namespace RoleList
} // namespace vanti
