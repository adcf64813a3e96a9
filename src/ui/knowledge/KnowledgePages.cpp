/*
 * Registers two factories, one under a settings page name and one under a route, that build a
 * fresh, parentless page on each call; the route's parameters are ignored.
 */
#include "ui/knowledge/KnowledgePages.h"

#include "ui/common/AppNavigator.h"
#include "ui/knowledge/KnowledgeBookSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

namespace vanti::ui {

void installKnowledgePages()
{
    SettingsHooks::setPageFactory(QStringLiteral("KnowledgeBookSettingsPage"),
                                  [] { return new KnowledgeBookSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/knowledge"),
                                [](const QVariantMap &) { return new KnowledgeBookSettingsPage; });
}

} // namespace vanti::ui
