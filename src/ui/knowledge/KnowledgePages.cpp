#include "ui/knowledge/KnowledgePages.h"

#include "ui/knowledge/KnowledgeBookSettingsPage.h"
#include "ui/settings/SettingsHooks.h"
#include "ui/shell/AppNavigator.h"

namespace vanti::ui {

void installKnowledgePages()
{
    SettingsHooks::setPageFactory(QStringLiteral("KnowledgeBookSettingsPage"),
                                  [] { return new KnowledgeBookSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/knowledge"),
                                [](const QVariantMap &) { return new KnowledgeBookSettingsPage; });
}

} // namespace vanti::ui
