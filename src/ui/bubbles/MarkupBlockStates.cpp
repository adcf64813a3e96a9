/*
 * Keeps block states in one flat hash whose string keys carry the text, the piece and the kind.
 */
#include "ui/bubbles/MarkupBlockStates.h"

namespace vanti::ui {

MarkupBlockStates &MarkupBlockStates::shared()
{
    static MarkupBlockStates store;
    return store;
}

// Key "m1", piece 2 and kind 1 give "m1#2:1".
QString MarkupBlockStates::slot(const QString &key, int piece, MarkupPiece::Kind kind)
{
    return key + QLatin1Char('#') + QString::number(piece) + QLatin1Char(':') +
           QString::number(int(kind));
}

const MarkupBlockStates::State *MarkupBlockStates::find(const QString &key, int piece,
                                                        MarkupPiece::Kind kind) const
{
    const auto it = m_states.constFind(slot(key, piece, kind));
    return it == m_states.constEnd() ? nullptr : &*it;
}

MarkupBlockStates::State &MarkupBlockStates::at(const QString &key, int piece,
                                                MarkupPiece::Kind kind)
{
    // Creates a closed state when there is none, unlike find(). The reference holds only until the
    // hash is next changed.
    return m_states[slot(key, piece, kind)];
}

void MarkupBlockStates::forget(const QString &key)
{
    // The separators keep similar keys apart: forgetting "m1" removes "m1#0:1" and "m1/2#0:1" but
    // not "m10#0:1".
    const QString own = key + QLatin1Char('#');
    const QString nested = key + QLatin1Char('/');
    m_states.removeIf([&](const auto &it) {
        return it.key().startsWith(own) || it.key().startsWith(nested);
    });
}

} // namespace vanti::ui
