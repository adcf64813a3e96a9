#pragma once

#include <QLoggingCategory>
#include <QString>

namespace vanti {

// One category per area, "vanti.<area>"; enable with QT_LOGGING_RULES="vanti.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcAi)
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcRoles)
Q_DECLARE_LOGGING_CATEGORY(lcVoice)

// A secret as it may appear in a log or on screen: at most four of its characters (split
// between its ends) and never more than a quarter of it.
QString maskSecret(const QString &secret);

// A header value with a secret in it ("Bearer sk-...") masked, the scheme word kept.
QString maskAuthorization(const QString &headerValue);

} // namespace vanti
