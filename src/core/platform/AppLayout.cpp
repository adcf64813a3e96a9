#include "core/platform/AppLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// The install layout's folders relative to the folder of the executable
// (VANTI_APP_TO_LIBRARIES, VANTI_APP_TO_PROGRAMS, VANTI_APP_TO_DATA) are set by the build from
// the install directories it was configured with (cmake/VantiInstall.cmake).

namespace vanti {

namespace {

// The installed place when the part is there, else beside the executable.
QString locate(const char *installedFolder, const QString &relativePath)
{
    const QDir app(QCoreApplication::applicationDirPath());
    const QString installed = QDir::cleanPath(
        app.filePath(QLatin1String(installedFolder) + QLatin1Char('/') + relativePath));
    if (QFileInfo::exists(installed))
        return installed;
    return QDir::cleanPath(app.filePath(relativePath));
}

} // namespace

QString AppLayout::privateLibrary(const QString &fileName)
{
    return locate(VANTI_APP_TO_LIBRARIES, fileName);
}

QString AppLayout::helperProgram(const QString &fileName)
{
    return locate(VANTI_APP_TO_PROGRAMS, fileName);
}

QString AppLayout::dataFile(const QString &relativePath)
{
    return locate(VANTI_APP_TO_DATA, relativePath);
}

} // namespace vanti
