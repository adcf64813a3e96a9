/*
 * Hands files and texts to whichever ShareFacility sits in a process-wide slot and turns its
 * answer into a ShareResult. Both shares fetch the facility first and answer unavailable when
 * there is none. A failed share is logged and its exception passed on, except that a failed file
 * share with a non-empty text goes on to shareText, whose result or exception then counts.
 */
#include "core/platform/ShareUtils.h"

#include "core/platform/Log.h"
#include "core/platform/ShareFacility.h"
#include "core/platform/VantiError.h"

#include <QFileInfo>
#include <exception>

namespace vanti {

namespace {
std::shared_ptr<ShareFacility> &facility()
{
    // Created empty on first use, so a read before any install finds null.
    static std::shared_ptr<ShareFacility> installed;
    return installed;
}

ShareResult mapped(ShareFacility::Status status)
{
    switch (status) {
    case ShareFacility::Status::completed:
        return {ShareResultStatus::success};
    case ShareFacility::Status::dismissed:
        return {ShareResultStatus::dismissed};
    default:
        return {ShareResultStatus::unavailable};
    }
}

QString describe(const std::exception_ptr &error)
{
    // An exception_ptr gives no direct access to its object, so it is rethrown to sort it by type;
    // the second handler takes whatever does not derive from std::exception.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logFailure(const char *what, const std::exception_ptr &error)
{
    qCWarning(lcPlatform).noquote() << QString::fromUtf8(what) + describe(error);
}
} // namespace

void ShareFacility::install(std::shared_ptr<ShareFacility> f)
{
    facility() = std::move(f);
}

std::shared_ptr<ShareFacility> ShareFacility::installed()
{
    return facility();
}

ShareFile ShareFile::fromFile(const QFileInfo &file)
{
    return {file.filePath(), std::nullopt, std::nullopt};
}

ShareFile ShareFile::fromFile(const QString &path)
{
    return {path, std::nullopt, std::nullopt};
}

QCoro::Task<ShareResult> ShareUtils::shareFiles(QList<ShareFile> files, ShareOptions options)
{
    // This local shared_ptr keeps the facility alive while the coroutine is suspended, even if
    // install replaces it meanwhile.
    const std::shared_ptr<ShareFacility> sharing = ShareFacility::installed();
    if (!sharing)
        co_return ShareResult{ShareResultStatus::unavailable};
    QList<ShareFacility::File> handles;
    for (const ShareFile &file : files)
        handles.append({file.path, file.mimeType.value_or(QString())});

    // co_await is not allowed inside a catch block, so the exception is kept here and the fallback
    // runs after the try.
    std::exception_ptr fileError;
    try {
        QCoro::Task<ShareFacility::Status> sharingFiles =
            sharing->shareFiles(handles, options.subject, options.text);
        const ShareFacility::Status status = co_await sharingFiles;
        co_return mapped(status);
    } catch (...) {
        fileError = std::current_exception();
    }
    logFailure("分享文件失败: ", fileError);
    if (!options.text || options.text->isEmpty())
        std::rethrow_exception(fileError);

    // The text alone, logged and rethrown as a text share of its own when it fails too.
    QCoro::Task<ShareResult> sharingText = shareText(options.subject, *options.text);
    co_return co_await sharingText;
}

QCoro::Task<ShareResult> ShareUtils::shareText(std::optional<QString> subject, QString text)
{
    const std::shared_ptr<ShareFacility> sharing = ShareFacility::installed();
    if (!sharing)
        co_return ShareResult{ShareResultStatus::unavailable};
    std::exception_ptr error;
    try {
        QCoro::Task<ShareFacility::Status> sharingText = sharing->shareText(text, subject);
        const ShareFacility::Status status = co_await sharingText;
        co_return mapped(status);
    } catch (...) {
        error = std::current_exception();
    }
    // Reached only after a failure, since success returns inside the try; error is therefore set.
    logFailure("分享文本失败: ", error);
    std::rethrow_exception(error);
}

} // namespace vanti
