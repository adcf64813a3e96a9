#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace vanti {

// Writes a growing text (a reply as it streams in) into one stored place without letting the
// writes pile up. Every request replaces the text waiting to be written, so the newest text
// wins; at most one write is in flight; and after a write has ended the next one waits for the
// pacing interval or for as long as that write took, whichever is longer. So a fast stream
// costs a few stored writes a second however small its pieces, and slow storage (a long reply
// in a large chat) never takes more than half of the thread's time. A failing intermediate
// write is logged and the stream goes on.
// The final write carries the exact text, runs after the write in flight has ended, and is
// awaited: its failure reaches the caller.
//
// Make it with create(): running writes keep it alive, so a final write started by an owner
// that is going away still lands. The write function must not reach into that owner.
class CoalescedTextWriter : public QObject, public std::enable_shared_from_this<CoalescedTextWriter>
{
    Q_OBJECT
public:
    // Writes `text`; `final` marks the last write (the stored text from then on).
    using Write = std::function<QCoro::Task<void>(QString text, bool final)>;

    // Without a pacing interval, the stream writes' one from Intervals.
    static std::shared_ptr<CoalescedTextWriter>
    create(Write write, std::optional<int> minIntervalMs = std::nullopt);
    ~CoalescedTextWriter() override;

    // Asks for `text` to be written; nothing after finish() or stop().
    void request(QString text);
    // Drops the waiting text and the pending writes; the final write, then `text` exactly.
    // Throws what the final write throws. Called once.
    QCoro::Task<void> finish(QString text);
    // finish() on its own, its failure logged: for an owner that does not wait for it.
    void finishDetached(QString text);
    // No further write starts; the one in flight ends on its own.
    void stop();

    struct Stats
    {
        int writes = 0;      // intermediate writes started
        int finalWrites = 0; // 0 or 1
        int maxInFlight = 0; // the most writes that ever ran at once
    };
    Stats stats() const { return m_stats; }
    bool isWriting() const { return m_inFlight > 0; }

Q_SIGNALS:
    void idle();

private:
    CoalescedTextWriter(Write write, int minIntervalMs);
    void schedule();
    static QCoro::Task<void> runWrite(std::shared_ptr<CoalescedTextWriter> self, QString text);
    // One write, counted while it runs; throws what the write throws.
    QCoro::Task<void> counted(QString text, bool final);

    Write m_write;
    int m_minIntervalMs;
    std::optional<QString> m_pending;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_sinceLastEnd;
    qint64 m_lastWriteMs = 0;
    int m_inFlight = 0;
    bool m_closed = false; // finish() or stop() was called
    Stats m_stats;
};

} // namespace vanti
