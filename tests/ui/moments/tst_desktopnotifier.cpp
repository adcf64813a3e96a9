// Runs on a private session bus: tests/support/with-session-bus
#include "tests/support/CoroWait.h"
#include "tests/support/TestMain.h"

#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/moments/MomentsNotifier.h"
#include "core/platform/VantiError.h"
#include "ui/common/DesktopMomentsNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

using namespace vanti;
using namespace vanti::ui;
using namespace vanti::test;

namespace notifiertest {

// A notification server of our own, on the private bus.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Keeps the four Notify arguments that the tests compare; the other four are dropped.
    struct Received
    {
        QString appName;
        QString summary;
        QString body;
        int timeout = 0;
    };
    QList<Received> received;

public Q_SLOTS:
    // Qt derives the exported D-Bus signature from these parameter types, and a client's call is
    // matched to the slot by it. The unused parameters must therefore stay, in this order.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        received.append({appName, summary, body, expireTimeout});
        // The id is the new length of the list: 1 for the first notification, 2 for the second, so
        // never 0.
        return uint(received.size());
    }
};

} // namespace notifiertest

using namespace notifiertest;

class TestDesktopNotifier : public QObject
{
    Q_OBJECT

    std::unique_ptr<NotificationServer> m_server;

    // Called by the test that wants a server, not before every test, because noServerIsAnError()
    // needs the service name without an owner.
    void serve()
    {
        m_server = std::make_unique<NotificationServer>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object goes on the bus before the name is claimed, so whoever sees the name also
        // finds the object behind it.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_server.get(),
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

private Q_SLOTS:
    // When this check fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus"); }
    void cleanup()
    {
        // Name and path are given up before the server object is destroyed. Qt Test also calls
        // this after a failed test, so a server never reaches the next one.
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_server.reset();
        MomentsNotifier::install(nullptr);
    }

    void serverReceivesTheNotification()
    {
        serve();
        QCoreApplication::setApplicationName(QStringLiteral("vanti"));
        DesktopMomentsNotifier notifier;
        wait(notifier.notify(QStringLiteral("Mia 发布了新的朋友圈"), QStringLiteral("看海去了")));
        QCOMPARE(m_server->received.size(), 1);
        QCOMPARE(m_server->received.first().appName, QStringLiteral("vanti"));
        QCOMPARE(m_server->received.first().summary, QStringLiteral("Mia 发布了新的朋友圈"));
        QCOMPARE(m_server->received.first().body, QStringLiteral("看海去了"));
        QCOMPARE(m_server->received.first().timeout, -1); // the server's default
    }

    // serve() is not called, so nobody owns the service name and the error has to come out of the
    // awaited task.
    void noServerIsAnError()
    {
        DesktopMomentsNotifier notifier;
        QVERIFY_THROWS_EXCEPTION(VantiError, wait(notifier.notify(QStringLiteral("t"), std::nullopt)));
    }

    void noBusIsLoggedAndTheRunGoesOn()
    {
        QTemporaryDir documents;
        // The temporary directory is new and holds no such socket, so connecting fails. The
        // connection's name is what the notifier gets below.
        const QDBusConnection nowhere = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + documents.filePath(QStringLiteral("no-bus")), QStringLiteral("nowhere"));
        QVERIFY(!nowhere.isConnected());
        // Emptied first, so that the single line counted below comes from this run.
        MomentsAutoLog::resetForTests();
        MomentsNotifier::install(std::make_shared<DesktopMomentsNotifier>(QStringLiteral("nowhere")));
        // Unlike notify() in the test above, this must finish without throwing: the failure may
        // show only in the log.
        wait(MomentAutoScheduler::_sendNotification(QStringLiteral("Mia 发布了新的朋友圈"), std::nullopt));
        const QStringList lines = MomentsAutoLog::latest();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("[ERROR] MomentAutoScheduler - 发送通知失败 no session bus")),
                 qPrintable(lines.first()));
        // Qt keeps a named connection in its registry until it is removed by name.
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
};

VANTI_REGISTER_TEST(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
