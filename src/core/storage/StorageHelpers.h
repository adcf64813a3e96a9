#pragma once

// Small helpers shared by the StorageService_*.cpp files; not part of the facade's interface.

#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "core/platform/VantiError.h"
#include "core/storage/SettingNames.h"

#include <QFuture>
#include <QList>
#include <QString>

namespace vanti::storage_detail {

// A preference write that did not reach the disk is an error for the caller.
inline void requireWritten(bool ok, const QString &key)
{
    if (!ok) {
        qCWarning(lcStorage) << "preference write failed:" << key;
        throw VantiError(SettingNames::savingFailed(key));
    }
}

// A preference change is in memory at once; the store writes the file with its next batch, on
// its worker, so that the UI thread never waits for the disk. A batch that cannot be written
// is logged and told to the user, and the store tries it again. Answers the outcome, for a
// caller that puts the old value back. A change refused before it was made (an unreadable old
// value that could not be kept aside) throws, as a refused write always did.
inline QFuture<bool> writtenLater(QFuture<bool> written, const QString &key)
{
    if (written.isFinished() && !written.result())
        requireWritten(false, key);
    return written.then([key](bool ok) {
        if (!ok) {
            qCWarning(lcStorage) << "preference write failed:" << key;
            Notifier::instance().error(SettingNames::savingFailed(key));
        }
        return ok;
    });
}

inline QList<Record> toList(const Record &array)
{
    QList<Record> out;
    if (!array.is_array())
        return out;
    out.reserve(qsizetype(array.size()));
    for (const auto &item : array)
        out.append(item);
    return out;
}

// The entries of a "messages" value; every entry must be an object (throws VantiError).
inline QList<Record> messageObjects(const Record &value)
{
    QList<Record> out;
    if (!value.is_array())
        return out;
    out.reserve(qsizetype(value.size()));
    for (const Record &m : value) {
        if (!m.is_object())
            throw VantiError(QStringLiteral("a message entry is not an object"));
        out.append(m);
    }
    return out;
}

inline Record toArray(const QList<Record> &list)
{
    Record out = Record::array();
    for (const auto &item : list)
        out.push_back(item);
    return out;
}

} // namespace vanti::storage_detail
