#pragma once

#include <QString>
#include <QStringList>

namespace vanti {

// The shortcut tiles of the creator tools in two sections: the favourites (stored, in the
// user's order) and the others (every known id that is not a favourite, rebuilt in the fixed
// order at every load and never stored). The stored list may hold ids this build does not
// know; they are neither shown nor dropped, and go back with every store.
//
// Each change answers whether the favourites changed and so must be stored.
class ShortcutFavorites
{
public:
    enum class Section { Favorites, Others };

    // The nine ids, in the order of the others section at load.
    static const QStringList &allIds();
    // What an empty stored list stands for.
    static const QStringList &defaultFavorites();

    // From the stored list (empty means the defaults; nothing is stored for that).
    void load(const QStringList &stored);

    // The stored favourites, hidden ids included: what is stored.
    const QStringList &favorites() const { return m_favorites; }
    // The favourites shown (the known ones, in stored order).
    QStringList visibleFavorites() const;
    const QStringList &others() const { return m_others; }

    bool isFavorite(const QString &id) const { return m_favorites.contains(id); }
    bool isOther(const QString &id) const { return m_others.contains(id); }

    // `dragged` released on the tile `target` of `section`.
    bool dropOnTile(const QString &dragged, const QString &target, Section section);
    // `dragged` released on the free area of `section`: appended there.
    bool dropOnArea(const QString &dragged, Section section);

private:
    // Moves `dragged` next to position `t` (as displayed) of its own section.
    void _reorderFavorites(const QString &dragged, int t);
    void _reorderReserves(const QString &dragged, int t);

    QStringList m_favorites;
    QStringList m_others;
};

} // namespace vanti
