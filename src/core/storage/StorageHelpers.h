#pragma once

// Small helpers shared by the StorageService_*.cpp files; not part of the facade's interface.

#include "core/platform/Bilingual.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

#include <QList>
#include <QString>

namespace vanti::storage_detail {

// A preference write that did not reach the disk is an error for the caller.
inline void requireWritten(bool ok, const QString &key)
{
    if (!ok) {
        qCWarning(lcStorage) << "preference write failed:" << key;
        throw VantiError(T::pick("保存设置失败: ", "Saving the settings failed: ") + key);
    }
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
