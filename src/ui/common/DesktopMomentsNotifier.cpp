/*
 * Sends one desktop notification over D-Bus as a coroutine: it picks the bus, builds the Notify
 * call, sends it without blocking the event loop and turns an error reply into a VantiError. The
 * connection is looked up in each call, so the object keeps only the optional connection name.
 */
#include "ui/common/DesktopMomentsNotifier.h"

#include "core/platform/VantiError.h"

#include <QCoroSignal>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <memory>

namespace vanti::ui {

DesktopMomentsNotifier::DesktopMomentsNotifier(QString connectionName)
    : m_connectionName(std::move(connectionName))
{
}

QCoro::Task<void> DesktopMomentsNotifier::notify(QString title, std::optional<QString> body)
{
    QDBusConnection bus = m_connectionName ? QDBusConnection(*m_connectionName)
                                           : QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw VantiError(QStringLiteral("no session bus: ") + bus.lastError().message());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The order and types are those of Notify's signature, and D-Bus takes each wire type from the
    // C++ type, hence the uint and int casts. The id 0 replaces no earlier notification.
    call << QCoreApplication::applicationName() << uint(0) << QString() << title
         << body.value_or(QString()) << QStringList() << QVariantMap() << int(-1);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kCallTimeoutMs));
    // A call that failed while being sent can be finished already, and then there is nothing to
    // wait for.
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        throw VantiError(reply.error().name() + QStringLiteral(": ") + reply.error().message());
}

} // namespace vanti::ui
