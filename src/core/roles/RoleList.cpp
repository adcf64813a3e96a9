/*
 * Orders and searches lists of roles and puts a saved config in its place. sortsBefore is the one
 * comparison behind sorting and searching, and indexOfId is the id lookup behind both ways of
 * changing a stored role. applySave changes only the list it is given; saveToStore wraps it
 * between a read and a write of the stored list. updateStored instead hands its lookup and change
 * to the storage service as one callback.
 */
#include "core/roles/RoleList.h"

#include "core/storage/StorageService.h"

#include <algorithm>

namespace vanti::RoleList {

namespace {

bool isPinned(const Record &role)
{
    // The match is exact: "True" or "1" does not pin a role.
    return json::getString(role, "is_pinned") == QLatin1String("true");
}

QString roleName(const Record &role)
{
    return json::getString(role, "name");
}

} // namespace

bool sortsBefore(const Record &a, const Record &b)
{
    const bool pinnedA = isPinned(a);
    const bool pinnedB = isPinned(b);
    // Equal roles must give false in both directions, as the sort requires. A pinned "b" with
    // unpinned "a" and "B" sorts as b, B, a, because capitals have lower code units.
    if (pinnedA != pinnedB)
        return pinnedA;
    // QString compares UTF-16 code units, which is the order wanted.
    return roleName(a) < roleName(b);
}

void sortRoles(QList<Record> &roles)
{
    // The stable sort keeps roles with equal pin and name in their previous order.
    std::stable_sort(roles.begin(), roles.end(), sortsBefore);
}

QList<Record> filterRoles(const QList<Record> &roles, const QString &query)
{
    // Tested before trimming: a query of spaces goes on with an empty needle, which matches each
    // role that has a text name, and the result comes back sorted.
    if (query.isEmpty())
        return roles;
    const QString needle = query.trimmed().toLower();
    QList<Record> kept;
    for (const Record &role : roles) {
        const auto name = role.find("name");
        if (name == role.end() || !name->is_string())
            continue;
        if (roleName(role).toLower().contains(needle))
            kept.append(role);
    }
    sortRoles(kept);
    return kept;
}

int indexOfId(const QList<Record> &roles, const QString &id)
{
    // A role without an id reads as empty text, so an empty id would otherwise match it.
    if (id.isEmpty())
        return -1;
    for (int i = 0; i < roles.size(); ++i)
        if (json::getString(roles[i], "id") == id)
            return i;
    return -1;
}

SaveResult applySave(QList<Record> &roles, const Record &config, bool replaceSameName)
{
    SaveResult result;
    result.config = config;
    // The id decides first; the name is tried only if no entry has the id.
    int index = indexOfId(roles, json::getString(config, "id"));
    if (index < 0 && replaceSameName) {
        const QString name = roleName(config);
        for (int i = 0; i < roles.size(); ++i) {
            if (roleName(roles[i]) == name) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            // Saving id "n1" over a role of the same name with id "s7" stores the config under
            // "s7". Callers must go on with result.config, since the config they passed still has
            // "n1". If the replaced role has no id, "n1" stays.
            const auto replacedId = roles[index].find("id");
            if (replacedId != roles[index].end())
                result.config["id"] = *replacedId;
        }
    }
    if (index >= 0) {
        roles[index] = result.config;
        result.index = index;
        return result;
    }
    // Inserting at the top moves each existing entry down by one, so positions the caller kept are
    // out of date.
    roles.prepend(result.config);
    result.index = 0;
    result.inserted = true;
    return result;
}

QString latestSingleChatId(const QList<Record> &chats, const QString &roleId)
{
    if (roleId.isEmpty())
        return {};
    QString bestId;
    QString bestTime;
    bool found = false;
    for (const Record &chat : chats) {
        const auto role = chat.find("role");
        if (role == chat.end() || !role->is_object() || json::getString(*role, "id") != roleId)
            continue;
        const QString updated = json::getString(chat, "updated_at");
        // Times are compared as text, so they must be written in a form that sorts by time. The
        // found flag lets a chat with an empty time be chosen, and on equal times the earlier
        // entry in the list stays.
        if (!found || updated > bestTime) {
            found = true;
            bestTime = updated;
            bestId = json::getString(chat, "id");
        }
    }
    return bestId;
}

bool replacesSameName(RoleSaveKind kind, bool importOverwriteConfirmed)
{
    // A new RoleSaveKind needs its own case; without one it reaches the last return, which refuses
    // the replacement.
    switch (kind) {
    case RoleSaveKind::AutoSave:
        return false;
    case RoleSaveKind::Overwrite:
        return true;
    case RoleSaveKind::Save:
        return importOverwriteConfirmed;
    }
    return false;
}

SaveResult saveToStore(StorageService &storage, const Record &config, bool replaceSameName)
{
    // The list is read again here, so result.index is a position in the stored list and may differ
    // from the one in a displayed list.
    QList<Record> stored = storage.getRoleConfigs();
    SaveResult result = applySave(stored, config, replaceSameName);
    storage.saveRoleConfigs(stored);
    return result;
}

QCoro::Task<bool> updateStored(StorageService &storage, QString id,
                               std::function<void(Record &)> change, StorageService::WriteWait wait)
{
    // The callback takes over id and change by move, so it does not depend on this function's
    // parameters while it waits its turn.
    auto changing = storage.changeRoleConfigs(
        [id = std::move(id), change = std::move(change)](QList<Record> &stored) {
            const int index = indexOfId(stored, id);
            // The lookup runs inside the callback, on the list as it stands at that moment; false
            // reports that there is nothing to write.
            if (index < 0)
                return false;
            change(stored[index]);
            return true;
        },
        wait);
    co_return co_await std::move(changing);
}

} // namespace vanti::RoleList
