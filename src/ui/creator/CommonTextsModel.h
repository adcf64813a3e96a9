#pragma once

#include "core/platform/Json.h"

#include <QAbstractListModel>
#include <QSet>

namespace vanti::ui {

// The saved phrases of the common texts page, in stored order (row 0 is the top). Each record
// carries a key held in memory only, so that the ticked and the expanded rows follow their
// records when others are added, moved to the top or removed.
class CommonTextsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, TextRole, ExpandedRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    // The title of a record: its trimmed name, else a short name made from its text.
    static QString _displayName(const Record &record);
    // The first ten characters of the trimmed text and "..." ("..." alone for no text).
    static QString _derivedName(const QString &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setRecords(const QList<Record> &records);
    // The records as stored: both keys, missing ones as "".
    QList<Record> records() const;
    Record record(int row) const;
    quint64 keyAt(int row) const;
    int rowOf(quint64 key) const;

    void prepend(const Record &record);
    void replace(quint64 key, const Record &record);
    void moveToTop(quint64 key);
    void remove(quint64 key);
    void clear();

    bool multiSelect() const { return m_multiSelect; }
    // Entering or leaving empties the selection.
    void setMultiSelect(bool on);
    void toggleSelected(quint64 key);
    bool isSelected(quint64 key) const { return m_selected.contains(key); }
    int selectedCount() const { return int(m_selected.size()); }
    // Removes every ticked record that is still there and leaves multi-select.
    void removeSelected();

    void toggleExpanded(quint64 key);
    bool isExpanded(quint64 key) const { return m_expanded.contains(key); }

Q_SIGNALS:
    void selectionChanged();

private:
    struct Entry
    {
        quint64 key;
        Record record;
    };
    static Record normalized(const Record &record);
    void changed(quint64 key);

    QList<Entry> m_entries;
    QSet<quint64> m_selected;
    QSet<quint64> m_expanded;
    bool m_multiSelect = false;
    quint64 m_nextKey = 1;
};

} // namespace vanti::ui
