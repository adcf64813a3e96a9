#include "ui/prompts/NotebookEntryModel.h"

#include "core/prompts/NotebookState.h"

namespace vanti::ui {

NotebookEntryModel::NotebookEntryModel(const NotebookState &state, QObject *parent)
    : QAbstractListModel(parent), m_state(state)
{
}

const NotebookEntry &NotebookEntryModel::entry(int row) const
{
    // The page resets the model right after the state's list changes; a row asked for in
    // between gets an empty entry rather than memory past the list.
    static const NotebookEntry none;
    return row >= 0 && row < m_state.listedCount() ? m_state.listedEntry(row) : none;
}

void NotebookEntryModel::reload()
{
    beginResetModel();
    endResetModel();
}

void NotebookEntryModel::keyChanged(const QString &key)
{
    for (int row = 0; row < rowCount(); ++row) {
        if (entry(row).key == key) {
            const QModelIndex at = index(row, 0);
            Q_EMIT dataChanged(at, at);
        }
    }
}

int NotebookEntryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_state.listedCount());
}

QVariant NotebookEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const NotebookEntry &e = entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return e.key;
    case Qt::AccessibleTextRole:
        if (e.category.isEmpty())
            return QString(e.key + QStringLiteral(": ") + e.value);
        return QString(e.key + QStringLiteral(" (") + e.category + QStringLiteral("): ") + e.value);
    default:
        return {};
    }
}

} // namespace vanti::ui
