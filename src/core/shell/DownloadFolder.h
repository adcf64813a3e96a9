#pragma once

#include "core/platform/AtomicFile.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace vanti {

// "Save to download directory": a file the app made elsewhere (the temporary folder) copied
// into the user's download folder, on a worker, with the toasts that tell how it went.
class DownloadFolder
{
public:
    // The platform's download location (the desktop's XDG_DOWNLOAD_DIR); empty when it names
    // none.
    static QString location();

    // Copies `file` into `folder` as AtomicFile::copyToFolder does, on a worker; `progress`
    // hears the share copied (0 to 1) on this thread while it runs. Answers the copy's path;
    // throws VantiError with the reason in the user's language.
    static QCoro::Task<QString> copyInto(QString file, QString folder,
                                         AtomicFile::SameName sameName,
                                         std::function<void(double)> progress = {});

    // The whole step: the download folder is asked for ("Cannot access download directory"
    // when there is none), the file is copied there, and an info toast tells `savedText`, the
    // copy's file name, a line break, "Path: " and its full path (for `toastMs`, or the
    // default); a failure is told as "Save to download directory failed: " and its reason.
    // Once `owner` is gone no toast is shown and nothing is reported. Answers the copy's path,
    // nothing when it failed.
    struct Save
    {
        QString file;
        QString savedText; // "Backup file saved to download directory: ", in the user's language
        AtomicFile::SameName sameName = AtomicFile::SameName::KeepBoth;
        std::optional<int> toastMs;
        std::function<void(double)> progress;
    };
    static QCoro::Task<std::optional<QString>> save(Save save, const QObject *owner);
};

} // namespace vanti
