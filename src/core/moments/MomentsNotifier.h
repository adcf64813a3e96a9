#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

// Where the moment auto scheduler raises its notifications: the desktop's notification service,
// installed at start-up (core knows no bus). Without one installed, notifications are only
// logged.
class MomentsNotifier
{
public:
    virtual ~MomentsNotifier() = default;

    // Shows one notification; throws when it could not be shown.
    virtual QCoro::Task<void> notify(QString title, std::optional<QString> body) = 0;

    static void install(std::shared_ptr<MomentsNotifier> notifier);
    static std::shared_ptr<MomentsNotifier> installed();
};

} // namespace vanti
