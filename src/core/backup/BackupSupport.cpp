#include "core/backup/BackupSupport.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"

namespace vanti::backup {

void log(const QString &line)
{
    qCDebug(lcStorage).noquote() << line;
}

void warn(const QString &line)
{
    qCWarning(lcStorage).noquote() << line;
}

void raise(const char *zh, const char *en, const QString &detail)
{
    throw VantiError(T::pick(zh, en) + detail);
}

const Record *present(const Record &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace vanti::backup
