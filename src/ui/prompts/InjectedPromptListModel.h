#pragma once

#include "core/platform/Json.h"

#include <QAbstractListModel>
#include <QList>

namespace vanti::ui {

// The prompts a prompt list shows, in order: the library's filtered list, or the picker's
// prompts of the chosen group. The rows are the stored maps; the delegates read their fields.
class InjectedPromptListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { IdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    // Shows every prompt of the list.
    void setPrompts(QList<Record> prompts);
    // Shows the prompts at the places, in that order (the list is shared, not copied).
    void setPrompts(QList<Record> all, QList<qsizetype> shown);
    // The shown prompts, in order.
    QList<Record> prompts() const;
    const Record &prompt(int row) const { return m_all.at(m_shown.at(row)); }
    QString idAt(int row) const;
    // The row of the prompt with the id, or -1.
    int rowOf(const QString &id) const;
    // Redraws (and measures again) the row of the prompt with the id.
    void promptChanged(const QString &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Record> m_all;
    QList<qsizetype> m_shown;
};

} // namespace vanti::ui
