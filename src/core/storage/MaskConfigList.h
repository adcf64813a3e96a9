#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// The rules of the mask list: at most one mask is active, possibly none. Functions change the
// caller's copy, which is then saved with StorageService::saveMaskConfigs.
//
// The list page works by position (the "...At" forms): stored masks may lack an id or share
// one, and acting on the first mask with an id would then change or delete the wrong one.
class MaskConfigList
{
public:
    static bool isActive(const Record &mask);
    // A new mask is inactive and goes to the front.
    static void add(QList<Record> &masks, Record mask);
    // Replaces the mask of the same id, which keeps the replaced one's active flag.
    static bool replace(QList<Record> &masks, Record edited);
    // Replaces the mask at `index` whole (keys the edit lacks are dropped); the edit keeps the
    // replaced one's active flag.
    static bool replaceAt(QList<Record> &masks, qsizetype index, Record edited);
    // Selecting the active mask turns it off; selecting another makes it the only active one.
    static bool select(QList<Record> &masks, const QString &id);
    static bool selectAt(QList<Record> &masks, qsizetype index);
    // Turns every mask off.
    static void deactivateAll(QList<Record> &masks);
    // Removing the active mask leaves none active: no other one is promoted.
    static bool remove(QList<Record> &masks, const QString &id);
    static bool removeAt(QList<Record> &masks, qsizetype index);
};

} // namespace vanti
