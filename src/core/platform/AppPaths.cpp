/*
 * Resolves the app's data, cache and config folders from the environment or the home folder, and
 * creates them on demand. Each getter builds a path and passes it through one helper that makes
 * the missing folders owner-only and returns the cleaned path. Folders that already exist keep
 * their mode there; removing group and other access from them is the separate job of the recursive
 * permission pass.
 */
#include "core/platform/AppPaths.h"

#include "core/platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

namespace vanti {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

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
    // A failure is only logged: the caller gets the path either way and meets the error when it
    // uses the folder.
    if (!AppPaths::makeOwnerOnlyFolder(path))
        qCWarning(lcPlatform) << "cannot create folder" << path;
    return QDir::cleanPath(path);
}

} // namespace

bool AppPaths::makeOwnerOnlyFolder(const QString &path)
{
    // The missing part of the path, outermost first; each folder is made with its final
    // permissions, so there is no moment in which others could enter it.
    QStringList missing;
    // Climbs to the nearest existing folder: for /home/u/.cache/vanti with only /home/u present,
    // the list becomes /home/u/.cache, /home/u/.cache/vanti.
    for (QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); !QFileInfo(at).isDir();
         at = QFileInfo(at).absolutePath()) {
        if (QFileInfo::exists(at) || missing.contains(at))
            return false; // a file in the way, or the root reached
        missing.prepend(at);
    }
    for (const QString &folder : std::as_const(missing)) {
        // mkdir also fails when another process made the folder in the meantime, which counts as
        // success.
        if (!QDir().mkdir(folder, kOwnerOnlyFolder) && !QFileInfo(folder).isDir())
            return false;
    }
    return true;
}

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

int AppPaths::tightenPermissions(const QString &root)
{
    namespace fs = std::filesystem;
    constexpr fs::perms open = fs::perms::group_all | fs::perms::others_all;
    int changed = 0;
    auto tighten = [&](const fs::path &path, const fs::file_status &status) {
        // Entries already closed are neither touched nor counted, so 0755 becomes 0700 and a
        // repeated run adds nothing.
        if ((status.permissions() & open) == fs::perms::none)
            return;
        std::error_code ec;
        fs::permissions(path, open, fs::perm_options::remove, ec);
        if (ec)
            qCWarning(lcPlatform) << "cannot restrict access to" << path.c_str() << ec.message().c_str();
        else
            ++changed;
    };
    std::error_code ec;
    const fs::path top(root.toStdString());
    const fs::file_status topStatus = fs::symlink_status(top, ec);
    if (ec || !fs::is_directory(topStatus))
        return 0;
    tighten(top, topStatus);
    // An error while advancing ends the walk; the count so far is still returned.
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        // fs::permissions follows links, so changing one here would alter its target, possibly
        // outside the tree.
        if (statusError || fs::is_symlink(status))
            continue;
        tighten(it->path(), status);
    }
    return changed;
}

int AppPaths::tightenPermissions()
{
    return tightenPermissions(documentsDir()) + tightenPermissions(configDir()) +
           tightenPermissions(temporaryDir());
}

} // namespace vanti
