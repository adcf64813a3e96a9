/*
 * Paces writes through a small loop: request() stores the newest text, and schedule() either
 * starts a write or arms the timer. The end of each intermediate write calls schedule() again,
 * which picks up whatever arrived meanwhile. finish() closes this loop, waits for idle() if a
 * write is running, then writes its own text.
 */
#include "core/chat/CoalescedTextWriter.h"

#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/QuitHolds.h"
#include "core/platform/VantiError.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace vanti {

std::shared_ptr<CoalescedTextWriter> CoalescedTextWriter::create(Write write,
                                                                 std::optional<int> minIntervalMs)
{
    return std::shared_ptr<CoalescedTextWriter>(new CoalescedTextWriter(
        std::move(write), minIntervalMs.value_or(Intervals::current().streamWriteMs)));
}

CoalescedTextWriter::CoalescedTextWriter(Write write, int minIntervalMs)
    : m_write(std::move(write)), m_minIntervalMs(std::max(0, minIntervalMs)),
      m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CoalescedTextWriter::schedule);
}

CoalescedTextWriter::~CoalescedTextWriter() = default;

void CoalescedTextWriter::request(QString text)
{
    if (m_closed)
        return;
    m_pending = std::move(text);
    schedule();
}

void CoalescedTextWriter::schedule()
{
    if (m_closed || m_inFlight > 0 || !m_pending)
        return;
    if (m_sinceLastEnd.isValid()) {
        // With an interval of 250 ms, a last write of 400 ms and 100 ms gone since it ended, the
        // wait is 300 ms. A running timer is not restarted, so frequent requests cannot keep
        // pushing the write back.
        const qint64 pause = std::max<qint64>(m_minIntervalMs, m_lastWriteMs);
        const qint64 wait = pause - m_sinceLastEnd.elapsed();
        if (wait > 0) {
            if (!m_timer->isActive())
                m_timer->start(int(wait));
            return;
        }
    }
    QString text = std::move(*m_pending);
    m_pending.reset();
    // The task starts at once, so m_inFlight is already raised when control returns here. The
    // shared pointer keeps the writer alive until the write ends.
    auto writing = runWrite(shared_from_this(), std::move(text));
    Q_UNUSED(writing);
}

QCoro::Task<void> CoalescedTextWriter::counted(QString text, bool final)
{
    ++m_inFlight;
    ++(final ? m_stats.finalWrites : m_stats.writes);
    m_stats.maxInFlight = std::max(m_stats.maxInFlight, m_inFlight);
    try {
        auto writing = m_write(std::move(text), final);
        co_await std::move(writing);
    } catch (...) {
        // Without this a failed write would block schedule() and leave finish() waiting.
        --m_inFlight;
        throw;
    }
    --m_inFlight;
}

QCoro::Task<void> CoalescedTextWriter::runWrite(std::shared_ptr<CoalescedTextWriter> self,
                                                QString text)
{
    QElapsedTimer took;
    took.start();
    try {
        auto writing = self->counted(std::move(text), false);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "A streamed write failed; the stream goes on:"
                                       << describeError(e);
    }
    self->m_lastWriteMs = took.elapsed();
    self->m_sinceLastEnd.start();
    // The count has already dropped, so a finish() woken by idle() sees zero.
    if (self->m_closed)
        Q_EMIT self->idle();
    else
        self->schedule();
}

QCoro::Task<void> CoalescedTextWriter::finish(QString text)
{
    auto self = shared_from_this();
    // Closing comes before the wait: the running write then emits idle() instead of scheduling
    // another.
    stop();
    while (self->m_inFlight > 0)
        co_await qCoro(self.get(), &CoalescedTextWriter::idle);
    auto writing = self->counted(std::move(text), true);
    co_await std::move(writing);
}

namespace {

// The write is awaited with the quit held: quitting waits for it (within its bound).
QCoro::Task<void> holdingQuit(QuitHolds::Hold hold, QCoro::Task<void> write)
{
    // The hold is a parameter, so it lives in the coroutine frame until the write has ended.
    co_await std::move(write);
    Q_UNUSED(hold);
}

} // namespace

void CoalescedTextWriter::finishDetached(QString text)
{
    QuitHolds::Hold hold;
    runDetached(holdingQuit(std::move(hold), finish(std::move(text))), lcStorage,
                QStringLiteral("The last write of a stream failed:"));
}

void CoalescedTextWriter::stop()
{
    m_closed = true;
    m_pending.reset();
    m_timer->stop();
}

} // namespace vanti
