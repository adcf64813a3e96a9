#include "core/storage/JsonPreference.h"

#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/platform/Text.h"
#include "core/storage/PathUtils.h"

#include <QFileInfo>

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
    Read result;
    if (!store.contains(key))
        return result;
    const auto text = store.getString(key);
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
    if (current.readable())
        return true;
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
        qCWarning(lcStorage) << "the unreadable preference" << key << "(" << current.error
                             << ") is kept at" << path << "before it is replaced";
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

} // namespace vanti
