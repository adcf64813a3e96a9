#pragma once

#include <QString>

namespace vanti::ui {

// Installs the web views of live pages and of the image browser without loading the web
// engine. Linked to the app, the engine's library (150 MB) was loaded and relocated at every
// start and made an OpenGL context there, although most sessions never open a page. The factories
// installed here load the library when the first view is asked for, let it install its own
// factories in their place, and hand that request on. Where the library cannot be loaded, every
// view is refused (the page shows its notice) and the failure is logged once. A page that can
// wait for its view asks WebPageViewFactory::prepare() first: the library is then read on a
// worker while the window goes on, and only its entry point runs on this thread.
class WebEngineLoader
{
public:
    using EntryPoint = void (*)();

    // Loads `libraryPath` at first use and runs its function `entryPoint`.
    static void install(const QString &libraryPath, const char *entryPoint);
    // The same with the entry point at hand (a build that links the library in).
    static void install(EntryPoint entryPoint);
    // Whether a view has been asked for and the library's factories are installed.
    static bool isLoaded();
};

} // namespace vanti::ui
