#pragma once

#include "core/platform/Json.h"

#include <QString>

namespace vanti {

// What the user is told when a turn fails: a likely cause guessed from the error's text (a
// wrong key, the quota, the network, the model) followed by the error as it was, or, without a
// guess, the caller's prefix with the key and the error. The chat's API key is only ever shown
// masked (maskSecret: at most four of its characters, never over a quarter of it).
class ChatFailureAdvice
{
public:
    ChatFailureAdvice() = delete;

    // The message for an error text, given the chat record (its "api" map holds the key) and
    // the localised prefix ("Send message failed"). Without a key: the "set the key" notice.
    static QString message(const QString &errorText, const QString &prefix,
                           const Record &chatRecord);
    // The chat's key as it may be shown.
    static QString maskedKey(const Record &chatRecord);
};

} // namespace vanti
