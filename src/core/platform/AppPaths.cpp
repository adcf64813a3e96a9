#include "core/platform/AppPaths.h"

#include "core/platform/Log.h"

#include <QDir>

namespace vanti {

namespace {
QString xdgBase(const char *variable, const char *homeRelative)
{
    const QString fromEnv = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!fromEnv.isEmpty() && QDir::isAbsolutePath(fromEnv))
        return fromEnv;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(homeRelative);
}

QString ensured(const QString &path)
{
    if (!QDir().mkpath(path))
        qCWarning(lcPlatform) << "cannot create folder" << path;
    return QDir::cleanPath(path);
}
} // namespace

QString AppPaths::documentsDir()
{
    return ensured(xdgBase("XDG_DATA_HOME", ".local/share") + QStringLiteral("/vanti"));
}

QString AppPaths::temporaryDir()
{
    return ensured(xdgBase("XDG_CACHE_HOME", ".cache") + QStringLiteral("/vanti"));
}

QString AppPaths::configDir()
{
    return ensured(xdgBase("XDG_CONFIG_HOME", ".config") + QStringLiteral("/vanti"));
}

QString AppPaths::documentsSubdir(const QString &name)
{
    return ensured(documentsDir() + QLatin1Char('/') + name);
}

} // namespace vanti
