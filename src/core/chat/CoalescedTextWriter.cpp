#include "core/chat/CoalescedTextWriter.h"

#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace vanti {

std::shared_ptr<CoalescedTextWriter> CoalescedTextWriter::create(Write write, int minIntervalMs)
{
    return std::shared_ptr<CoalescedTextWriter>(
        new CoalescedTextWriter(std::move(write), minIntervalMs));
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
    if (m_sinceLastStart.isValid()) {
        const qint64 wait = m_minIntervalMs - m_sinceLastStart.elapsed();
        if (wait > 0) {
            if (!m_timer->isActive())
                m_timer->start(int(wait));
            return;
        }
    }
    QString text = std::move(*m_pending);
    m_pending.reset();
    m_sinceLastStart.start();
    auto writing = runWrite(shared_from_this(), std::move(text));
    Q_UNUSED(writing);
}

QCoro::Task<void> CoalescedTextWriter::runWrite(std::shared_ptr<CoalescedTextWriter> self,
                                                QString text)
{
    ++self->m_inFlight;
    ++self->m_stats.writes;
    self->m_stats.maxInFlight = std::max(self->m_stats.maxInFlight, self->m_inFlight);
    try {
        auto writing = self->m_write(std::move(text), false);
        co_await std::move(writing);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "A streamed write failed; the stream goes on:"
                                       << describeError(e);
    }
    --self->m_inFlight;
    if (self->m_closed)
        Q_EMIT self->idle();
    else
        self->schedule();
}

QCoro::Task<void> CoalescedTextWriter::finish(QString text)
{
    auto self = shared_from_this();
    stop();
    while (self->m_inFlight > 0)
        co_await qCoro(self.get(), &CoalescedTextWriter::idle);
    ++self->m_inFlight;
    ++self->m_stats.finalWrites;
    self->m_stats.maxInFlight = std::max(self->m_stats.maxInFlight, self->m_inFlight);
    try {
        auto writing = self->m_write(std::move(text), true);
        co_await std::move(writing);
    } catch (...) {
        --self->m_inFlight;
        throw;
    }
    --self->m_inFlight;
}

void CoalescedTextWriter::finishDetached(QString text)
{
    auto finishing = runFinish(shared_from_this(), std::move(text));
    Q_UNUSED(finishing);
}

QCoro::Task<void> CoalescedTextWriter::runFinish(std::shared_ptr<CoalescedTextWriter> self,
                                                 QString text)
{
    try {
        auto finishing = self->finish(std::move(text));
        co_await std::move(finishing);
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote() << "The last write of a stream failed:" << describeError(e);
    }
}

void CoalescedTextWriter::stop()
{
    m_closed = true;
    m_pending.reset();
    m_timer->stop();
}

} // namespace vanti
