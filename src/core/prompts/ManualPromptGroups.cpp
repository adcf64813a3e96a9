/*
 * Sorts the manual prompts of a library into groups and keeps the ids a chat has switched on.
 * setLibrary rebuilds the listed prompts, group names and members, while the working set changes
 * separately through add and remove. That set is held twice, as a list for the order and as a hash
 * set for lookup, and both must change together. Switching a prompt or a group reports the whole
 * list through the callback.
 */
#include "core/prompts/ManualPromptGroups.h"

#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPrompt.h"

namespace vanti {

// Goes through setEnabledIds, so repeated ids are dropped and the callback is not called during
// construction.
ManualPromptGroups::ManualPromptGroups(const QStringList &enabledIds, ChangeCallback onChanged)
    : m_onChanged(std::move(onChanged))
{
    setEnabledIds(enabledIds);
}

QStringList ManualPromptGroups::enabledIdsOf(const Record &chatRecord)
{
    QStringList ids;
    const Record config = json::valueOrNull(chatRecord, "config");
    const Record list = json::valueOrNull(config, "enabledPromptIds");
    if (!list.is_array())
        return ids;
    for (const Record &entry : list) {
        const QString id = json::toText(entry);
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

Record ManualPromptGroups::withEnabledIds(Record chatRecord, const QStringList &enabledIds)
{
    if (!chatRecord.is_object())
        chatRecord = Record::object();
    // operator[] inserts a null when "config" is missing; the test below turns that, or a value of
    // another type, into an object.
    Record &config = chatRecord["config"];
    if (!config.is_object())
        config = Record::object();
    config["enabledPromptIds"] = json::fromStringList(enabledIds);
    return chatRecord;
}

void ManualPromptGroups::loadFromStorage(StorageService &storage)
{
    setLibrary(InjectedPrompt::loadMigrated(storage));
}

// Enabled ids, the selected group and the unfolded rows are left alone, so the selected group may
// no longer exist afterwards.
void ManualPromptGroups::setLibrary(const QList<Record> &prompts)
{
    const QString all = InjectedPrompt::allGroupLabel();
    m_manual.clear();
    m_allIds.clear();
    m_groupNames.clear();
    m_members.clear();
    for (const Record &prompt : prompts) {
        if (InjectedPrompt::text(prompt, "enableStatus") != QStringLiteral("manual"))
            continue;
        // The library and the import write text ids; an entry with an id of another kind (a
        // hand-edited list) is not offered rather than switched under a guessed id.
        if (!InjectedPrompt::text(prompt, "id")) {
            qCInfo(lcStorage) << "Manual injected prompt without a text id left out:"
                              << InjectedPrompt::displayName(prompt);
            continue;
        }
        // Added before the group is looked at, so prompts without a group still appear under the
        // All label. Entries sharing an id are all listed, but the id is kept once.
        m_manual.append(prompt);
        const QString id = InjectedPrompt::id(prompt);
        if (!m_allIds.contains(id))
            m_allIds << id;
        // A group named like the All label is the All label.
        const QString group = InjectedPrompt::group(prompt);
        if (group.isEmpty() || group == all)
            continue;
        if (!m_groupNames.contains(group))
            m_groupNames << group;
        // operator[] creates the empty member list at the group's first prompt.
        QStringList &ids = m_members[group];
        if (!ids.contains(id))
            ids << id;
    }
}

void ManualPromptGroups::setEnabledIds(const QStringList &enabledIds)
{
    m_enabledIds.clear();
    m_enabled.clear();
    for (const QString &id : enabledIds)
        add(id);
}

QStringList ManualPromptGroups::groupIds(const QString &group) const
{
    return group == InjectedPrompt::allGroupLabel() ? m_allIds : m_members.value(group);
}

QList<Record> ManualPromptGroups::currentGroupPrompts() const
{
    // No group means the All label. A group that has vanished from the library gives an empty
    // list, not the whole one.
    const std::optional<QString> &group = m_choice.group();
    if (!group)
        return m_manual;
    const auto members = m_members.constFind(*group);
    QList<Record> out;
    if (members == m_members.constEnd())
        return out;
    for (const Record &prompt : m_manual)
        if (members->contains(InjectedPrompt::id(prompt)))
            out.append(prompt);
    return out;
}

void ManualPromptGroups::setPromptEnabled(const QString &id, bool enabled)
{
    if (enabled)
        add(id);
    else
        remove(id);
    notify();
}

void ManualPromptGroups::switchWholeGroup(bool enable)
{
    const std::optional<QString> &group = m_choice.group();
    // Ids outside the selected group keep their state, and the callback runs once after the loop,
    // not per id.
    const QStringList ids = group ? m_members.value(*group) : m_allIds;
    for (const QString &id : ids) {
        if (enable)
            add(id);
        else
            remove(id);
    }
    notify();
}

// An id that is already on keeps its place in the order.
void ManualPromptGroups::add(const QString &id)
{
    if (m_enabled.contains(id))
        return;
    m_enabled.insert(id);
    m_enabledIds << id;
}

void ManualPromptGroups::remove(const QString &id)
{
    // Removing one entry is enough because add never lets an id in twice.
    if (m_enabled.remove(id))
        m_enabledIds.removeOne(id);
}

void ManualPromptGroups::notify()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (m_onChanged)
        m_onChanged(m_enabledIds);
}

} // namespace vanti
