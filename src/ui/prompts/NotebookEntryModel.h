#pragma once

#include <QAbstractListModel>

namespace vanti {
class NotebookState;
struct NotebookEntry;
} // namespace vanti

namespace vanti::ui {

// The listed entries of a notebook page's state, one row each, without copying them: the
// page resets the model after every change of the state's list.
class NotebookEntryModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit NotebookEntryModel(const NotebookState &state, QObject *parent = nullptr);

    const NotebookState &state() const { return m_state; }
    const NotebookEntry &entry(int row) const;

    // After the state's list changed as a whole.
    void reload();
    // After something drawn of the rows with this key changed (their folding).
    void keyChanged(const QString &key);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The key as the display text; key, category and value for assistive technology.
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const NotebookState &m_state;
};

} // namespace vanti::ui
