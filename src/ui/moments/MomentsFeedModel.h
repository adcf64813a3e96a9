#pragma once

#include "core/moments/MomentsFeedRules.h"

#include <QAbstractListModel>
#include <QPointer>

namespace vanti {
class MomentsPageState;
}

namespace vanti::ui {

// The rows of a role's moments feed (MomentsFeedRules::rows) over its page state: the header,
// the empty block, the spinner, one row per moment, the load-more button and the logo. It
// follows the state's moments and flags.
class MomentsFeedModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles
    {
        PieceRole = Qt::UserRole + 1, // MomentsFeedRules::Piece as int
        MomentIndexRole,              // index into the state's moments (moment rows)
        MomentIdRole,
    };

    explicit MomentsFeedModel(MomentsPageState *state, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QList<MomentsFeedRules::Row> &feedRows() const { return m_rows; }
    MomentsFeedRules::Piece pieceAt(int row) const;
    // The row of a moment, or -1.
    int rowOfMoment(const QString &momentId) const;
    MomentsPageState *state() const { return m_state; }

    // The rows made again from the state.
    void refresh();
    // A moment's row changed its look or size (a like, a comment, the typing line).
    void momentChanged(const QString &momentId);

private:
    QPointer<MomentsPageState> m_state;
    QList<MomentsFeedRules::Row> m_rows;
};

} // namespace vanti::ui
