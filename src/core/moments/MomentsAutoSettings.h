#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// One of the three times of the day at which a role's moments are written automatically.
struct MomentsTimeGroup
{
    double hour = 9.0; // hours after midnight, 0 to 24
    bool enabled = false;
    bool notify = true;
    // The day the scheduler last wrote for this group ("yyyy-MM-dd"), null when never: the page
    // does not show it, and a save keeps it so that a group never runs twice on one day.
    Record lastRunDate = nullptr;
};

// The auto config as the moments settings page reads and writes it: a master switch and always
// three time groups.
class MomentsAutoSettings
{
public:
    static constexpr int kGroupCount = 3;

    bool enabled = false;
    QList<MomentsTimeGroup> groups = defaultGroups();

    // 09:00, 13:00 and 20:00, all off, notify on.
    static QList<MomentsTimeGroup> defaultGroups();

    // The config the page shows, from the one stored under the role key and the one stored
    // under the role's name (the older key): the role-key config unless nothing in it is
    // switched on. Groups other than exactly three give the default groups. Throws VantiError
    // when a value has the wrong type ("enabled" not a bool, "groups" not a list, a group not
    // a map, an "hour" not a number).
    static MomentsAutoSettings choose(const Record &byRoleKey, const Record &byRoleName);
    static MomentsAutoSettings fromConfig(const Record &config);

    // The config to store. Each group keeps its day of the last run: the one in the config
    // stored now under the role key when that has three groups and names a day (the scheduler
    // may have written one since the page opened), else the one the page was loaded with.
    Record toConfig(const Record &storedNow) const;

    // "HH:mm" of an hour value: the whole hours and the rest in minutes, rounded half away from
    // zero (9.5 -> "09:30", 9.25 -> "09:15", 24 -> "24:00").
    static QString timeText(double hour);
};

} // namespace vanti
