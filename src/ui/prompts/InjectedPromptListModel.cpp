/*
 * Presents a selection of prompt records as a flat list. m_all holds the records and m_shown the
 * places to show, in row order, so a row is resolved in two steps: row to place, then place to
 * record. Both lists are replaced together, and each place must be valid in m_all.
 */
#include "ui/prompts/InjectedPromptListModel.h"

#include "core/prompts/InjectedPrompt.h"

#include <numeric>

namespace vanti::ui {

void InjectedPromptListModel::setPrompts(QList<Record> prompts)
{
    // Three prompts give the places 0, 1, 2.
    QList<qsizetype> shown(prompts.size());
    std::iota(shown.begin(), shown.end(), qsizetype(0));
    setPrompts(std::move(prompts), std::move(shown));
}

void InjectedPromptListModel::setPrompts(QList<Record> all, QList<qsizetype> shown)
{
    beginResetModel();
    m_all = std::move(all);
    m_shown = std::move(shown);
    endResetModel();
}

QList<Record> InjectedPromptListModel::prompts() const
{
    QList<Record> shown;
    for (const qsizetype index : m_shown)
        shown.append(m_all.at(index));
    return shown;
}

QString InjectedPromptListModel::idAt(int row) const
{
    return row >= 0 && row < m_shown.size() ? InjectedPrompt::id(prompt(row)) : QString();
}

int InjectedPromptListModel::rowOf(const QString &id) const
{
    for (qsizetype row = 0; row < m_shown.size(); ++row) {
        const Record &candidate = m_all.at(m_shown[row]);
        // A record that is no object or has no id is passed over before InjectedPrompt::id is
        // asked. If an id occurs twice, the first row wins.
        if (candidate.is_object() && candidate.contains("id") && InjectedPrompt::id(candidate) == id)
            return int(row);
    }
    return -1;
}

void InjectedPromptListModel::promptChanged(const QString &id)
{
    const int row = rowOf(id);
    if (row < 0)
        return;
    const QModelIndex at = index(row, 0);
    Q_EMIT dataChanged(at, at);
}

int InjectedPromptListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent counts none.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant InjectedPromptListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const Record &prompt = this->prompt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return InjectedPrompt::displayName(prompt);
    case IdRole:
        return InjectedPrompt::id(prompt);
    default:
        return {};
    }
}

} // namespace vanti::ui
