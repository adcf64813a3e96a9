#pragma once

#include "core/platform/Json.h"

#include <QString>

namespace vanti {

// The chat environment a live page opened from a chat receives: {"role", "mask"}, copies of
// the chat record's role and mask maps (null when the record has none) whose stored picture
// references are made absolute, so that the page can load them.
class ChatEnvironment
{
public:
    ChatEnvironment() = delete;

    static Record build(const Record &chatRecord);
    // "rel://" resolved in the documents folder, then "file://" put before an absolute path;
    // web addresses, "file://" references and inline data stay as they are.
    static QString absoluteReference(const QString &reference);
};

} // namespace vanti
