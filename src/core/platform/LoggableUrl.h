#pragma once

#include <QString>
#include <QUrl>

namespace vanti {

// An address as it may appear in a diagnostic line: no user info and no query (either may hold
// a key); "<not a URL>" for a text that does not read as one.
inline QString loggableUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    return parsed.isValid() ? parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                            : QStringLiteral("<not a URL>");
}

} // namespace vanti
