/*
 * Keeps one process-wide factory function in a function-local static, which is built on first use,
 * so install() works however early it runs. create() forwards to the factory installed last.
 */
#include "ui/creator/BrowserView.h"

namespace vanti::ui {

namespace {
BrowserViewFactory::Factory &browserViewFactory()
{
    static BrowserViewFactory::Factory factory;
    return factory;
}
} // namespace

void BrowserViewFactory::install(Factory factory)
{
    browserViewFactory() = std::move(factory);
}

bool BrowserViewFactory::isInstalled()
{
    return bool(browserViewFactory());
}

BrowserView *BrowserViewFactory::create(const QUrl &url, const BrowserView::Settings &settings,
                                        QWidget *parent)
{
    const Factory &factory = browserViewFactory();
    return factory ? factory(url, settings, parent) : nullptr;
}

void BrowserViewFactory::reset()
{
    browserViewFactory() = {};
}

} // namespace vanti::ui
