#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace vanti {

class StorageService;

// Which chat messages a moment generation is written from. Each chat is read only as far as
// needed: its record without messages to see whose it is, then its newest messages after the
// cut-off through one indexed query.
class MomentsChatSources
{
public:
    MomentsChatSources() = delete;

    // Whether the chat record is one of the role's: its "role" map names the role key as "id",
    // or the role's name (when the role has one) as "name".
    static bool belongsToRole(const Record &chatRecord, const QString &roleKey,
                              const QString &roleName);

    // The messages of one chat of the role, oldest first: at most `limit`, the newest ones
    // stamped strictly later than `cutOffMicros` (microseconds since the epoch; any time when
    // none). The selected chat comes first when it is the role's and has such messages (a
    // failure to read it counts as none); otherwise the first chat of the role in the chat
    // list's order that has some. Throws when the walk over the chats fails.
    static QCoro::Task<QList<Record>> forGeneration(std::shared_ptr<StorageService> storage,
                                                    QString roleKey, QString roleName,
                                                    std::optional<QString> selectedChatId,
                                                    std::optional<qint64> cutOffMicros, int limit);

    // The messages of the chat as above when the chat is the role's; empty otherwise.
    static QCoro::Task<QList<Record>> fromChatOfRole(std::shared_ptr<StorageService> storage,
                                                     QString chatId, QString roleKey,
                                                     QString roleName,
                                                     std::optional<qint64> cutOffMicros, int limit);
};

} // namespace vanti
