#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

class QFileInfo;

namespace vanti {

// One file to share.
struct ShareFile
{
    QString path;
    std::optional<QString> name;     // display name; not passed on: the file keeps its own
    std::optional<QString> mimeType; // e.g. "application/json"

    // The file's path, no name, no MIME type.
    static ShareFile fromFile(const QFileInfo &file);
    static ShareFile fromFile(const QString &path);
};

enum class ShareResultStatus
{
    success,     // the user completed the share
    dismissed,   // the user closed the share without sharing
    unavailable, // the facility cannot tell what the user did
};

struct ShareResult
{
    ShareResultStatus status = ShareResultStatus::unavailable;
};

struct ShareOptions
{
    std::optional<QString> subject; // the subject line offered to the receiver
    std::optional<QString> text;    // a message that goes with the files
};

// The one way every export and share action hands files and texts to the platform's share
// facility (ShareFacility). It shows nothing and swallows no failure: a failed share reaches
// the caller as the facility's exception, after the text fallback of shareFiles.
class ShareUtils
{
public:
    // Shares the files. When the file share fails and a non-empty text was given, shares the
    // text (with the subject) instead and answers that; a failure of the last attempt is
    // logged and rethrown.
    static QCoro::Task<ShareResult> shareFiles(QList<ShareFile> files, ShareOptions options = {});
    // Shares a text with a subject line.
    static QCoro::Task<ShareResult> shareText(std::optional<QString> subject, QString text);
};

} // namespace vanti
