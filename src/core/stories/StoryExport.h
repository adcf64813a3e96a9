#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vanti::story_export {

// The export file's name: the story name with < > : " / \ | ? * made "_", then "_", the
// milliseconds and ".json".
QString fileName(const QString &storyName, qint64 ms);
// The story's name for the export: meta name, else meta title, else "Unnamed Story".
QString storyName(const Record &storyData);

// Writes the bytes of a Base64 image as "<roleId>_avatar.png" in `folder`; nothing (and a log
// line) when the text is not Base64 of an image.
std::optional<QString> convertBase64ToFile(const QString &base64, const QString &roleId,
                                           const QString &folder);
// A copy of the story data whose roles with Base64 image avatars point to image files in
// `folder` instead ("avatar" set, "base64" removed). A role id that cannot name a file
// becomes "role_<index>". Disk work: call it on a worker.
Record processStoryData(const Record &storyData, const QString &folder);

// Writes the story as an indented JSON file in the temporary folder, reveals it, offers it to
// the share facility and reports the outcome; the file is removed a while after the share.
QCoro::Task<void> exportStory(Record storyData);

} // namespace vanti::story_export
