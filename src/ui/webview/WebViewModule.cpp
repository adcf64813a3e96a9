#include "ui/webview/WebViewModule.h"

#include "ui/webview/WebEngineBrowserView.h"
#include "ui/webview/WebEnginePageView.h"
#include "ui/webview/WebEngineRendering.h"

#include <utility>

// The engine's own start-up step, exported by its library though no public header declares it.
// Linked, the library runs it as the application object is built; loaded later, we run it
// before the first view. It makes the OpenGL context the engine shares its drawing with (where
// OpenGL is available) and sets the application's attribute for shared contexts.
namespace QtWebEngineCore {
Q_DECL_IMPORT void initialize();
} // namespace QtWebEngineCore

void vanti_webview_install()
{
    vanti::ui::WebEnginePageView::install();
    vanti::ui::WebEngineBrowserView::install();
}

namespace vanti::ui::WebViewModule {

void prepareEngine()
{
    static bool prepared = false;
    if (std::exchange(prepared, true))
        return;
    WebEngineRendering::choose();
    QtWebEngineCore::initialize();
}

} // namespace vanti::ui::WebViewModule
