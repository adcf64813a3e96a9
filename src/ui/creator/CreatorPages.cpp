#include "ui/creator/CreatorPages.h"

#include "ui/creator/BrowserManagers.h"
#include "ui/creator/BrowserPage.h"
#include "ui/creator/CommonTextsPage.h"
#include "ui/creator/ShortcutPage.h"
#include "ui/shell/AppNavigator.h"

namespace vanti::ui {

void installCreatorPages()
{
    AppNavigator::registerRoute(QStringLiteral("/creator/shortcut"),
                                [](const QVariantMap &) { return new ShortcutPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/common_texts"),
                                [](const QVariantMap &) { return new CommonTextsPage; });
    installBrowserManagerRoutes();
    BrowserPage::install();
}

} // namespace vanti::ui
