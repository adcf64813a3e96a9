/*
 * Turns the page state's flags and moment count into a flat list of rows and serves reads from it.
 * The state's signals drive it: a change of moments or flags goes through refresh, which either
 * resets the rows or announces a layout change, while a reply change touches one row. Rows refer
 * to moments by index, so an id is read from the state at each call.
 */
#include "ui/moments/MomentsFeedModel.h"

#include "core/moments/MomentsPageState.h"

namespace vanti::ui {

using MomentsFeedRules::Piece;

MomentsFeedModel::MomentsFeedModel(MomentsPageState *state, QObject *parent)
    : QAbstractListModel(parent), m_state(state)
{
    connect(state, &MomentsPageState::momentsChanged, this, &MomentsFeedModel::refresh);
    connect(state, &MomentsPageState::flagsChanged, this, &MomentsFeedModel::refresh);
    connect(state, &MomentsPageState::replyingChanged, this, &MomentsFeedModel::momentChanged);
    // The guard matters: with no rows the last index would be row -1, which is not valid.
    connect(state, &MomentsPageState::currentRoleConfigChanged, this, [this] {
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
    });
    refresh();
}

int MomentsFeedModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MomentsFeedModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || !m_state)
        return {};
    const MomentsFeedRules::Row &row = m_rows[index.row()];
    switch (role) {
    case PieceRole:
        return int(row.piece);
    case MomentIndexRole:
        return row.moment;
    case MomentIdRole:
        // The rows can lag behind the state until refresh runs: with rows made for 5 moments and 4
        // left, index 4 gives no id.
        if (row.piece == Piece::Moment && row.moment < m_state->moments().size())
            return json::getString(m_state->moments()[row.moment], "id");
        return {};
    default:
        return {};
    }
}

MomentsFeedRules::Piece MomentsFeedModel::pieceAt(int row) const
{
    // A row out of range also answers Header, so a caller that must tell them apart checks the row
    // first.
    return row >= 0 && row < m_rows.size() ? m_rows[row].piece : Piece::Header;
}

int MomentsFeedModel::rowOfMoment(const QString &momentId) const
{
    if (!m_state)
        return -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        const MomentsFeedRules::Row &row = m_rows[i];
        if (row.piece == Piece::Moment && row.moment < m_state->moments().size()
            && json::getString(m_state->moments()[row.moment], "id") == momentId)
            return i;
    }
    return -1;
}

void MomentsFeedModel::refresh()
{
    if (!m_state)
        return;
    QList<MomentsFeedRules::Row> rows =
        MomentsFeedRules::rows(m_state->isLoading(), int(m_state->moments().size()), m_state->hasMore());
    if (rows == m_rows) {
        // The same rows with other contents (a like, a comment, a flag): laid out again where
        // they changed, the scroll position kept.
        Q_EMIT layoutAboutToBeChanged();
        Q_EMIT layoutChanged();
        return;
    }
    // Listeners to the about-to-reset signal still read the old rows, so the swap stays between
    // the two calls.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void MomentsFeedModel::momentChanged(const QString &momentId)
{
    const int row = rowOfMoment(momentId);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

} // namespace vanti::ui
