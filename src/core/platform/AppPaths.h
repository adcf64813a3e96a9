#pragma once

#include <QString>

namespace vanti {

// The app's fixed folders, so that users, backups and tests can find them:
//   documents  $XDG_DATA_HOME/vanti   (~/.local/share/vanti)
//   temporary  $XDG_CACHE_HOME/vanti  (~/.cache/vanti)
//   config     $XDG_CONFIG_HOME/vanti (~/.config/vanti): the preference file
// Each getter creates its folder when missing and answers its absolute path. The folders hold
// chats, keys and headers, so they are made for the owner alone (0700).
class AppPaths
{
public:
    static QString documentsDir();
    static QString temporaryDir();
    static QString configDir();

    // A sub-folder of the documents folder, created (0700) when missing.
    static QString documentsSubdir(const QString &name);

    // Makes a folder (with its parents) when missing; the folder itself is made owner-only.
    // False when it cannot be made.
    static bool makeOwnerOnlyFolder(const QString &path);

    // Takes group and other access away from the three folders and everything in them, for
    // data left by older versions with default permissions (folders 0700, files 0600). Symbolic
    // links are not followed. Reads and changes every entry: run it off the UI thread. Answers
    // how many entries were tightened.
    static int tightenPermissions();
    // The same for one folder tree.
    static int tightenPermissions(const QString &root);
};

} // namespace vanti
