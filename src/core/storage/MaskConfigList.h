#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// The rules of the mask list: at most one mask is active, possibly none. Functions change the
// caller's copy, which is then saved with StorageService::saveMaskConfigs.
class MaskConfigList
{
public:
    static bool isActive(const Record &mask);
    // A new mask is inactive and goes to the front.
    static void add(QList<Record> &masks, Record mask);
    // Replaces the mask of the same id, which keeps the replaced one's active flag.
    static bool replace(QList<Record> &masks, Record edited);
    // Selecting the active mask turns it off; selecting another makes it the only active one.
    static bool select(QList<Record> &masks, const QString &id);
    // Turns every mask off.
    static void deactivateAll(QList<Record> &masks);
    static bool remove(QList<Record> &masks, const QString &id);
};

} // namespace vanti
