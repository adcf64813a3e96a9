/*
 * Copies a file into the download folder on a worker and tells the user the outcome. save finds
 * the folder, wraps the progress callback and awaits copyInto; copyInto turns a failed copy into
 * an exception, which save logs, shows and answers with nullopt. Progress travels from the worker
 * thread to the calling thread as queued calls.
 */
#include "core/shell/DownloadFolder.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/VantiError.h"
#include "core/platform/Worker.h"
#include "core/shell/ToastUtils.h"

#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <memory>

namespace vanti {

QString DownloadFolder::location()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QCoro::Task<QString> DownloadFolder::copyInto(QString file, QString folder,
                                              AtomicFile::SameName sameName,
                                              std::function<void(double)> progress)
{
    // The worker's reports reach this thread through `relay`, which lives until the copy has
    // ended; a report still queued then is dropped with it.
    auto relay = std::make_unique<QObject>();
    QObject *to = relay.get();
    std::function<void(qint64, qint64)> report;
    if (progress) {
        // `told` starts at -1 so that a first report of 0 still goes out. With 1,500,000 of
        // 4,000,000 bytes done the share is 375 and the callback hears 0.375; a total of 0 counts
        // as complete.
        report = [to, progress, told = -1](qint64 done, qint64 total) mutable {
            // A thousandth at a time at most: a large file makes thousands of pieces.
            const int share = total > 0 ? int(done * 1000 / total) : 1000;
            if (share == told)
                return;
            told = share;
            QMetaObject::invokeMethod(
                to, [progress, share] { progress(share / 1000.0); }, Qt::QueuedConnection);
        };
    }
    auto copying = worker::run([file, folder, sameName, report] {
        QString error;
        const QString copy = AtomicFile::copyToFolder(file, folder, sameName, &error, report);
        // An empty path is how copyToFolder signals failure; the exception carries its reason
        // across the await.
        if (copy.isEmpty())
            throw VantiError(error);
        return copy;
    });
    co_return co_await copying;
}

QCoro::Task<std::optional<QString>> DownloadFolder::save(Save save, const QObject *owner)
{
    // The owner may be destroyed while the copy runs, so it is watched here and tested again after
    // each wait. The copy itself goes on without it, and its path is still answered.
    QPointer<const QObject> alive(owner);
    const QString folder = location();
    if (folder.isEmpty()) {
        ToastUtils::showError(T::pick("无法访问下载目录", "Cannot access download directory"));
        co_return std::nullopt;
    }
    std::function<void(double)> progress;
    if (save.progress) {
        progress = [alive, step = save.progress](double share) {
            if (alive)
                step(share);
        };
    }
    try {
        auto copying = copyInto(save.file, folder, save.sameName, std::move(progress));
        const QString copy = co_await copying;
        if (!alive)
            co_return copy;
        ToastUtils::showInfo(save.savedText + QFileInfo(copy).fileName() + QLatin1Char('\n') +
                                 T::pick("路径：", "Path: ") + copy,
                             save.toastMs);
        co_return copy;
    } catch (const std::exception &e) {
        // Logged even when the owner is gone; only the toast depends on it.
        qCWarning(lcShell) << "Saving to the download folder failed:" << describeError(e);
        if (alive)
            ToastUtils::showError(
                T::pick("保存到下载目录失败: ", "Save to download directory failed: ") +
                describeError(e));
    }
    co_return std::nullopt;
}

} // namespace vanti
