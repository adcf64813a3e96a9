#include "core/platform/Log.h"

namespace vanti {

Q_LOGGING_CATEGORY(lcPlatform, "vanti.platform")
Q_LOGGING_CATEGORY(lcStorage, "vanti.storage")
Q_LOGGING_CATEGORY(lcShell, "vanti.shell")
Q_LOGGING_CATEGORY(lcAi, "vanti.ai")
Q_LOGGING_CATEGORY(lcNet, "vanti.net")
Q_LOGGING_CATEGORY(lcUi, "vanti.ui")
Q_LOGGING_CATEGORY(lcRoles, "vanti.roles")
// Debug output of the voice area also keeps a copy of every speech reply on disk: off unless
// asked for.
Q_LOGGING_CATEGORY(lcVoice, "vanti.voice", QtInfoMsg)

QString maskSecret(const QString &secret)
{
    const qsizetype n = secret.size();
    if (n == 0)
        return {};
    // Show at most a quarter of the text, split between its ends, and never more than 4 in all.
    const qsizetype visible = qMin<qsizetype>(n / 4, 4);
    const qsizetype head = (visible + 1) / 2;
    const qsizetype tail = visible / 2;
    return secret.left(head) + QStringLiteral("****") + secret.right(tail);
}

QString maskAuthorization(const QString &headerValue)
{
    const qsizetype space = headerValue.indexOf(u' ');
    if (space < 0)
        return maskSecret(headerValue);
    return headerValue.left(space + 1) + maskSecret(headerValue.mid(space + 1).trimmed());
}

} // namespace vanti
