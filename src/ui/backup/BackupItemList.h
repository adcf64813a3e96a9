#pragma once

#include "ui/backup/BackupPreviewTexts.h"

#include <QAbstractListModel>
#include <QListView>
#include <vector>

namespace vanti {
class BackupPageState;
}

namespace vanti::ui {

// The items of one category of a backup preview (a backup may hold thousands of chats and
// notepad rows): one row per item with its check box, which shows the page state's choice for
// the item key (a key the map lacks shows as ticked). Ticking a row asks the page state;
// syncChoices brings the boxes in line with its map afterwards. Without a state the rows have
// no check boxes (the memory file list).
class BackupItemListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    BackupItemListModel(QString category, QList<BackupItemRow> rows, BackupPageState *state,
                        QObject *parent = nullptr);

    const QString &category() const { return m_category; }
    const BackupItemRow &row(int row) const { return m_rows.at(row); }
    bool checkable() const { return m_state != nullptr; }
    // Whether every row has the same lines of one line each, so that rows are of one height.
    bool uniformRows() const { return m_uniform; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Reads the category's per-item map (one pass) and updates the boxes that changed.
    void syncChoices(const Record &itemMap);

private:
    QString m_category;
    QList<BackupItemRow> m_rows;
    BackupPageState *m_state = nullptr;
    std::vector<char> m_chosen;
    bool m_uniform = true;
};

// The painted list of a category's items: the title, the lines under it and the check box at
// the row's end. A click on a row or Space on the current row ticks or unticks it. It grows
// with its rows up to a height of its own and scrolls inside from there.
class BackupItemListView : public QListView
{
    Q_OBJECT
public:
    explicit BackupItemListView(BackupItemListModel *model, QWidget *parent = nullptr);

    BackupItemListModel *itemsModel() const { return m_model; }
    // Where the check box of a row is drawn, in viewport coordinates.
    QRect checkRect(int row) const;
    static QRect checkRectIn(const QRect &item);

private:
    BackupItemListModel *m_model = nullptr;
};

} // namespace vanti::ui
