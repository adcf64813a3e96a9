/*
 * Registers the creator tools' paths with AppNavigator, each paired with a lambda that builds its
 * page, and leaves the browser's routes to two install calls of their own.
 */
#include "ui/creator/CreatorPages.h"

#include "ui/ai/PromptSettingsPage.h"
#include "ui/common/AppNavigator.h"
#include "ui/creator/BrowserManagers.h"
#include "ui/creator/BrowserPage.h"
#include "ui/creator/CommonTextsPage.h"
#include "ui/creator/ShortcutPage.h"
#include "ui/settings/ApiSettingsPage.h"

namespace vanti::ui {

void installCreatorPages()
{
    // The argument map is ignored. Each call builds a new page without a parent, so nothing here
    // keeps or deletes it.
    AppNavigator::registerRoute(QStringLiteral("/creator/shortcut"),
                                [](const QVariantMap &) { return new ShortcutPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/common_texts"),
                                [](const QVariantMap &) { return new CommonTextsPage; });
    installBrowserManagerRoutes();
    BrowserPage::install();
    // The settings tab's root page and the prompt templates, opened from the floating panel.
    AppNavigator::registerRoute(QStringLiteral("/creator/settings"),
                                [](const QVariantMap &) { return new ApiSettingsPage(false); });
    AppNavigator::registerRoute(QStringLiteral("/creator/custom_prompts"),
                                [](const QVariantMap &) { return new PromptSettingsPage; });
}

} // namespace vanti::ui
