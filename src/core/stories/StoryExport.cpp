/*
 * Exports one story as a JSON file and offers it for sharing. exportStory names the file, then a
 * worker writes the avatar images and the JSON through writeExport; after that the file is
 * revealed, shared, reported on and scheduled for removal. A role whose avatar cannot be converted
 * is logged and left as it was, while a failure to write the JSON itself is thrown and reaches the
 * user as a message.
 */
#include "core/stories/StoryExport.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Intervals.h"
#include "core/platform/Log.h"
#include "core/platform/ShareUtils.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/SystemOpenUtils.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>

namespace vanti::story_export {

// Each unsafe character is replaced one for one, so "A/B?" with 5 gives "A_B__5.json". The
// milliseconds keep exports of the same story at different times apart.
QString fileName(const QString &storyName, qint64 ms)
{
    QString safe = storyName;
    static const QString unsafe = QStringLiteral("<>:\"/\\|?*");
    for (const QChar c : unsafe)
        safe.replace(c, QLatin1Char('_'));
    return safe + QLatin1Char('_') + QString::number(ms) + QStringLiteral(".json");
}

QString storyName(const Record &storyData)
{
    const Record meta = storyData.is_object() ? storyData.value("meta", Record::object())
                                              : Record::object();
    // An empty name is passed over too: name "" with title "Fox" gives "Fox".
    for (const char *key : {"name", "title"}) {
        const QString text = json::getString(meta, key);
        if (!text.isEmpty())
            return text;
    }
    return T::pick("未命名故事", "Unnamed Story");
}

std::optional<QString> convertBase64ToFile(const QString &base64, const QString &roleId,
                                           const QString &folder)
{
    try {
        // Strict decoding is what tells the cases apart: the dot in "/a/b.png" or the colon in a
        // data URL aborts it, where lenient decoding would skip such characters and return garbage
        // bytes.
        const auto decoded = QByteArray::fromBase64Encoding(
            base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A path or a data URL is not plain Base64 and stays as it is.
        if (!decoded || decoded.decoded.isEmpty())
            return std::nullopt;
        // Ordinary words can also be valid Base64, so the bytes must load as an image. The image
        // serves only as this check; the decoded bytes are written unchanged.
        if (QImage::fromData(decoded.decoded).isNull())
            return std::nullopt;
        const QString path =
            PathUtils::childPath(folder, roleId + QStringLiteral("_avatar.png"));
        QFile file(path);
        // A short write counts as a failure, so the caller never points a role at a file known to
        // be incomplete.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(decoded.decoded) != decoded.decoded.size())
            throw VantiError(file.errorString());
        return path;
    } catch (const std::exception &e) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("转换base64头像为文件失败: ") + describeError(e);
        return std::nullopt;
    }
}

Record processStoryData(const Record &storyData, const QString &folder)
{
    Record copy = storyData; // a deep copy: the stored story never changes
    if (!copy.is_object() || !copy.contains("roles") || !copy["roles"].is_array())
        return copy;
    // A reference into the copy, so the edits below change the result in place.
    Record &roles = copy["roles"];
    for (size_t i = 0; i < roles.size(); ++i) {
        Record &role = roles[i];
        if (!role.is_object() || !role.contains("base64") || role["base64"].is_null())
            continue;
        // Each role has its own try: when one fails, it keeps its "base64" and the loop goes on
        // with the next.
        try {
            // The index makes the fallback name unique among fallbacks: the third role gets
            // "role_2".
            QString roleId = QStringLiteral("role_%1").arg(i);
            if (const auto id = role.find("id"); id != role.end() && !id->is_null()) {
                if (!id->is_string())
                    throw VantiError(QStringLiteral("role id is not text"));
                const QString text = toQ(id->get<std::string>());
                // An id from the file must not lead the avatar out of the folder.
                if (PathUtils::isSafeName(text + QStringLiteral("_avatar.png")))
                    roleId = text;
            }
            if (!role["base64"].is_string())
                throw VantiError(QStringLiteral("base64 is not text"));
            const auto path =
                convertBase64ToFile(toQ(role["base64"].get<std::string>()), roleId, folder);
            // "base64" is erased only once a file exists, so a role never loses its picture
            // without a replacement.
            if (path) {
                role["avatar"] = toStd(*path);
                role.erase("base64");
            }
        } catch (const std::exception &e) {
            qCWarning(lcStorage).noquote() << QStringLiteral("转换角色头像失败: ") + describeError(e);
        }
    }
    return copy;
}

namespace {
struct Written
{
    QString path;
    QString name;
};

QString shareText(const QString &name)
{
    return T::pick("故事《", "Story ") + name + T::pick("》的JSON数据文件", " JSON data file");
}

QString shareSubject(const QString &name)
{
    return T::pick("故事导出 - ", "Story export - ") + name;
}

QString writeExport(const Record &storyData, const QString &folder, const QString &file)
{
    // The folder must exist before processStoryData runs, because that already writes avatar files
    // into it.
    QDir().mkpath(folder);
    const Record copy = processStoryData(storyData, folder);
    const QString path = PathUtils::childPath(folder, file);
    QFile out(path);
    const QByteArray text = json::dumpPretty(copy, 2).toUtf8();
    // This runs on a worker, so the error is thrown for exportStory to report instead of being
    // shown here.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        throw VantiError(out.errorString());
    return path;
}

ShareFile jsonFile(const QString &path, const QString &file)
{
    ShareFile share;
    share.path = path;
    share.name = file;
    share.mimeType = QStringLiteral("application/json");
    return share;
}

ShareOptions shareOptions(const QString &name)
{
    ShareOptions options;
    options.text = shareText(name);
    options.subject = shareSubject(name);
    return options;
}

void reportShare(ShareResultStatus status)
{
    switch (status) {
    case ShareResultStatus::success:
        ToastUtils::showInfo(T::pick("故事已成功导出", "Story export success"));
        break;
    case ShareResultStatus::dismissed:
        ToastUtils::showInfo(T::pick("导出已取消", "Story export canceled"));
        break;
    case ShareResultStatus::unavailable:
        ToastUtils::showError(T::pick("导出失败", "Story export failed"));
        break;
    }
}

void reportFailure(const std::exception &e)
{
    ToastUtils::showError(T::pick("导出失败: ", "Story export failed: ") + describeError(e));
}

void removeLater(const QString &path)
{
    // The delay leaves a receiving program time to read the file after the share call has
    // returned.
    QTimer::singleShot(Intervals::current().sharedFileKeepMs, [path] {
        // The path is a parameter and not a capture: a coroutine copies its parameters into its
        // frame, while captures live in the lambda object, which is gone once the timer callback
        // returns.
        auto removing = [](QString path) -> QCoro::Task<void> {
            auto work = worker::run([path] {
                if (QFile::exists(path) && !QFile::remove(path))
                    qCWarning(lcStorage).noquote()
                        << QStringLiteral("清理临时文件失败: ") + path;
            });
            co_await work;
        };
        runDetached(removing(path), lcStorage, QStringLiteral("清理临时文件失败: "));
    });
}
} // namespace

QCoro::Task<void> exportStory(Record storyData)
{
    // An empty object is refused as well, before any file is made.
    if (!storyData.is_object() || storyData.empty()) {
        ToastUtils::showError(T::pick("没有故事数据可以导出", "No story data to export"));
        co_return;
    }
    ToastUtils::showInfo(T::pick("正在处理故事数据和角色信息...",
                                 "Preparing the story data and its roles..."));
    try {
        // The name has to be read before storyData is moved into the worker's closure below.
        const QString name = storyName(storyData);
        const QString file = fileName(name, Clock::nowMs());
        const QString folder = AppPaths::temporaryDir();
        auto writing = worker::run([storyData = std::move(storyData), folder, file]() {
            return writeExport(storyData, folder, file);
        });
        // An exception from writeExport comes out of this wait, which skips revealing and sharing
        // and goes to the catch below.
        const QString path = co_await writing;
        co_await SystemOpenUtils::revealFile(path);
        QList<ShareFile> files;
        files.append(jsonFile(path, file));
        auto sharing = ShareUtils::shareFiles(std::move(files), shareOptions(name));
        const ShareResult result = co_await sharing;
        reportShare(result.status);
        // Removal is scheduled whatever the share's outcome, so a dismissed share does not leave
        // the JSON file behind.
        removeLater(path);
    } catch (const std::exception &e) {
        reportFailure(e);
    }
}

} // namespace vanti::story_export
