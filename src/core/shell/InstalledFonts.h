#pragma once

#include <QString>
#include <QStringList>

namespace vanti {

// Names of the font files installed for everyone and for the user, as the font picker's
// Preset list offers them. The entries directly inside "/usr/share/fonts/",
// "/usr/local/share/fonts/" and "$HOME/.local/share/fonts/" (no subfolders; missing folders
// skipped) whose names end with ".ttf" or ".otf" (exact case) give their file name without the
// last extension, first occurrence kept. Nothing is registered: a name the renderer cannot
// resolve draws in the default font.
class InstalledFonts
{
public:
    // The names, listed once per process as soon as the list is not empty.
    static QStringList names();

    // The listing rule over the given folders, for tests.
    static QStringList scanFolders(const QStringList &folders);

    // The folders names() lists, in order.
    static QStringList defaultFolders();

    // Used by the picker when the installed fonts cannot be listed.
    static QStringList fallbackNames();

    static void resetCacheForTests();
};

} // namespace vanti
