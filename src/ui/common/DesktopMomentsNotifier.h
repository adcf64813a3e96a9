#pragma once

#include "core/moments/MomentsNotifier.h"

namespace vanti::ui {

// Moments notifications on the Linux desktop: org.freedesktop.Notifications.Notify on the
// session bus (the app's name, the title, the body, the server's default time-out). Without a
// session bus or a notification server the call fails at once with a VantiError; it never
// waits longer than kCallTimeoutMs.
class DesktopMomentsNotifier : public MomentsNotifier
{
public:
    static constexpr int kCallTimeoutMs = 5000;

    // The session bus, reached on the first notification (not at start-up).
    DesktopMomentsNotifier() = default;
    // A connection opened by QDBusConnection under that name.
    explicit DesktopMomentsNotifier(QString connectionName);

    QCoro::Task<void> notify(QString title, std::optional<QString> body) override;

private:
    std::optional<QString> m_connectionName;
};

} // namespace vanti::ui
