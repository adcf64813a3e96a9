/*
 * Holds the prompt list in memory, filters it, and carries changes through to storage. Edits write
 * to the store and then call load, so the memory copy follows what is stored; reordering instead
 * adopts the new list and then stores it. m_promptGroups and m_searchKeys run parallel to
 * m_prompts by index, so the list is replaced only through setPrompts, which resets both. The
 * selection is kept twice, as a set for lookup and as a list in order of choosing, and the two
 * must change together.
 */
#include "core/prompts/InjectedPromptLibrary.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/storage/StorageService.h"

namespace vanti {

namespace {

// One text per entry, in order, with an empty one for entries that are not objects. Comparing two
// such lists therefore reveals an added, removed or moved prompt.
QStringList libraryIds(const QList<Record> &prompts)
{
    QStringList ids;
    ids.reserve(prompts.size());
    for (const Record &prompt : prompts)
        ids << InjectedPrompt::id(prompt);
    return ids;
}

// Lower-cased by the simple (one character to one) case mapping, for the name, the content
// and the query alike. Much faster than QString::toLower, which the first search of a large
// library would otherwise spend most of its time in.
QString lowerForSearch(QString text)
{
    const qsizetype size = text.size();
    // The text came by value and data() detaches it, so writing through p leaves the caller's
    // string alone. Every mapping keeps the length, so the size read above stays right.
    char16_t *p = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            if (u >= u'A' && u <= u'Z')
                p[i] = char16_t(u + 32);
        } else if (QChar::isHighSurrogate(u)) {
            // A surrogate pair is lowered as one character: D801 DC00 becomes D801 DC28. It is
            // rewritten only if the result also needs two units, and the extra step of i skips the
            // second half. Unpaired surrogates stay as they are.
            if (i + 1 < size && QChar::isLowSurrogate(p[i + 1])) {
                const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(u, p[i + 1]));
                if (QChar::requiresSurrogates(lower)) {
                    p[i] = QChar::highSurrogate(lower);
                    p[i + 1] = QChar::lowSurrogate(lower);
                }
                ++i;
            }
        } else if (!QChar::isLowSurrogate(u)) {
            p[i] = char16_t(QChar::toLower(char32_t(u)));
        }
    }
    return text;
}

// Has the signature changeOne expects. A prompt without a status reads as "global", so its first
// toggle stores "manual".
QString nextStatusOf(const Record &prompt)
{
    return InjectedPromptLibrary::nextEnableStatus(InjectedPrompt::enableStatus(prompt));
}

QString nextRoleOf(const Record &prompt)
{
    return InjectedPromptLibrary::nextRole(InjectedPrompt::role(prompt));
}

} // namespace

InjectedPromptLibrary::InjectedPromptLibrary(StorageService &storage) : m_storage(storage) {}

// ---- The library ----

void InjectedPromptLibrary::load()
{
    // Must come before rebuildGroups, which reads the group texts that setPrompts collects.
    setPrompts(InjectedPrompt::loadMigrated(m_storage));
    rebuildGroups();
}

void InjectedPromptLibrary::setPrompts(QList<Record> prompts)
{
    m_prompts = std::move(prompts);
    // Emptied even if the count stays the same, since filteredIndexes rebuilds the keys only when
    // the sizes differ and would otherwise search the old name of a renamed prompt.
    m_searchKeys.clear();
    m_promptGroups.clear();
    m_promptGroups.reserve(m_prompts.size());
    for (const Record &prompt : std::as_const(m_prompts))
        m_promptGroups << InjectedPrompt::group(prompt);
}

void InjectedPromptLibrary::rebuildGroups()
{
    // A group named like the All label is the All label.
    QSet<QString> seen{InjectedPrompt::allGroupLabel()};
    QStringList groups;
    // Groups are listed in the order of their first prompt, each once.
    for (qsizetype i = 0; i < m_prompts.size(); ++i) {
        const QString &group = m_promptGroups[i];
        if (m_prompts[i].is_object() && !group.isEmpty() && !seen.contains(group)) {
            seen.insert(group);
            groups << group;
        }
    }
    m_groupNames = std::move(groups);
    m_choice.keepWithin(m_groupNames);
}

// ---- Filter ----

void InjectedPromptLibrary::setSearchVisible(bool visible)
{
    // Hiding the search also drops its query, so the list is not left filtered by a text that is
    // out of sight.
    m_searchVisible = visible;
    if (!visible)
        m_searchQuery.clear();
}

QList<Record> InjectedPromptLibrary::filteredPrompts() const
{
    QList<Record> shown;
    for (const qsizetype index : filteredIndexes())
        shown.append(m_prompts[index]);
    return shown;
}

QList<qsizetype> InjectedPromptLibrary::filteredIndexes() const
{
    const std::optional<QString> &group = m_choice.group();
    // Lowered by the same function as the keys, so both sides compare alike. A query of blanks
    // only becomes empty and filters nothing.
    const QString query = lowerForSearch(m_searchQuery.trimmed());
    // The keys are built on the first real search after a load and reused by later ones.
    if (!query.isEmpty() && m_searchKeys.size() != m_prompts.size()) {
        m_searchKeys.clear();
        m_searchKeys.reserve(m_prompts.size());
        for (const Record &prompt : m_prompts)
            m_searchKeys.append({lowerForSearch(InjectedPrompt::name(prompt)),
                                 lowerForSearch(InjectedPrompt::content(prompt))});
    }
    QList<qsizetype> shown;
    for (qsizetype i = 0; i < m_prompts.size(); ++i) {
        if (!m_prompts[i].is_object() || (group && m_promptGroups[i] != *group))
            continue;
        if (!query.isEmpty() && !m_searchKeys[i].nameLower.contains(query) &&
            !m_searchKeys[i].contentLower.contains(query))
            continue;
        shown.append(i);
    }
    return shown;
}

// ---- Changes ----

InjectedPromptLibrary::ReorderResult InjectedPromptLibrary::reorderPrompts(qsizetype oldIndex,
                                                                           qsizetype newIndex)
{
    // Both indexes count rows of the filtered list, so they are translated through the ids into
    // positions in the full list.
    const QList<Record> shown = filteredPrompts();
    if (oldIndex < 0 || oldIndex >= shown.size() || newIndex < 0)
        return ReorderResult::Unchanged;
    const qsizetype from =
        InjectedPrompt::indexOfId(m_prompts, InjectedPrompt::id(shown[oldIndex]));
    // newIndex names a gap counted with the moved row still in place, so a downward move loses
    // one. In A B C D, moving 0 to 3 gives 2; taking A out and inserting it at 2 gives B C A D.
    if (oldIndex < newIndex)
        --newIndex;
    const qsizetype to =
        newIndex < shown.size()
            ? InjectedPrompt::indexOfId(m_prompts, InjectedPrompt::id(shown[newIndex]))
            : m_prompts.size();
    if (from < 0 || to < 0 || from == to)
        return ReorderResult::Unchanged;

    // Another screen may have stored since the load; moving our stale copy would undo that.
    QList<Record> stored = InjectedPrompt::migrateAll(m_storage.getInjectedPrompts()).prompts;
    // Equal ids in equal order make from and to valid for the stored list too. The move is then
    // made on the stored entries, so fields changed elsewhere are kept.
    if (libraryIds(stored) != libraryIds(m_prompts)) {
        load();
        return ReorderResult::Reloaded;
    }
    Record moved = stored.takeAt(from);
    // The list is one shorter after takeAt, so a move to the end, where to is the full old size,
    // has to be capped.
    stored.insert(std::min(to, stored.size()), std::move(moved));
    setPrompts(stored);
    m_storage.reorderInjectedPrompts(m_prompts);
    return ReorderResult::Stored;
}

// Steps through global, manual and disabled in a circle; an unknown status goes to "global".
QString InjectedPromptLibrary::nextEnableStatus(const QString &status)
{
    if (status == u"global")
        return QStringLiteral("manual");
    if (status == u"manual")
        return QStringLiteral("disabled");
    return QStringLiteral("global");
}

// Steps through system, user and assistant in a circle; an unknown role goes to "system".
QString InjectedPromptLibrary::nextRole(const QString &role)
{
    if (role == u"system")
        return QStringLiteral("user");
    if (role == u"user")
        return QStringLiteral("assistant");
    return QStringLiteral("system");
}

std::optional<QString> InjectedPromptLibrary::changeOne(const QString &id, const char *key,
                                                        QString (*next)(const Record &),
                                                        const QString &failure)
{
    // Works on a fresh read, so changes stored elsewhere survive. Legacy values are replaced
    // before next looks at them: "全局启用" steps to "manual", whereas unreplaced it would count as
    // unknown and become "global".
    QList<Record> stored = InjectedPrompt::migrateAll(m_storage.getInjectedPrompts()).prompts;
    const qsizetype index = InjectedPrompt::indexOfId(stored, id);
    // An unknown id returns the failure text with nothing written; success returns no text.
    if (index < 0)
        return failure;
    Record &prompt = stored[index];
    prompt[key] = toStd(next(prompt));
    m_storage.saveInjectedPrompts(stored);
    load();
    return std::nullopt;
}

std::optional<QString> InjectedPromptLibrary::toggleEnableStatus(const QString &id)
{
    return changeOne(id, "enableStatus", nextStatusOf,
                     T::pick("更新状态失败: ", "Update status failed: ") +
                         QStringLiteral("Exception: ") +
                         T::pick("找不到提示词", "Prompt not found"));
}

std::optional<QString> InjectedPromptLibrary::toggleRoleType(const QString &id)
{
    return changeOne(id, "role", nextRoleOf,
                     T::pick("更新角色失败: ", "Update role failed: ") +
                         QStringLiteral("Exception: ") +
                         T::pick("找不到指定ID的提示词", "Prompt with specified ID not found"));
}

void InjectedPromptLibrary::addPrompt(const Record &prompt)
{
    m_storage.addInjectedPrompt(prompt);
    load();
}

void InjectedPromptLibrary::editPrompt(const Record &prompt)
{
    m_storage.updateInjectedPrompt(prompt);
    load();
}

void InjectedPromptLibrary::deletePrompt(const QString &id)
{
    m_storage.deleteInjectedPrompt(id);
    load();
}

void InjectedPromptLibrary::clearPrompts()
{
    m_storage.saveInjectedPrompts({});
    load();
}

// ---- Multi-select ----

void InjectedPromptLibrary::toggleMultiSelectMode()
{
    // The selection is cleared both on entering and on leaving the mode.
    m_multiSelect = !m_multiSelect;
    deselectAll();
}

void InjectedPromptLibrary::togglePromptSelection(const QString &id)
{
    // remove tells whether the id was selected, so one lookup decides the direction of the toggle.
    if (m_selected.remove(id)) {
        m_selection.removeOne(id);
        return;
    }
    m_selected.insert(id);
    m_selection << id;
}

void InjectedPromptLibrary::selectAll()
{
    // Adds only the prompts the filter shows; ids selected earlier under another filter stay. The
    // contains test keeps duplicates out of m_selection.
    for (const Record &prompt : filteredPrompts()) {
        const QString id = InjectedPrompt::id(prompt);
        if (!m_selected.contains(id)) {
            m_selected.insert(id);
            m_selection << id;
        }
    }
}

void InjectedPromptLibrary::deselectAll()
{
    m_selection.clear();
    m_selected.clear();
}

QList<Record> InjectedPromptLibrary::selectedPrompts() const
{
    QList<Record> out;
    // Walks the whole library, so the result is in library order, includes prompts the filter
    // hides, and omits selected ids that no longer exist.
    for (const Record &prompt : m_prompts)
        if (prompt.is_object() && m_selected.contains(InjectedPrompt::id(prompt)))
            out.append(prompt);
    return out;
}

void InjectedPromptLibrary::bulkChangeEnableStatus(const QString &status)
{
    // Selected ids missing from the fresh list are passed over. The selection itself stays for a
    // further bulk change.
    QList<Record> stored = InjectedPrompt::migrateAll(m_storage.getInjectedPrompts()).prompts;
    for (Record &prompt : stored)
        if (prompt.is_object() && m_selected.contains(InjectedPrompt::id(prompt)))
            prompt["enableStatus"] = toStd(status);
    m_storage.saveInjectedPrompts(stored);
    load();
}

bool InjectedPromptLibrary::deleteSelectedPrompts()
{
    // With nothing selected, multi-select mode stays on and storage is not touched.
    if (m_selection.isEmpty())
        return false;
    for (const QString &id : std::as_const(m_selection))
        m_storage.deleteInjectedPrompt(id);
    // Cleared only after the loop, which iterates over m_selection; the single load then covers
    // all the deletions.
    deselectAll();
    load();
    m_multiSelect = false;
    return true;
}

} // namespace vanti
