#include "core/storage/JsonPreference.h"

#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/platform/Worker.h"
#include "core/storage/PathUtils.h"

#include <QFileInfo>
#include <QPointer>

namespace vanti {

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
    if (!store.contains(key))
        return Read();
    return readText(store.getString(key), shape);
}

JsonPreference::Read JsonPreference::readText(const std::optional<QString> &text, Shape shape)
{
    Read result;
    if (text && text->isEmpty())
        return result;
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
    return current.readable() || keepAside(store, key, current.error);
}

bool JsonPreference::keepAside(PreferenceStore &store, const QString &key, const QString &error)
{
    const QString text = store.getString(key).value_or(QString());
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
                                                std::optional<QString> before, QString stored,
                                                QFuture<bool> written)
{
    QPointer<PreferenceStore> guard(&store);
    return written.then(
        [guard, key, before = std::move(before), stored = std::move(stored)](bool ok) {
            if (ok || !guard || guard->getString(key) != stored)
                return ok;
            if (before)
                guard->setStringLater(key, *before);
            else
                guard->removeLater(key);
            return false;
        });
}

QCoro::Task<std::optional<QFuture<bool>>>
JsonPreference::changeOnWorker(PreferenceStore &store, QString key, Shape shape,
                               std::function<std::optional<Record>(std::optional<Record>)> change)
{
    QPointer<PreferenceStore> guard(&store);
    struct Worked
    {
        Read read;
        std::optional<QString> next;
    };
    for (;;) {
        const bool present = store.contains(key);
        const std::optional<QString> before = present ? store.getString(key) : std::nullopt;
        // A change of the key while the worker runs makes its answer stale.
        const auto stale = std::make_shared<bool>(false);
        const QMetaObject::Connection watch = QObject::connect(
            &store, &PreferenceStore::changed, &store, [stale, key](const QString &changed) {
                if (changed == key)
                    *stale = true;
            });
        auto working = worker::run([present, before, shape, change] {
            Worked worked;
            if (present)
                worked.read = readText(before, shape);
            if (const std::optional<Record> next = change(worked.read.value))
                worked.next = json::dumpQ(*next);
            return worked;
        });
        Worked worked = co_await working;
        if (!guard)
            co_return QtFuture::makeReadyFuture(false);
        QObject::disconnect(watch);
        if (*stale)
            continue;
        if (!worked.next)
            co_return std::nullopt;
        if (!worked.read.readable() && !keepAside(store, key, worked.read.error))
            co_return QtFuture::makeReadyFuture(false);
        // A value that was there but not text cannot be put back as text: it stays replaced.
        const bool restorable = !present || before.has_value();
        QFuture<bool> written = store.setStringLater(key, *worked.next);
        if (!restorable)
            co_return written;
        co_return restoredIfRefused(store, key, before, *worked.next, std::move(written));
    }
}

} // namespace vanti
