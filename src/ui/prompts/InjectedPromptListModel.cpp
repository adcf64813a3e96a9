#include "ui/prompts/InjectedPromptListModel.h"

#include "core/prompts/InjectedPrompt.h"

namespace vanti::ui {

void InjectedPromptListModel::setPrompts(QList<Record> prompts)
{
    beginResetModel();
    m_prompts = std::move(prompts);
    endResetModel();
}

QString InjectedPromptListModel::idAt(int row) const
{
    return row >= 0 && row < m_prompts.size() ? InjectedPrompt::id(m_prompts[row]) : QString();
}

int InjectedPromptListModel::rowOf(const QString &id) const
{
    return int(InjectedPrompt::indexOfId(m_prompts, id));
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
    return parent.isValid() ? 0 : int(m_prompts.size());
}

QVariant InjectedPromptListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_prompts.size())
        return {};
    const Record &prompt = m_prompts[index.row()];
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
