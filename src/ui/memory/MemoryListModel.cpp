/*
 * Serves the view from a copy of the state's visible memories, so the rows and their numbers stay
 * put between two reload() calls whatever the state does meanwhile. Changes that leave the rows in
 * place go through contentChanged() or allChanged(), which ask for a redraw without a reset.
 */
#include "ui/memory/MemoryListModel.h"

#include "core/memory/MemoryPageState.h"

namespace vanti::ui {

MemoryListModel::MemoryListModel(const MemoryPageState &state, QObject *parent)
    : QAbstractListModel(parent), m_state(state)
{
}

void MemoryListModel::reload()
{
    // The reset makes the view forget its current row, which a plain dataChanged keeps.
    beginResetModel();
    m_items = m_state.visibleMemories();
    endResetModel();
}

void MemoryListModel::contentChanged(const QString &content)
{
    for (int row = 0; row < m_items.size(); ++row)
        if (m_items[row].content == content) {
            // The list may show the flag before the store's answer: follow the state.
            for (const MemoryItem &item : m_state.memories())
                if (item.content == content) {
                    // The flag alone is copied; a changed text or order waits for the next
                    // reload().
                    m_items[row].enabled = item.enabled;
                    break;
                }
            Q_EMIT dataChanged(index(row), index(row));
        }
}

void MemoryListModel::allChanged()
{
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1));
}

int MemoryListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no row has children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant MemoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const MemoryItem &item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item.content;
    case Qt::CheckStateRole:
        return item.enabled ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

} // namespace vanti::ui
