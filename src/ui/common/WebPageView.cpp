#include "ui/common/WebPageView.h"

namespace vanti::ui {

namespace {

WebPageViewFactory::Factory &installed()
{
    static WebPageViewFactory::Factory factory;
    return factory;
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
}

} // namespace vanti::ui
