#include "core/platform/AtomicFile.h"

#include "core/platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>

namespace vanti {

namespace {
std::atomic<bool> g_failNext = false;
}

void AtomicFile::failNextWriteBeforeCommitForTests()
{
    g_failNext = true;
}

bool AtomicFile::write(const QString &path, const QByteArray &data,
                       std::optional<QFileDevice::Permissions> permissions, QString *error)
{
    auto fail = [&](const QString &why) {
        qCWarning(lcPlatform) << "atomic write failed:" << path << why;
        if (error)
            *error = why;
        return false;
    };

    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot create folder ") + info.absolutePath());

    QSaveFile file(path);
    // QSaveFile writes next to the target, fsyncs on commit and renames over the target.
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (permissions && !file.setPermissions(*permissions))
        return fail(QStringLiteral("cannot set permissions: ") + file.errorString());
    if (file.write(data) != data.size())
        return fail(file.errorString());
    if (g_failNext.exchange(false)) {
        file.cancelWriting();
        return fail(QStringLiteral("interrupted for a test"));
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace vanti
