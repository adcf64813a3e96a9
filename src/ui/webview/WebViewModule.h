#pragma once

#include <QtGlobal>

// The entry point of the web view library for an app that loads the library when the first web
// view is asked for instead of linking it (ui/shell/WebEngineLoader): it installs the engine's
// factories of live page views and image browser views in place of the loader's.
extern "C" Q_DECL_EXPORT void vanti_webview_install();

namespace vanti::ui::WebViewModule {

// The library's file name, one of the app's private libraries (core/platform/AppLayout),
// and its entry point's name.
inline constexpr const char *fileName = "libvanti_webview.so";
inline constexpr const char *entryPoint = "vanti_webview_install";

// Makes ready what the engine needs of the running application before its first view: the
// OpenGL context it shares its drawing with. Runs once; a process that linked the library made
// it as the application object was built, and then this does nothing.
void prepareEngine();

} // namespace vanti::ui::WebViewModule
