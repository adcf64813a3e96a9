/*
 * Makes each identifier afresh, keeping no state between calls.
 */
#include "core/platform/Ids.h"

#include <QUuid>

namespace vanti {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace vanti
