/*
 * Presents a filtered card list to the grid: each row holds a position in the full list, so a new
 * filter changes the positions and not the cards. It also remembers, by card id, when each tile
 * was first painted.
 */
#include "ui/discovery/HubTileModel.h"

namespace vanti::ui {

void HubTileModel::setCards(const QList<hub::CharacterCard> &cards, const QList<qsizetype> &shown)
{
    beginResetModel();
    // The positions must lie within `cards`, as card() looks them up unchecked. m_firstShown is
    // kept, so tiles already seen do not fade in again after a filter.
    m_cards = cards;
    m_rows = shown;
    endResetModel();
}

int HubTileModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HubTileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const hub::CharacterCard &card = this->card(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return card.name;
    case IntroRole:
        return card.intro;
    case PictureRole:
        return pictureOf(card);
    case HasStoriesRole:
        return card.hasStories();
    case IdRole:
        return card.id;
    default:
        return {};
    }
}

QString HubTileModel::pictureOf(const hub::CharacterCard &card)
{
    return card.coverPath.isEmpty() ? card.imageUrl() : card.coverUrl();
}

qint64 HubTileModel::firstShown(const QString &id, qint64 nowMs) const
{
    const auto it = m_firstShown.constFind(id);
    if (it != m_firstShown.constEnd())
        return *it;
    m_firstShown.insert(id, nowMs);
    return nowMs;
}

} // namespace vanti::ui
