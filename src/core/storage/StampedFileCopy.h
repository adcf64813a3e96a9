#pragma once

#include <QString>

namespace vanti {

// Copies a picked file into a folder under a name stamped with the time ("video_<ms>.mp4",
// "avatar_<ms>.jpg"). The copy is written under a hidden name first and then renamed, so a
// failed copy never leaves a partial file under the final name; the rename never replaces a
// file, and a name already taken moves the stamp on by one millisecond, so two copies made
// within the same millisecond keep both files. Plain file work: runs on any thread.
class StampedFileCopy
{
public:
    struct Result
    {
        QString fileName; // the name inside the folder; empty on failure
        QString error;    // why it failed, in the user's language
    };
    // prefix + ms + suffix inside `folder` (created when missing).
    static Result copy(const QString &source, const QString &folder, const QString &prefix,
                       qint64 ms, const QString &suffix);
};

} // namespace vanti
