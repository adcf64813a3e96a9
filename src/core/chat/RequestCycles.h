#pragma once

#include <QHash>
#include <QObject>

namespace vanti {

// The busy flags of a chat session, counted per request cycle. A cycle opens when a request
// starts and closes when its work has ended; while it runs it may be "loading" (its reply is
// still being produced) or not (its after-reply work runs). The session is requesting while any
// cycle is open and loading while any open cycle is loading, so a cycle that ends never clears
// the flags of another one that overlaps it (a turn sent during the previous turn's after-reply
// work, a memory extraction inside a turn).
class RequestCycles : public QObject
{
    Q_OBJECT
public:
    using Id = quint64;

    explicit RequestCycles(QObject *parent = nullptr) : QObject(parent) {}

    Id open(bool loading = true);
    // Nothing for a cycle that has already closed.
    void setLoading(Id cycle, bool loading);
    void close(Id cycle);
    // Closes every cycle (the owner is disposed).
    void closeAll();

    bool isOpen(Id cycle) const { return m_open.contains(cycle); }
    bool isRequesting() const { return !m_open.isEmpty(); }
    bool isLoading() const;
    int openCount() const { return int(m_open.size()); }

Q_SIGNALS:
    // After every change of isRequesting() or isLoading().
    void changed();

private:
    void report(bool wasRequesting, bool wasLoading);

    QHash<Id, bool> m_open; // cycle -> loading
    Id m_next = 1;
};

} // namespace vanti
