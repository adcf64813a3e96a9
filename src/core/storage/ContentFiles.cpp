#include "core/storage/ContentFiles.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/DiskGuard.h"
#include "core/platform/VantiError.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

namespace vanti::content_files {

QString folder(const QString &name)
{
    return AppPaths::documentsSubdir(name);
}

QString idPath(const QString &folder, const QString &id, const QString &suffix)
{
    return PathUtils::childPath(folder, id) + suffix;
}

std::optional<QByteArray> readAll(const QString &path, QString *error, std::source_location site)
{
    DiskGuard::check(DiskGuard::Work::WholeFileRead, path, site);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<Record> readJson(const QString &path, QString *error, std::source_location site)
{
    const auto data = readAll(path, error, site);
    if (!data)
        return std::nullopt;
    auto parsed = json::tryParse(*data);
    if (!parsed && error)
        *error = QStringLiteral("invalid JSON");
    return parsed;
}

void writeAtomically(const QString &path, const QByteArray &data, std::source_location site)
{
    QString error;
    if (!AtomicFile::write(path, data, AtomicFile::ownerOnly(), &error, site))
        throw VantiError(T::pick("写入文件失败: ", "Writing the file failed: ") + error);
}

QStringList fileNames(const QString &folder, const QStringList &suffixes)
{
    // The directory entries' own type is enough to tell files apart: no stat per entry, which
    // matters for folders of thousands of books.
    QStringList out;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::directory_iterator it(fs::path(folder.toStdString()), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const QString name = QString::fromStdString(it->path().filename().string());
        for (const QString &suffix : suffixes) {
            if (name.endsWith(suffix)) {
                out << name;
                break;
            }
        }
    }
    out.sort();
    return out;
}

void removeIfExists(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove())
        throw VantiError(T::pick("删除文件失败: ", "Deleting the file failed: ") +
                         file.errorString());
}

} // namespace vanti::content_files
