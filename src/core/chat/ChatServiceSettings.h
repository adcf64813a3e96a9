#pragma once

#include "core/chat/ContextRecall.h"
#include "core/platform/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The values a chat session derives from its chat record and the global settings when it sets
// up its services: the budget, the knowledge recall settings, the pinned
// buttons and the view switches. Pure functions, so that each rule can be checked alone.
class ChatServiceSettings
{
public:
    ChatServiceSettings() = delete;

    struct Budget
    {
        int maxTokens = 10000;
        int historyCount = 10;
    };
    // The chat's own values when "override_global_settings" is true (10000 and 10 where they
    // are absent), else the global ones.
    static Budget budgetFor(const Record &chatRecord, int globalMaxTokens,
                            int globalHistoryCount);

    // The knowledge recall settings after reading the role: each role key that is present
    // replaces its setting, one that is absent leaves it as it was. The books are the role's
    // comma-separated names (untrimmed) that are among the globally selected ones. The
    // embedding client is made when the API config names an embedding model.
    static KnowledgeRecallSettings knowledgeFor(const Record &role, const Record &apiConfig,
                                                const QStringList &selectedBooks,
                                                KnowledgeRecallSettings previous);

    static const QStringList &defaultPinnedButtons();
    // The record's "pinned_buttons" as texts; the default list when absent (then
    // `needsWriteBack` is set: the record is to be stored with the default list).
    static QStringList pinnedButtons(const Record &chatRecord, bool *needsWriteBack);
    // The non-empty texts of "livepage_pinned_slugs".
    static QStringList pinnedLivePageSlugs(const Record &chatRecord);

    // A boolean key of the record, `fallback` when absent or not a bool.
    static bool flag(const Record &record, const char *key, bool fallback);
};

} // namespace vanti
