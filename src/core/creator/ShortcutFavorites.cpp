/*
 * Sorts shortcut ids into two ordered lists, the favorites and the others, and applies drag and
 * drop to them. load fills both lists from the stored favorites; a drop then reorders one list or
 * takes the id out of one and puts it into the other. The answer of a drop tells whether the
 * favorites were touched.
 */
#include "core/creator/ShortcutFavorites.h"

#include <algorithm>

namespace vanti {

namespace {
void reorder(QStringList &list, const QString &dragged, int t)
{
    const auto f = list.indexOf(dragged);
    if (f < 0)
        return;
    // Removal shifts the tiles behind f one to the left, the target among them when f < t. In a,
    // b, c, d, dragging a (f 0) onto c (t 2) inserts at 2 and gives b, c, a, d; dragging d (f 3)
    // onto b (t 1) also inserts at 2 and gives a, b, d, c.
    list.removeAt(f);
    // The dragged tile lands right after the target, whichever side it came from.
    const qsizetype at = f < t ? t : t + 1;
    list.insert(std::clamp<qsizetype>(at, 0, list.size()), dragged);
}

void insertAfter(QStringList &list, const QString &id, int t)
{
    list.insert(std::clamp<qsizetype>(qsizetype(t) + 1, 0, list.size()), id);
}
} // namespace

const QStringList &ShortcutFavorites::allIds()
{
    static const QStringList ids{
        QStringLiteral("chat"),          QStringLiteral("masks"),
        QStringLiteral("knowledge"),     QStringLiteral("custom_prompts"),
        QStringLiteral("common_texts"),  QStringLiteral("injected_prompts"),
        QStringLiteral("eventbook"),     QStringLiteral("mcp"),
        QStringLiteral("livepage"),
    };
    return ids;
}

const QStringList &ShortcutFavorites::defaultFavorites()
{
    static const QStringList ids{QStringLiteral("chat"), QStringLiteral("common_texts"),
                                 QStringLiteral("mcp"), QStringLiteral("livepage"),
                                 QStringLiteral("knowledge")};
    return ids;
}

void ShortcutFavorites::load(const QStringList &stored)
{
    m_favorites = stored.isEmpty() ? defaultFavorites() : stored;
    // The others are derived in allIds order. With the default favorites they are masks,
    // custom_prompts, injected_prompts and eventbook.
    m_others.clear();
    for (const QString &id : allIds())
        if (!m_favorites.contains(id))
            m_others << id;
}

QStringList ShortcutFavorites::visibleFavorites() const
{
    // Ids unknown to allIds stay in m_favorites and are only left out of this answer.
    QStringList out;
    for (const QString &id : m_favorites)
        if (allIds().contains(id))
            out << id;
    return out;
}

bool ShortcutFavorites::dropOnTile(const QString &dragged, const QString &target,
                                   Section section)
{
    if (dragged == target)
        return false;
    if (section == Section::Favorites) {
        const int t = int(visibleFavorites().indexOf(target));
        if (t < 0)
            return false;
        if (isFavorite(dragged)) {
            _reorderFavorites(dragged, t);
            return true;
        }
        if (isOther(dragged)) {
            m_others.removeAll(dragged);
            insertAfter(m_favorites, dragged, t);
            return true;
        }
        return false;
    }
    const int t = int(m_others.indexOf(target));
    if (t < 0)
        return false;
    if (isOther(dragged)) {
        _reorderReserves(dragged, t);
        // False although the order changed: the favorites are untouched, and load would rebuild
        // this list in allIds order.
        return false;
    }
    if (isFavorite(dragged)) {
        m_favorites.removeAll(dragged);
        insertAfter(m_others, dragged, t);
        return true;
    }
    return false;
}

bool ShortcutFavorites::dropOnArea(const QString &dragged, Section section)
{
    if (section == Section::Favorites) {
        if (isFavorite(dragged) || !isOther(dragged))
            return false;
        m_others.removeAll(dragged);
        m_favorites << dragged;
        return true;
    }
    if (!isFavorite(dragged))
        return false;
    m_favorites.removeAll(dragged);
    // An id that allIds does not know leaves the favorites without joining the others.
    if (allIds().contains(dragged))
        m_others << dragged;
    return true;
}

void ShortcutFavorites::_reorderFavorites(const QString &dragged, int t)
{
    reorder(m_favorites, dragged, t);
}

void ShortcutFavorites::_reorderReserves(const QString &dragged, int t)
{
    reorder(m_others, dragged, t);
}

} // namespace vanti
