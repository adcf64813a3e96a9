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

    void setPrompts(QList<Record> prompts);
    const QList<Record> &prompts() const { return m_prompts; }
    const Record &prompt(int row) const { return m_prompts.at(row); }
    QString idAt(int row) const;
    // The row of the prompt with the id, or -1.
    int rowOf(const QString &id) const;
    // Redraws (and measures again) the row of the prompt with the id.
    void promptChanged(const QString &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Record> m_prompts;
};

} // namespace vanti::ui
