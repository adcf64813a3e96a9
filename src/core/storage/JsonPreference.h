#pragma once

#include "core/platform/Json.h"
#include "core/platform/PreferenceStore.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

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
    // The same for a stored text (nothing: the value is not text), on any thread.
    static Read readText(const std::optional<QString> &text, Shape shape);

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

    // A change of a value that may be long (a list of thousands of entries) that never holds
    // the store's thread with it: `change` runs on a worker with the stored value (nothing when
    // absent or unreadable) and answers the new value, or nothing to leave it as it is. The
    // store's thread only hands the stored value over and stores the value made ready on the
    // worker (PreferenceStore::Prepared); when the key changed meanwhile, `change` runs again
    // on the newer value. Changes of one key through here run one after the other, in the
    // order they were asked: a later one never overtaken by an earlier one. Completes with
    // nothing when `change` answered nothing, else as writeLater. A refused value leaves memory
    // again, unless a later change replaced it: what screens show is what a restart finds.
    // What `change` throws is rethrown here, nothing stored.
    static QCoro::Task<std::optional<QFuture<bool>>>
    changeOnWorker(PreferenceStore &store, QString key, Shape shape,
                   std::function<std::optional<Record>(std::optional<Record> stored)> change);
    // The same, `change` seeing what was read and whether the key exists at all: for a caller
    // that refuses an unreadable value (by throwing) instead of starting afresh. `read` is its
    // own to take from.
    static QCoro::Task<std::optional<QFuture<bool>>>
    changeReadOnWorker(PreferenceStore &store, QString key, Shape shape,
                       std::function<std::optional<Record>(Read &read, bool exists)> change);

    // `written`, the write of the value just stored under the key, with the value held before
    // (nothing: no key) put back in memory when the write is refused and the key has not
    // changed since.
    static QFuture<bool> restoredIfRefused(PreferenceStore &store, const QString &key,
                                           std::shared_ptr<const PreferenceStore::Prepared> before,
                                           QFuture<bool> written);

    static bool hasShape(const Record &value, Shape shape);

    // The folder where unreadable values are kept.
    static QString asideFolder(const PreferenceStore &store);

private:
    static bool keepAsideIfUnreadable(PreferenceStore &store, const QString &key, Shape shape);
    static bool keepAside(PreferenceStore &store, const QString &key, const QString &error);
};

} // namespace vanti
