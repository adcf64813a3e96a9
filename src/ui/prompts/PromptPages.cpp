/*
 * Registers the prompt pages with the settings hooks and the navigator under fixed names. Only
 * factories are handed over, so no page is built here; each call of a factory makes a new one
 * without a parent, and the receiver has to take it over.
 */
#include "ui/prompts/PromptPages.h"

#include "ui/common/AppNavigator.h"
#include "ui/prompts/InjectedPromptsManagerPage.h"
#include "ui/prompts/InjectedPromptsPage.h"
#include "ui/prompts/MaskSettingsPage.h"
#include "ui/prompts/NotebookManagementPage.h"
#include "ui/settings/SettingsHooks.h"

namespace vanti::ui {

void installPromptPages()
{
    SettingsHooks::setPageFactory(QStringLiteral("InjectedPromptsPage"),
                                  [] { return new InjectedPromptsPage; });
    // This route ignores its arguments, whereas the routes bound to a fromRoute function pass the
    // argument map on to the page.
    AppNavigator::registerRoute(QStringLiteral("/creator/injected_prompts"),
                                [](const QVariantMap &) { return new InjectedPromptsPage; });
    AppNavigator::registerRoute(QStringLiteral("/chat/injected_prompts"),
                                &InjectedPromptsManagerPage::fromRoute);
    SettingsHooks::setPageFactory(QStringLiteral("MaskSettingsPage"),
                                  [] { return new MaskSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/masks"),
                                [](const QVariantMap &) { return new MaskSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/notebook"),
                                &NotebookManagementPage::fromRoute);
}

} // namespace vanti::ui
