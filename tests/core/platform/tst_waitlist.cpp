#include "tests/support/TestMain.h"

#include "core/platform/WaitList.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QStringList>

using namespace vanti;

namespace {

// Waits on the list until `rounds` wakes have reached it, noting each resumption.
QCoro::Task<void> waiter(WaitList &list, QString name, int rounds, QStringList &log)
{
    for (int i = 0; i < rounds; ++i) {
        co_await list.wait();
        log.append(name);
    }
}

// Delivers every call already queued; the posted resumptions are such calls.
void deliverQueued()
{
    QCoreApplication::processEvents();
}

} // namespace

class TestWaitList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { test::resetGlobals(); }

    void resumesLaterInWaitingOrder()
    {
        WaitList list;
        QStringList log;
        auto a = waiter(list, QStringLiteral("a"), 1, log);
        auto b = waiter(list, QStringLiteral("b"), 1, log);
        auto c = waiter(list, QStringLiteral("c"), 1, log);
        list.wakeAll();
        // Never inside the caller of wakeAll.
        QVERIFY(log.isEmpty());
        QTRY_COMPARE(log, QStringList({"a", "b", "c"}));
        QVERIFY(list.empty());
        QVERIFY(a.isReady() && b.isReady() && c.isReady());
    }

    // Two wakes before the loop turns: a waiter that has finished since the first must not be
    // resumed by the second (its frame is gone; the sanitizer would see the use), and one that
    // waits again is not woken by a wake given before it began to wait.
    void secondWakeBeforeTheLoopTurns()
    {
        WaitList list;
        QStringList log;
        auto once = waiter(list, QStringLiteral("once"), 1, log);
        auto twice = waiter(list, QStringLiteral("twice"), 2, log);
        list.wakeAll();
        list.wakeAll();
        QTRY_COMPARE(log, QStringList({"once", "twice"}));
        deliverQueued();
        QCOMPARE(log, QStringList({"once", "twice"}));
        QVERIFY(once.isReady());
        QVERIFY(!twice.isReady());
        QVERIFY(!list.empty());

        list.wakeAll();
        QTRY_VERIFY(twice.isReady());
        QCOMPARE(log, QStringList({"once", "twice", "twice"}));
        QVERIFY(list.empty());
    }

    void wakeWithoutWaitersDoesNothing()
    {
        WaitList list;
        QStringList log;
        list.wakeAll();
        auto late = waiter(list, QStringLiteral("late"), 1, log);
        deliverQueued();
        QVERIFY(log.isEmpty());
        list.wakeAll();
        QTRY_VERIFY(late.isReady());
    }
};

VANTI_REGISTER_TEST(TestWaitList)
#include "tst_waitlist.moc"
