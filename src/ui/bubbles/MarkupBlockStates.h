#pragma once

#include "core/chat/MessageMarkup.h"

#include <QHash>
#include <QString>

namespace vanti::ui {

// Whether the think and details blocks of message texts are open, kept by (text key, piece
// index, kind) outside the layouts, so that a block keeps its state while the message is laid
// out again (every chunk of a streaming reply) and while a list makes its row anew. A text's
// key is its message id; the body of an open details block has its parent's key, "/" and the
// block's index. UI thread only.
class MarkupBlockStates
{
public:
    struct State
    {
        bool expanded = false;
        bool thinking = false; // a think block: still thinking when last laid out
        qreal scroll = 0;      // a details block: how far its body is scrolled
    };

    // The store of the chat views.
    static MarkupBlockStates &shared();

    const State *find(const QString &key, int piece, MarkupPiece::Kind kind) const;
    State &at(const QString &key, int piece, MarkupPiece::Kind kind);
    // Forgets the blocks of a text and of the bodies inside it.
    void forget(const QString &key);
    void clear() { m_states.clear(); }
    int size() const { return int(m_states.size()); }

private:
    static QString slot(const QString &key, int piece, MarkupPiece::Kind kind);
    QHash<QString, State> m_states;
};

} // namespace vanti::ui
