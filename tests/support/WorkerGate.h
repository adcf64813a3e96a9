#pragma once

#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>

namespace vanti::test {

// Keeps a worker pool busy (one thread, blocked) until open() or destruction, so that work sent
// to it (the database reads of DbService::onWorker, for one) cannot finish before the test has
// looked at the state in between. Gate a pool of the app's own, never the global one: Qt's
// painting uses that one and would wait for it.
class WorkerGate
{
public:
    explicit WorkerGate(QThreadPool &pool) : m_pool(pool), m_threads(pool.maxThreadCount())
    {
        m_pool.setMaxThreadCount(1);
        m_busy = QtConcurrent::run(&m_pool, [this] { m_gate.acquire(); });
    }
    ~WorkerGate() { open(); }
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;

    // Lets the queued work run, with every thread of the pool again.
    void open()
    {
        if (m_open)
            return;
        m_open = true;
        m_gate.release();
        m_busy.waitForFinished();
        m_pool.setMaxThreadCount(m_threads);
    }

private:
    QThreadPool &m_pool;
    int m_threads;
    QSemaphore m_gate;
    QFuture<void> m_busy;
    bool m_open = false;
};

} // namespace vanti::test
