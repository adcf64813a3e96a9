#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The choice of a group bar above a list whose items carry an optional group name: one group,
// or every item. Every item is kept as no group, never as the shown text of "All": that text
// belongs to one language, and after a switch of the language it would name no group and
// the list would empty. The label is made in the current language when asked.
class GroupChoice
{
public:
    // The bar's no-filter entry in the current language: "全部" / "All".
    static QString allLabel();
    // The bar's entries: allLabel(), then the groups.
    static QStringList withAllLabel(const QStringList &groups);

    bool isAll() const { return !m_group; }
    // The chosen group; nothing for every item.
    const std::optional<QString> &group() const { return m_group; }
    // The entry the bar marks: allLabel() for every item, else the group.
    QString label() const { return m_group.value_or(allLabel()); }
    // Whether an item of that group is listed.
    bool shows(const QString &itemGroup) const { return !m_group || *m_group == itemGroup; }

    // An entry of the bar: allLabel() (in the current language) chooses every item, any
    // other text that group. Answers whether the choice changed.
    bool select(const QString &entry);
    void selectAll() { m_group.reset(); }
    // Back to every item when the chosen group is not among the groups (the list changed).
    void keepWithin(const QStringList &groups);

private:
    std::optional<QString> m_group;
};

} // namespace vanti
