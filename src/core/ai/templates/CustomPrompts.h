#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QString>
#include <optional>

namespace vanti {

// The user's overrides of prompt templates: one JSON object (template key -> complete
// replacement text) stored as text under the preference "custom_prompts". A key without a
// member uses the built-in text.
//
// The store access lives only in load() and save(), so that it can move behind the storage
// facade without touching the callers.
class CustomPrompts
{
public:
    CustomPrompts() = delete;

    static const char *const preferenceKey;

    // The stored map (an empty object when nothing is stored), or nullopt when the stored value
    // is not a JSON object whose values are all texts. The stored value is never changed here.
    static std::optional<Record> load();
    // Stores the whole map, replacing what was stored: in memory at once, in the file with the
    // preference store's next batch. Completes with false when it could not be written.
    static QFuture<bool> save(const Record &map);

    // The override of a key, if the map has a text for it.
    static std::optional<QString> overrideOf(const Record &map, const QString &key);

    // Replacement: the stored text of the key when present, else the built-in text.
    static QString replaced(const Record &map, const QString &key);
    // Replacement with expansion: as replaced, with every "{{original}}" in the stored text
    // standing for the built-in text.
    static QString expanded(const Record &map, const QString &key);

    // Every "{{original}}" in text replaced by original; nothing else is touched.
    static QString expandOriginal(const QString &text, const QString &original);
};

} // namespace vanti
