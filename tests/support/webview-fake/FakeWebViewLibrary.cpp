// A stand-in for the web view library, loaded by tests of the loader that installs the web
// views at their first use: its entry points count their runs and the views asked of the
// factories they install (which make none).
#include "ui/common/WebPageView.h"
#include "ui/creator/BrowserView.h"

#include <QThread>
#include <QtGlobal>

using namespace vanti::ui;

extern "C" {

Q_DECL_EXPORT int vanti_fake_entry_runs = 0;
Q_DECL_EXPORT int vanti_fake_page_views_asked = 0;
Q_DECL_EXPORT int vanti_fake_browser_views_asked = 0;
// The thread that loaded the library (its static initialisers ran there).
Q_DECL_EXPORT Qt::HANDLE vanti_fake_loaded_on_thread = nullptr;

}

namespace {
const bool recordLoadingThread = [] {
    vanti_fake_loaded_on_thread = QThread::currentThreadId();
    return true;
}();
} // namespace

extern "C" {

// Installs its own factories, as the web view library does.
Q_DECL_EXPORT void vanti_fake_install()
{
    ++vanti_fake_entry_runs;
    WebPageViewFactory::install([](const WebPageView::Options &, QWidget *) -> WebPageView * {
        ++vanti_fake_page_views_asked;
        return nullptr;
    });
    BrowserViewFactory::install(
        [](const QUrl &, const BrowserView::Settings &, QWidget *) -> BrowserView * {
            ++vanti_fake_browser_views_asked;
            return nullptr;
        });
}

// Installs nothing: the loader's factories stay.
Q_DECL_EXPORT void vanti_fake_install_nothing()
{
    ++vanti_fake_entry_runs;
}
}
