#pragma once

#include <QString>

namespace vanti {

// The app's fixed folders, so that users, backups and tests can find them:
//   documents  $XDG_DATA_HOME/vanti   (~/.local/share/vanti)
//   temporary  $XDG_CACHE_HOME/vanti  (~/.cache/vanti)
//   config     $XDG_CONFIG_HOME/vanti (~/.config/vanti): the preference file
// Each getter creates its folder when missing and answers its absolute path.
class AppPaths
{
public:
    static QString documentsDir();
    static QString temporaryDir();
    static QString configDir();

    // A sub-folder of the documents folder, created when missing.
    static QString documentsSubdir(const QString &name);
};

} // namespace vanti
