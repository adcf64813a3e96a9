#pragma once

#include "core/platform/Json.h"

#include <QFuture>
#include <QString>
#include <optional>

namespace vanti {

class PreferenceStore;

// Lists and maps kept as JSON text under one preference key: read whole, changed as a copy,
// written back whole. A stored value that cannot be read is never silently replaced: before a
// write would overwrite it, it is copied aside into the preference folder and logged, so the
// user's data can still be recovered by hand.
class JsonPreference
{
public:
    enum class Shape {
        List,           // a JSON list
        Object,         // a JSON object
        ListOfTextMaps, // a list of objects whose values are all text (configs)
        ObjectOfObjects // an object whose values are all objects
    };

    struct Read
    {
        bool present = false;        // the key exists and holds non-empty text
        std::optional<Record> value; // set when present and of the expected shape
        QString error;               // why a present value was refused
        bool readable() const { return !present || value.has_value(); }
    };

    static Read read(const PreferenceStore &store, const QString &key, Shape shape);

    // Keeps an unreadable old value aside, then writes the value as compact JSON text. Answers
    // false (logged) when either step failed; the old value then stays in place.
    static bool write(PreferenceStore &store, const QString &key, const Record &value, Shape shape);

    // Same contract for removing the key.
    static bool remove(PreferenceStore &store, const QString &key, Shape shape);

    // The same through the store's batched writes (PreferenceStore::setStringLater): for values
    // written often, such as drafts as the user types. The future tells whether the write that
    // carried the value succeeded; false at once when the old value could not be kept aside.
    static QFuture<bool> writeLater(PreferenceStore &store, const QString &key,
                                    const Record &value, Shape shape);
    static QFuture<bool> removeLater(PreferenceStore &store, const QString &key, Shape shape);

    static bool hasShape(const Record &value, Shape shape);

    // The folder where unreadable values are kept.
    static QString asideFolder(const PreferenceStore &store);

private:
    static bool keepAsideIfUnreadable(PreferenceStore &store, const QString &key, Shape shape);
};

} // namespace vanti
