/*
 * All members work on one list behind lines(), without a lock.
 */
#include "core/platform/ThinkingLog.h"

namespace vanti {

namespace {
QStringList &lines()
{
    // Created on the first call, so logging during static initialisation works too.
    static QStringList logs;
    return logs;
}
} // namespace

void ThinkingLog::log(const QString &line)
{
    if (line.isEmpty())
        return;
    lines().append(line);
}

void ThinkingLog::clear()
{
    lines().clear();
}

QStringList ThinkingLog::logs()
{
    return lines();
}

QString ThinkingLog::getLogsAsString()
{
    return lines().join(u'\n');
}

} // namespace vanti
