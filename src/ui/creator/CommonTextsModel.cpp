/*
 * Keeps the phrases as a flat list of entries, with the ticked and expanded state as sets of keys
 * beside it. Callers turn a row into a key with keyAt() and change entries by key, which rowOf()
 * finds again by a linear search. Row changes go out through the Qt model signals and the ticked
 * set through selectionChanged(); nothing here writes to storage.
 */
#include "ui/creator/CommonTextsModel.h"

namespace vanti::ui {

QString CommonTextsModel::_displayName(const Record &record)
{
    const QString name = json::getString(record, "name").trimmed();
    return name.isEmpty() ? _derivedName(json::getString(record, "text")) : name;
}

QString CommonTextsModel::_derivedName(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("...");
    // The dots are added even when nothing was cut: "Hi" gives "Hi...", and "See you at the gate"
    // gives "See you at...".
    return trimmed.left(10) + QStringLiteral("...");
}

int CommonTextsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant CommonTextsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return _displayName(entry.record);
    case TextRole:
        return json::getString(entry.record, "text");
    case KeyRole:
        return entry.key;
    case ExpandedRole:
        return m_expanded.contains(entry.key);
    case SelectedRole:
        return m_selected.contains(entry.key);
    default:
        return {};
    }
}

// Copies these two keys as strings and drops any others, so every stored entry has the same shape.
Record CommonTextsModel::normalized(const Record &record)
{
    Record out = Record::object();
    out["name"] = json::getString(record, "name").toStdString();
    out["text"] = json::getString(record, "text").toStdString();
    return out;
}

void CommonTextsModel::setRecords(const QList<Record> &records)
{
    beginResetModel();
    m_entries.clear();
    m_selected.clear();
    m_expanded.clear();
    // m_nextKey is not rewound, so a key held from before the reset matches no new record: after
    // keys 1 to 3 the next record gets 4.
    for (const Record &record : records)
        m_entries.append({m_nextKey++, normalized(record)});
    endResetModel();
    Q_EMIT selectionChanged();
}

QList<Record> CommonTextsModel::records() const
{
    QList<Record> out;
    out.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        out.append(entry.record);
    return out;
}

Record CommonTextsModel::record(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).record : Record::object();
}

quint64 CommonTextsModel::keyAt(int row) const
{
    // 0 means no such row; no record carries it, because m_nextKey starts at 1.
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).key : 0;
}

int CommonTextsModel::rowOf(quint64 key) const
{
    for (int row = 0; row < m_entries.size(); ++row)
        if (m_entries.at(row).key == key)
            return row;
    return -1;
}

void CommonTextsModel::prepend(const Record &record)
{
    beginInsertRows({}, 0, 0);
    m_entries.prepend({m_nextKey++, normalized(record)});
    endInsertRows();
}

void CommonTextsModel::replace(quint64 key, const Record &record)
{
    const int row = rowOf(key);
    if (row < 0)
        return;
    m_entries[row].record = normalized(record);
    changed(key);
}

void CommonTextsModel::moveToTop(quint64 key)
{
    const int row = rowOf(key);
    // Row 0 is left out as well as a missing key: beginMoveRows() refuses to move a row onto its
    // own place.
    if (row <= 0)
        return;
    beginMoveRows({}, row, row, {}, 0);
    m_entries.move(row, 0);
    endMoveRows();
}

void CommonTextsModel::remove(quint64 key)
{
    const int row = rowOf(key);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_entries.removeAt(row);
    endRemoveRows();
    m_expanded.remove(key);
    // rowsRemoved went out while the key was still ticked, so a listener that shows the count
    // needs this second signal.
    if (m_selected.remove(key))
        Q_EMIT selectionChanged();
}

void CommonTextsModel::clear()
{
    setRecords({});
}

void CommonTextsModel::setMultiSelect(bool on)
{
    beginResetModel();
    // Set before endResetModel(), so that listeners of modelReset already read the new mode.
    m_multiSelect = on;
    m_selected.clear();
    endResetModel();
    Q_EMIT selectionChanged();
}

void CommonTextsModel::toggleSelected(quint64 key)
{
    if (rowOf(key) < 0)
        return;
    if (!m_selected.remove(key))
        m_selected.insert(key);
    changed(key);
    Q_EMIT selectionChanged();
}

void CommonTextsModel::removeSelected()
{
    // remove() takes keys out of m_selected, so the loop walks a copy.
    const QSet<quint64> selected = m_selected;
    for (quint64 key : selected)
        remove(key);
    setMultiSelect(false);
}

void CommonTextsModel::toggleExpanded(quint64 key)
{
    if (rowOf(key) < 0)
        return;
    if (!m_expanded.remove(key))
        m_expanded.insert(key);
    // The row's height changes with it.
    const QModelIndex at = index(rowOf(key));
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT dataChanged(at, at);
    Q_EMIT layoutChanged();
}

void CommonTextsModel::changed(quint64 key)
{
    const QModelIndex at = index(rowOf(key));
    Q_EMIT dataChanged(at, at);
}

} // namespace vanti::ui
