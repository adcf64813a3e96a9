#pragma once

#include "core/roles/hub/CharacterCard.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace vanti::ui {

// The tiles of the discovery grid: the cards of the current gender tab and query, in the
// catalogue's order.
class HubTileModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { IntroRole = Qt::UserRole + 1, PictureRole, HasStoriesRole, IdRole };

    using QAbstractListModel::QAbstractListModel;

    // `shown` indexes into `cards`; the list is kept as a shared copy (no card is copied), so
    // a filter per keystroke costs only the filter.
    void setCards(const QList<hub::CharacterCard> &cards, const QList<qsizetype> &shown);
    const hub::CharacterCard &card(int row) const { return m_cards[m_rows[row]]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The tile's picture: the cover when the card has one, else the card image.
    static QString pictureOf(const hub::CharacterCard &card);

    // When a tile was first painted (ms), for its fade-in; set at the first call.
    qint64 firstShown(const QString &id, qint64 nowMs) const;

private:
    QList<hub::CharacterCard> m_cards;
    QList<qsizetype> m_rows;
    mutable QHash<QString, qint64> m_firstShown;
};

} // namespace vanti::ui
