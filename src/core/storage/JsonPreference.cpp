/*
 * Reads, checks and replaces JSON held as text in the preference store, and has an unreadable old
 * value copied aside before it is replaced. The direct writes and removals check the stored text
 * on the calling thread, ask for the copy if needed and then ask for the change. The worker forms
 * wait their turn for the key, note its revision, and parse and change the value on a worker. They
 * store the result only if the revision is still the same, and otherwise start over with the newer
 * value. A refused write puts the earlier value back under a similar revision test.
 */
#include "core/storage/JsonPreference.h"

#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/PathUtils.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QPromise>

namespace vanti {

// Empty lists and objects pass every shape of their kind, since the loops find nothing to refuse.
// ListOfTextMaps accepts [{"a":"x"}] but refuses [{"a":1}] and [3].
bool JsonPreference::hasShape(const Record &value, Shape shape)
{
    switch (shape) {
    case Shape::List:
        return value.is_array();
    case Shape::Object:
        return value.is_object();
    case Shape::ListOfTextMaps:
        if (!value.is_array())
            return false;
        for (const auto &item : value) {
            if (!item.is_object())
                return false;
            // Iterating a JSON object visits its values, so the keys need no check.
            for (const auto &field : item)
                if (!field.is_string())
                    return false;
        }
        return true;
    case Shape::ObjectOfObjects:
        if (!value.is_object())
            return false;
        for (const auto &item : value)
            if (!item.is_object())
                return false;
        return true;
    }
    return false;
}

JsonPreference::Read JsonPreference::read(const PreferenceStore &store, const QString &key,
                                          Shape shape)
{
    // Asked first because readText takes a missing text for a value of the wrong type: an absent
    // key would otherwise be reported as an error.
    if (!store.contains(key))
        return Read();
    return readText(store.getString(key), shape);
}

JsonPreference::Read JsonPreference::readText(const std::optional<QString> &text, Shape shape)
{
    Read result;
    // Empty text counts as absent, so it is readable and is overwritten without a copy.
    if (text && text->isEmpty())
        return result;
    // Set before the checks, so each refusal below leaves a present result without a value, which
    // is what readable() tests for.
    result.present = true;
    if (!text) {
        result.error = QStringLiteral("the stored value is not text");
        return result;
    }
    auto parsed = json::tryParse(*text);
    if (!parsed) {
        result.error = QStringLiteral("invalid JSON");
        return result;
    }
    if (!hasShape(*parsed, shape)) {
        result.error = QStringLiteral("unexpected JSON structure");
        return result;
    }
    result.value = std::move(*parsed);
    return result;
}

QString JsonPreference::asideFolder(const PreferenceStore &store)
{
    return QFileInfo(store.filePath()).absolutePath() + QStringLiteral("/unreadable-preferences");
}

bool JsonPreference::keepAsideIfUnreadable(PreferenceStore &store, const QString &key,
                                           Shape shape)
{
    const Read current = read(store, key, shape);
    // The copy is asked for only when the value is present and refused. Callers must stop on
    // false, or the old text would be lost.
    return current.readable() || keepAside(store, key, current.error);
}

bool JsonPreference::keepAside(PreferenceStore &store, const QString &key, const QString &error)
{
    const QString text = store.getString(key).value_or(QString());
    // An exception while the path is built or the copy is handed over becomes false, so the caller
    // leaves the old value alone.
    try {
        const QString stamp = Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString path = PathUtils::childPath(asideFolder(store), key + QLatin1Char('-') +
                                                                          stamp +
                                                                          QStringLiteral(".txt"));
        // Written (owner-only: config lists may hold keys) by the store's next file write,
        // before the file: a value kept earlier in the same millisecond is never replaced, and
        // the file keeps the old value until the copy is on disk.
        store.keepAsideBeforeNextWrite(path, text.toUtf8());
        qCWarning(lcStorage) << "the unreadable preference" << key << "(" << error << ") is kept at"
                             << path << "before it is replaced";
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcStorage) << "cannot keep the unreadable preference" << key
                             << "aside:" << e.what();
        return false;
    }
}

bool JsonPreference::write(PreferenceStore &store, const QString &key, const Record &value,
                           Shape shape)
{
    if (!keepAsideIfUnreadable(store, key, shape))
        return false;
    return store.setString(key, json::dumpQ(value));
}

bool JsonPreference::remove(PreferenceStore &store, const QString &key, Shape shape)
{
    // Removing the key loses the old text just as overwriting does, so the same copy comes first.
    if (!keepAsideIfUnreadable(store, key, shape))
        return false;
    return store.remove(key);
}

QFuture<bool> JsonPreference::writeLater(PreferenceStore &store, const QString &key,
                                         const Record &value, Shape shape)
{
    if (!keepAsideIfUnreadable(store, key, shape))
        return QtFuture::makeReadyFuture(false);
    return store.setStringLater(key, json::dumpQ(value));
}

QFuture<bool> JsonPreference::removeLater(PreferenceStore &store, const QString &key, Shape shape)
{
    if (!keepAsideIfUnreadable(store, key, shape))
        return QtFuture::makeReadyFuture(false);
    return store.removeLater(key);
}

QFuture<bool> JsonPreference::restoredIfRefused(PreferenceStore &store, const QString &key,
                                                std::shared_ptr<const PreferenceStore::Prepared> before,
                                                QFuture<bool> written)
{
    QPointer<PreferenceStore> guard(&store);
    // Read straight after the value was stored, so this revision stands for that value. A caller
    // that suspended in between could pick up the revision of someone else's change.
    const quint64 stored = store.revision(key);
    return written.then([guard, key, before = std::move(before), stored](bool ok) {
        // If the key stood at revision 8 here and is at 9 when the write fails, a later change
        // owns it, and putting the old value back would wipe that change out.
        if (ok || !guard || guard->revision(key) != stored)
            return ok;
        // Without an earlier value the key did not exist, so undoing the change means removing it.
        if (before)
            guard->setPreparedLater(*before);
        else
            guard->removeLater(key);
        return false;
    });
}

namespace {

// The changes of one key of one store, one after the other: each waits for the end of the one
// asked before it.
class KeyChangeQueue
{
public:
    // Completes when the change asked before this one has ended; the returned turn ends this
    // one when it goes (whatever way the change leaves).
    static std::pair<QFuture<void>, std::shared_ptr<void>> enter(const PreferenceStore *store,
                                                                 const QString &key)
    {
        auto &tails = instance();
        const Slot slot(store, key);
        // A key without an entry has nobody ahead of it, so its change gets a finished future and
        // starts at once.
        const QFuture<void> before = tails.value(slot, Tail{QtFuture::makeReadyFuture(), nullptr}).ended;
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        // Replaces the previous tail, so the next change of this key waits for this one.
        tails.insert(slot, Tail{promise->future(), promise.get()});
        // The pointer holds no object, but its deleter still runs when the last copy goes, so a
        // change that throws also lets the next one start.
        std::shared_ptr<void> turn(nullptr, [promise, slot](void *) {
            promise->finish();
            auto &queue = instance();
            // The last of the queue leaves no entry behind.
            const auto it = queue.find(slot);
            // With A and B queued, the end of A finds B as owner and leaves the entry; the end of
            // B removes it.
            if (it != queue.end() && it->owner == promise.get())
                queue.erase(it);
        });
        return {before, std::move(turn)};
    }

private:
    using Slot = std::pair<const PreferenceStore *, QString>;
    struct Tail
    {
        QFuture<void> ended;
        // Only compared, never dereferenced. The turn's deleter keeps the promise alive until
        // then, so its address cannot be reused meanwhile.
        const void *owner = nullptr;
    };
    static QHash<Slot, Tail> &instance()
    {
        // Touched on the stores' thread only.
        static QHash<Slot, Tail> tails;
        return tails;
    }
};

} // namespace

QCoro::Task<std::optional<QFuture<bool>>>
JsonPreference::changeOnWorker(PreferenceStore &store, QString key, Shape shape,
                               std::function<std::optional<Record>(std::optional<Record>)> change)
{
    return changeReadOnWorker(store, std::move(key), shape,
                              [change = std::move(change)](Read &read, bool) {
                                  // A moved-from optional still has a value, so readable() gives
                                  // the same answer after this as before.
                                  return change(std::move(read.value));
                              });
}

namespace {
// A change's read of the stored value and the value to store, from the worker.
struct WorkedChange
{
    // Comes back from the worker because the store's thread needs the verdict and the error text
    // for keepAside.
    JsonPreference::Read read;
    std::optional<PreferenceStore::Prepared> next;
};
} // namespace

QCoro::Task<std::optional<QFuture<bool>>>
JsonPreference::changeReadOnWorker(PreferenceStore &store, QString key, Shape shape,
                                   std::function<std::optional<Record>(Read &, bool)> change)
{
    // The store may be destroyed during any await, so the guard is tested after each one before
    // the reference is used again.
    QPointer<PreferenceStore> guard(&store);
    // Entered before the first await, so places in the queue follow the order of the calls.
    auto queued = KeyChangeQueue::enter(&store, key);
    const std::shared_ptr<void> turn = std::move(queued.second);
    co_await queued.first;
    if (!guard)
        co_return QtFuture::makeReadyFuture(false);
    for (;;) {
        // A change of the key while the worker runs makes its answer stale.
        const quint64 revision = store.revision(key);
        // Shared with the worker: a long value is copied once.
        std::shared_ptr<const PreferenceStore::Prepared> stored;
        if (std::optional<PreferenceStore::Prepared> current = store.prepared(key))
            stored = std::make_shared<const PreferenceStore::Prepared>(std::move(*current));
        // `change` is captured by copy because another round may need it again; it must therefore
        // bear being run more than once.
        auto working = worker::run([stored, key, shape, change] {
            WorkedChange worked;
            if (stored) {
                const Record &value = stored->value;
                // A stored value that is not a string becomes nullopt, which readText refuses as
                // "not text". With no key at all, the default read stays absent and readable.
                worked.read = readText(value.is_string() ? std::optional<QString>(toQ(
                                                               value.get_ref<const std::string &>()))
                                                         : std::nullopt,
                                       shape);
            }
            if (const std::optional<Record> next = change(worked.read, stored != nullptr))
                worked.next = PreferenceStore::prepareString(key, json::dump(*next));
            return worked;
        });
        WorkedChange worked = co_await working;
        if (!guard)
            co_return QtFuture::makeReadyFuture(false);
        // The queue does not hold back write() or writeLater(), so the key can still have changed
        // during the await. Nothing suspends between this test and the store below, so the value
        // checked is the one replaced.
        if (store.revision(key) != revision)
            continue;
        if (!worked.next)
            co_return std::nullopt;
        // Comes after the test for a new value, so a declined change leaves no copy behind.
        if (!worked.read.readable() && !keepAside(store, key, worked.read.error))
            co_return QtFuture::makeReadyFuture(false);
        QFuture<bool> written = store.setPreparedLater(std::move(*worked.next));
        co_return restoredIfRefused(store, key, std::move(stored), std::move(written));
    }
}

} // namespace vanti
