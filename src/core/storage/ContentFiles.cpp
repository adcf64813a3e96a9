/*
 * Turns folder names and ids into paths, and reads, checks, writes, lists and removes whole files
 * at such paths. Both file checks of JSON draw the text through one piecewise reader, which also
 * notices a file growing under them; text already in memory is fed to the same parser from its
 * bytes. Readers report failure through their result and optional out parameters, while writing
 * and removing throw VantiError. Nothing is kept between calls.
 */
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
#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vanti::content_files {

QString folder(const QString &name)
{
    return AppPaths::documentsSubdir(name);
}

// The suffix is appended after the id was checked and is not checked itself, so callers must pass
// a fixed one.
QString idPath(const QString &folder, const QString &id, const QString &suffix)
{
    return PathUtils::childPath(folder, id) + suffix;
}

// Expects the bare name given to folder(); the full path folder() answers would not match and
// would get the smaller JSON bound.
qint64 maxValuesIn(const QString &folder)
{
    // Mostly numbers: a large book's vectors hold millions of them.
    return folder == QLatin1String("vectorBook") ? kMaxDenseValues : kMaxJsonValues;
}

namespace {

// Reads an open file of `size` bytes piece by piece; sets `failed` when reading fails or the
// file grows while it is read.
auto sizedReader(QFile &file, qint64 size, bool &failed)
{
    // Holds the file and the flag by reference, so both must outlive the parse. For a size of 10,
    // at most 11 bytes are ever requested: after 10, the next call asks for one more and gets it
    // only if the file grew.
    return [&file, size, &failed, read = qint64(0)](char *buffer, qint64 capacity) mutable -> qint64 {
        // One byte past the size the file had when opened is enough to see it grow.
        const qint64 n = file.read(buffer, std::min(capacity, size + 1 - read));
        // A negative count short-circuits before it can be added to the running total.
        if (n < 0 || (read += n) > size) {
            failed = true;
            return 0;
        }
        return n;
    };
}

} // namespace

QString unreadableText()
{
    return T::pick("文件已损坏或过大，无法读取", "The file is damaged or too large to read");
}

std::optional<QByteArray> readAll(const QString &path, QString *error, qint64 maxBytes,
                                  std::source_location site)
{
    // The site is the caller's, taken by the default argument, so it is passed on rather than
    // taken anew here.
    DiskGuard::check(DiskGuard::Work::WholeFileRead, path, site);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > maxBytes) {
        if (error)
            *error = unreadableText();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (data.size() > maxBytes) { // it grew since
        if (error)
            *error = unreadableText();
        return std::nullopt;
    }
    return data;
}

std::optional<Record> readJson(const QString &path, QString *error, qint64 maxValues,
                               std::optional<json::Refusal> *refused, std::source_location site)
{
    DiskGuard::check(DiskGuard::Work::WholeFileRead, path, site);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const qint64 size = file.size();
    // Sets the refusal only for content that is too large or undecodable; open and read failures
    // leave it untouched, so a caller reusing the variable must reset it.
    const auto refuse = [&](json::Refusal why) -> std::optional<Record> {
        if (refused)
            *refused = why;
        if (error)
            *error = unreadableText();
        return std::nullopt;
    };
    if (size > kMaxJsonBytes)
        return refuse(json::Refusal::TooLarge);
    bool failed = false;
    json::Refusal why = json::Refusal::Malformed;
    auto decoded = json::tryParseBounded(sizedReader(file, size, failed), maxValues, &why);
    // Comes before the parse result, because input cut short can still parse: "12" growing to
    // "123" could pass as 12. A file that shrank does not set the flag; its shorter text is left
    // to the parser.
    if (failed) {
        if (error)
            *error = file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : T::pick("读取时文件发生了变化", "The file changed while it was read");
        return std::nullopt;
    }
    if (!decoded)
        return refuse(why);
    return decoded;
}

bool readsAsContent(QByteArrayView text, qint64 maxValues)
{
    if (text.size() > kMaxJsonBytes)
        return false;
    qint64 at = 0;
    // The offset lives outside the lambda and carries over between calls; once the text is used
    // up, each call copies nothing and answers 0.
    return json::readsBounded(
        [&](char *buffer, qint64 capacity) {
            const qint64 n = std::min(capacity, qint64(text.size()) - at);
            std::memcpy(buffer, text.data() + at, size_t(n));
            at += n;
            return n;
        },
        maxValues);
}

bool fileReadsAsContent(const QString &path, qint64 maxValues, std::source_location site)
{
    DiskGuard::check(DiskGuard::Work::WholeFileRead, path, site);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = file.size();
    if (size > kMaxJsonBytes)
        return false;
    bool failed = false;
    const bool reads = json::readsBounded(sizedReader(file, size, failed), maxValues);
    return reads && !failed;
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
    // Errors go to the code instead of being thrown: a missing folder gives an empty list, and a
    // failure midway ends the loop with the names found so far.
    for (fs::directory_iterator it(fs::path(folder.toStdString()), ec), end; !ec && it != end;
         it.increment(ec)) {
        // Kept apart from the loop's code, so an entry whose type cannot be read is skipped
        // without ending the listing.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const QString name = QString::fromStdString(it->path().filename().string());
        for (const QString &suffix : suffixes) {
            if (name.endsWith(suffix)) {
                out << name;
                // Adds a name once even when several suffixes match.
                break;
            }
        }
    }
    // Directory order is unspecified. The sort compares characters, not numbers: "10.json" comes
    // before "9.json".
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
