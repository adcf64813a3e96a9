#pragma once

#include "core/platform/GroupChoice.h"
#include "core/platform/Json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace vanti {

class StorageService;

// The injected prompts whose status is "manual", grouped, with the working set of the ids a
// chat has switched on: the state of the per-chat picker and of the Prompt tab. Ids of prompts
// that are not listed (deleted, or no longer manual) stay in the working set untouched.
class ManualPromptGroups
{
public:
    // Called with the whole working set right after each switch or whole-group change.
    using ChangeCallback = std::function<void(const QStringList &enabledIds)>;

    explicit ManualPromptGroups(const QStringList &enabledIds = {}, ChangeCallback onChanged = {});

    // A chat record's "config" -> "enabledPromptIds", each entry as text, repeats dropped;
    // empty when the map or the list is missing.
    static QStringList enabledIdsOf(const Record &chatRecord);
    // The record with the ids as "config" -> "enabledPromptIds"; the rest of "config" is kept,
    // a missing "config" map is made.
    static Record withEnabledIds(Record chatRecord, const QStringList &enabledIds);

    // The picker's load: the stored list migrated (written back when a legacy value was
    // replaced), then setLibrary.
    void loadFromStorage(StorageService &storage);
    // Lists the entries whose "enableStatus" is exactly "manual" and whose "id" is text (others
    // are left out with a log line), in library order, and rebuilds the groups (the All label,
    // then each non-empty group by first occurrence) and their members. The selected group is
    // left as it is.
    void setLibrary(const QList<Record> &prompts);
    // Replaces the working set without calling back (the Prompt tab's reload).
    void setEnabledIds(const QStringList &enabledIds);

    const QList<Record> &manualPrompts() const { return m_manual; }
    // The All label of the current language, then each non-empty group by first occurrence.
    QStringList groups() const { return GroupChoice::withAllLabel(m_groupNames); }
    // The ids of a group's prompts in library order; the All label holds every listed prompt.
    QStringList groupIds(const QString &group) const;
    // The group bar (and with it the whole-group switch) exists only with a named group.
    bool showsGroupBar() const { return !m_groupNames.isEmpty(); }

    // The All label at first (in the current language while every prompt is listed).
    QString selectedGroup() const { return m_choice.label(); }
    // Answers whether the selection changed.
    bool selectGroup(const QString &group) { return m_choice.select(group); }
    // The listed prompts of the selected group: all of them under the All label of the current
    // language, else those of the group (none for a group that is not there).
    QList<Record> currentGroupPrompts() const;

    const QStringList &enabledIds() const { return m_enabledIds; }
    bool isEnabled(const QString &id) const { return m_enabled.contains(id); }
    // Switching a prompt on appends its id (when new), off removes it; then the callback.
    void setPromptEnabled(const QString &id, bool enabled);
    // Adds or removes every id of the selected group, then the callback (also when nothing
    // changed).
    void switchWholeGroup(bool enable);

    bool isExpanded(const QString &id) const { return m_expanded.value(id, false); }
    void toggleExpanded(const QString &id) { m_expanded.insert(id, !isExpanded(id)); }

private:
    void add(const QString &id);
    void remove(const QString &id);
    void notify();

    ChangeCallback m_onChanged;
    QStringList m_enabledIds;
    QSet<QString> m_enabled;
    QList<Record> m_manual;
    QStringList m_allIds;     // every listed prompt
    QStringList m_groupNames; // the All label left out
    QHash<QString, QStringList> m_members;
    GroupChoice m_choice;
    QHash<QString, bool> m_expanded;
};

} // namespace vanti
