/*
 * Keeps one process-wide factory and one preparer for web page views, each in a function-local
 * static, and routes creation and warm-up through them. Installing either replaces the one held
 * before, and create() uses whichever factory is held when it is called.
 */
#include "ui/common/WebPageView.h"

namespace vanti::ui {

namespace {

WebPageViewFactory::Factory &installed()
{
    static WebPageViewFactory::Factory factory;
    return factory;
}

WebPageViewFactory::Preparer &installedPreparer()
{
    static WebPageViewFactory::Preparer preparer;
    return preparer;
}

} // namespace

void WebPageViewFactory::install(Factory factory)
{
    installed() = std::move(factory);
}

bool WebPageViewFactory::isInstalled()
{
    return bool(installed());
}

WebPageView *WebPageViewFactory::create(const WebPageView::Options &options, QWidget *parent)
{
    return installed() ? installed()(options, parent) : nullptr;
}

void WebPageViewFactory::reset()
{
    installed() = nullptr;
    installedPreparer() = {};
}

void WebPageViewFactory::installPreparer(Preparer preparer)
{
    installedPreparer() = std::move(preparer);
}

bool WebPageViewFactory::isReady()
{
    const Preparer &preparer = installedPreparer();
    // A preparer lacking either callback counts as ready, so past this check prepare() can call
    // its copy without meeting an empty function.
    return !preparer.ready || !preparer.prepare || preparer.ready();
}

QCoro::Task<void> WebPageViewFactory::prepare()
{
    if (isReady())
        co_return;
    // A copy: the preparer may be replaced while this one runs.
    const std::function<QCoro::Task<void>()> run = installedPreparer().prepare;
    auto preparing = run();
    co_await std::move(preparing);
}

} // namespace vanti::ui
