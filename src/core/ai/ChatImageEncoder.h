#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace vanti {

// Pictures of a turn as the request embeds them: data URLs, bounded to 1024 pixels on their
// longer side and re-encoded as JPEG at quality 85, GIF files as they are. Decoding, scaling and
// encoding run on worker threads, all pictures of a list at once; the result keeps their order.
class ChatImageEncoder
{
public:
    ChatImageEncoder() = delete;

    static constexpr int kMaxSide = 1024;
    static constexpr int kJpegQuality = 85;

    // One data URL per reference that could be read: "rel://" references are resolved in the
    // documents folder, "data:image/" ones pass unchanged, anything else is a local path. A
    // missing, unreadable or undecodable picture is left out (logged).
    static QCoro::Task<QStringList> convertImagePathsToBase64(QStringList references);

    // The data URL of one local picture file. Throws VantiError when the file cannot be read
    // or decoded. Runs on any thread.
    static QString processImage(const QString &path);
    // The same for bytes already read; `path` decides the GIF case.
    static QString processImageBytes(const QByteArray &bytes, const QString &path);
};

} // namespace vanti
