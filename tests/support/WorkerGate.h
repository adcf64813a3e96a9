#pragma once

#include <QFuture>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>

namespace vanti::test {

// Keeps the global worker pool busy (one thread, blocked) until open() or destruction, so that
// work sent to a worker (the first database open, for one) cannot finish before the test has
// looked at the state in between.
class WorkerGate
{
public:
    WorkerGate() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        m_busy = QtConcurrent::run([this] { m_gate.acquire(); });
    }
    ~WorkerGate()
    {
        open();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;

    // Lets the queued work run.
    void open()
    {
        if (m_open)
            return;
        m_open = true;
        m_gate.release();
        m_busy.waitForFinished();
    }

private:
    int m_threads;
    QSemaphore m_gate;
    QFuture<void> m_busy;
    bool m_open = false;
};

} // namespace vanti::test
