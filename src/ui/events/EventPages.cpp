#include "ui/events/EventPages.h"

#include "ui/common/AppNavigator.h"
#include "ui/common/ChatPages.h"
#include "ui/events/ChatEventBookPage.h"
#include "ui/events/EventBookSettingsPage.h"
#include "ui/settings/SettingsHooks.h"

namespace vanti::ui {

void installEventPages()
{
    // The chat's own page, which stores the record itself; the chat reads it again on close.
    ChatPages::setEventBookSettingsOpener(
        [](const Record &record, std::function<void()> onClosed) {
            AppNavigator::pushOrShow(new ChatEventBookPage(record, std::move(onClosed)),
                                     QSize(900, 700));
        });
    SettingsHooks::setPageFactory(QStringLiteral("EventBookSettingsPage"),
                                  [] { return new EventBookSettingsPage; });
    AppNavigator::registerRoute(QStringLiteral("/creator/eventbook"),
                                [](const QVariantMap &) { return new EventBookSettingsPage; });
}

} // namespace vanti::ui
