#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// Lets roles post moments by themselves at the hours the user picked per role. While the app
// runs, a timer checks one minute after start and then every 15 minutes: each enabled time
// group of an enabled role whose hour lies within one hour of now (no wrap past midnight) and
// that has not run today generates moments from the role's chats, stores them, is marked as run
// today and, when it asks for it, raises one notification per role and run. Every step goes to
// the moments auto log. One check run at a time.
class MomentAutoScheduler
{
public:
    MomentAutoScheduler() = delete;

    // Starts the periodic check (once per process). Failures are recorded and thrown.
    static QCoro::Task<void> initialize();
    static bool isInitialized();

    // One check run over every role. A call while a run is under way is skipped (recorded).
    static QCoro::Task<void> _checkAndGenerateMoments();
    // The timer's handler: a check run under its task id.
    static QCoro::Task<void> _onBackgroundFetch(QString taskId);
    // Generates and stores moments for one due group; throws when it fails.
    static QCoro::Task<QList<Record>> _generateMomentsForRole(QString roleId, Record roleConfig,
                                                              std::shared_ptr<StorageService> storage);
    // The messages one generation is written from, oldest first per chat: the chosen chat when
    // it is the role's, else the role's chats, newest updated first, until `maxCount` are taken.
    static QCoro::Task<QList<Record>> _getChatRecordsForRole(QString roleId, Record roleConfig,
                                                             std::shared_ptr<StorageService> storage,
                                                             int maxCount,
                                                             std::optional<QString> chosenChatId);
    // The chosen API config, else the default one (throws when there is none).
    static Record _getApiConfig(const StorageService &storage, const std::optional<QString> &chosenId);
    // Shows one notification; a failure is recorded and swallowed.
    static QCoro::Task<void> _sendNotification(QString title, std::optional<QString> body);

    // Whether a group at `hour` is inside its window at `currentHours` (|now − hour| ≤ 1).
    static bool isInWindow(double hour, double currentHours);
    // The notification text of a role's first new moment: line breaks and runs of blanks as one
    // space, the first 10 characters and "…" when longer; none when nothing is left.
    static std::optional<QString> notificationBody(const QString &content);
    // A real in its shortest round-trip form, always with a point (9.0, 9.333333333333334).
    static QString formatReal(double value);

    static void _record(const QString &message);
    static void _recordError(const QString &message, const QString &error);

    // Tests: forgets the set-up and stops the timer.
    static void resetForTests();
};

} // namespace vanti
