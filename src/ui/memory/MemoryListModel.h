#pragma once

#include "core/memory/MemoryItem.h"

#include <QAbstractListModel>
#include <QList>

namespace vanti {
class MemoryPageState;
}

namespace vanti::ui {

// The rows of the memory page: the state's visible memories as of the last reload().
class MemoryListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit MemoryListModel(const MemoryPageState &state, QObject *parent = nullptr);

    // Takes the visible memories again.
    void reload();
    const MemoryItem &item(int row) const { return m_items.at(row); }
    // Every row of the content is drawn again (its switch, tick or folding changed).
    void contentChanged(const QString &content);
    // Every row is drawn again, with the rows unchanged (the mode or the selection changed).
    void allChanged();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const MemoryPageState &m_state;
    QList<MemoryItem> m_items;
};

} // namespace vanti::ui
