/*
 * Translates between the bar's texts and the stored choice, where an empty optional means every
 * item.
 */
#include "core/platform/GroupChoice.h"

#include "core/platform/Bilingual.h"

namespace vanti {

QString GroupChoice::allLabel()
{
    return T::pick("全部", "All");
}

QStringList GroupChoice::withAllLabel(const QStringList &groups)
{
    return QStringList{allLabel()} + groups;
}

bool GroupChoice::select(const QString &entry)
{
    std::optional<QString> chosen;
    if (entry != allLabel())
        chosen = entry;
    // Picking the marked entry again answers false, so a caller can skip refreshing.
    if (chosen == m_group)
        return false;
    m_group = std::move(chosen);
    return true;
}

void GroupChoice::keepWithin(const QStringList &groups)
{
    if (m_group && !groups.contains(*m_group))
        m_group.reset();
}

} // namespace vanti
