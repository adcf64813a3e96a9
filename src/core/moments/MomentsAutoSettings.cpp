/*
 * Turns a role's stored auto config into typed settings and back. Reading goes through choose,
 * which picks one of two stored configs, and fromConfig, which throws on a wrong type but lets
 * absent values fall back to defaults. Writing through toConfig takes the config stored at that
 * moment as well, so that run days recorded since the read survive the save. Nothing here touches
 * the storage; callers load and save the records.
 */
#include "core/moments/MomentsAutoSettings.h"

#include "core/platform/VantiError.h"

#include <cmath>

namespace vanti {

namespace {

// Does not throw on odd input: a config that is no map, or an "enabled" of 1 or "true" instead of
// a real bool, counts as off.
bool anythingOn(const Record &config)
{
    if (!config.is_object())
        return false;
    if (json::valueOrNull(config, "enabled") == Record(true))
        return true;
    const Record groups = json::valueOrNull(config, "groups");
    if (!groups.is_array())
        return false;
    for (const Record &group : groups) {
        if (group.is_object() && json::valueOrNull(group, "enabled") == Record(true))
            return true;
    }
    return false;
}

bool boolOr(const Record &map, const char *key, bool fallback, const QString &where)
{
    // An explicit null is treated like a missing key and gives the fallback.
    const Record value = json::valueOrNull(map, key);
    if (value.is_null())
        return fallback;
    if (!value.is_boolean())
        throw VantiError(QStringLiteral("\"%1\" of %2 is not a bool").arg(QLatin1String(key), where));
    return value.get<bool>();
}

} // namespace

QList<MomentsTimeGroup> MomentsAutoSettings::defaultGroups()
{
    QList<MomentsTimeGroup> groups;
    for (double hour : {9.0, 13.0, 20.0}) {
        MomentsTimeGroup group;
        group.hour = hour;
        groups << group;
    }
    return groups;
}

MomentsAutoSettings MomentsAutoSettings::choose(const Record &byRoleKey, const Record &byRoleName)
{
    // With nothing switched on under the role key, byRoleName must be a map, since fromConfig
    // throws on anything else, null included.
    return fromConfig(!anythingOn(byRoleKey) ? byRoleName : byRoleKey);
}

MomentsAutoSettings MomentsAutoSettings::fromConfig(const Record &config)
{
    if (!config.is_object())
        throw VantiError(QStringLiteral("the auto config is not a map"));
    MomentsAutoSettings settings;
    settings.enabled = boolOr(config, "enabled", false, QStringLiteral("the auto config"));
    const Record groups = json::valueOrNull(config, "groups");
    // The master switch read above is kept; the groups stay at their defaults.
    if (groups.is_null())
        return settings;
    if (!groups.is_array())
        throw VantiError(QStringLiteral("\"groups\" of the auto config is not a list"));
    // Checked before the elements are looked at, so a malformed group in a list of two gives the
    // defaults instead of an error.
    if (groups.size() != kGroupCount)
        return settings;
    QList<MomentsTimeGroup> read;
    for (size_t i = 0; i < groups.size(); ++i) {
        const Record &stored = groups[i];
        const QString where = QStringLiteral("time group %1").arg(i);
        if (!stored.is_object())
            throw VantiError(where + QStringLiteral(" is not a map"));
        MomentsTimeGroup group;
        const Record hour = json::valueOrNull(stored, "hour");
        if (hour.is_number())
            group.hour = hour.get<double>();
        else if (!hour.is_null())
            throw VantiError(QStringLiteral("\"hour\" of %1 is not a number").arg(where));
        group.enabled = boolOr(stored, "enabled", false, where);
        group.notify = boolOr(stored, "notify", true, where);
        group.lastRunDate = json::valueOrNull(stored, "lastRunDate");
        read << group;
    }
    settings.groups = read;
    return settings;
}

Record MomentsAutoSettings::toConfig(const Record &storedNow) const
{
    const Record storedGroups = storedNow.is_object() ? json::valueOrNull(storedNow, "groups") : Record();
    const bool storedFits = storedGroups.is_array() && storedGroups.size() == size_t(kGroupCount);
    Record list = Record::array();
    // The index i is used for the stored list too, so groups must not hold more than three
    // entries.
    for (int i = 0; i < groups.size(); ++i) {
        const MomentsTimeGroup &group = groups[i];
        Record lastRun = group.lastRunDate;
        if (storedFits && storedGroups[size_t(i)].is_object()) {
            const Record stored = json::valueOrNull(storedGroups[size_t(i)], "lastRunDate");
            // A stored null does not erase the loaded day. If the page loaded null and the
            // scheduler has since written today, today is saved.
            if (stored.is_string())
                lastRun = stored;
        }
        list.push_back(Record{{"hour", group.hour},
                              {"enabled", group.enabled},
                              {"notify", group.notify},
                              {"lastRunDate", lastRun}});
    }
    return Record{{"enabled", enabled}, {"groups", list}};
}

QString MomentsAutoSettings::timeText(double hour)
{
    int hours = int(std::floor(hour));
    // For 9.25 the fraction 0.25 times 60 gives 15 minutes.
    long minutes = std::lround((hour - hours) * 60.0);
    // 9.999 rounds up to a whole hour: "10:00", never "09:60".
    if (minutes >= 60) {
        ++hours;
        minutes -= 60;
    }
    return QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

} // namespace vanti
