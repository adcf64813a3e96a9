#pragma once

#include "core/platform/PreferenceStore.h"
#include "ui/common/ErrorViewWidget.h"

#include <QColor>
#include <QStringList>
#include <optional>

namespace vanti::ui {

// The steps of start-up that can fail, each answering in a way that never leaves a window
// without frame or message: a step that has a sound default falls back to it and logs; a step
// without one records the error, and the frame then shows the error view with it.
class AppStartup
{
public:
    struct Result
    {
        QColor seedColor = QColor::fromRgba(0xFFD4AF37);
        std::optional<ErrorDetails> error;
        // Steps that fell back to their defaults (for the log and for tests).
        QStringList fellBack;
        // What opening the preferences found: a damaged file is told once the window shows.
        PreferenceStore::Recovery preferences;
    };

    // Opens the preference store.
    static void openPreferences(Result &result);
    // Tells the user, over `window`, that the preferences file was damaged, what was done about
    // it and where the damaged file is; nothing when the file was read. Answers the notice, which
    // closes itself when confirmed.
    static QWidget *tellPreferencesRecovery(QWidget *window,
                                            const PreferenceStore::Recovery &recovery);
    // Reads the theme seed colour and announces it; the default seed when it cannot be read.
    static void loadThemeColor(Result &result);
    // Makes sure the folders that stored file references resolve against exist.
    static void initPathRoots(Result &result);
    // The language: the stored choice, else the system's.
    static void initLocale(Result &result);
    // The catalogue follows the language; English when it cannot be set up.
    static void initLocalization(Result &result);
    // Without waiting: opens the database and, when any chat keeps persistent memory, prepares
    // its index. (The database layer plugs in here.)
    static void preInitializePersistentMemoryService();
    // The daily moments scheduler; a failure is logged and start-up goes on.
    static void initializeMomentAutoScheduler();
};

} // namespace vanti::ui
