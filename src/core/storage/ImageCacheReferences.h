#pragma once

#include <QSet>
#include <QString>
#include <optional>

namespace vanti {

// The pictures of the image cache that stored data still points to: messages, chat records,
// moments, notebook entries, the preferences (role, mask and API configs), topic archives,
// older chat files and recycle-bin copies. A reference is the cache's folder name followed by
// a cached file name ("image_cache/<sha-256>.png", relative or absolute, in any text).
class ImageCacheReferences
{
public:
    struct Sources
    {
        QString databasePath;
        QString preferencesPath;
        QString documentsDir;
    };

    // The SHA-256 digests (64 lower-case hex digits) of the referenced pictures; nullopt when a
    // source exists but cannot be read, since a picture could then be in use unseen. Reads the
    // database and files: run it off the UI thread.
    static std::optional<QSet<QString>> collect(const Sources &sources);

    // The digests named in a text.
    static void scan(const QByteArray &text, QSet<QString> &digests);
};

} // namespace vanti
