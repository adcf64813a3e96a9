#pragma once

namespace vanti::ui {

// Installs the event pages: the chat menu's event book settings (ChatPages' opener), and the
// event book library as the settings tile's page "EventBookSettingsPage" and the route
// "/creator/eventbook".
void installEventPages();

} // namespace vanti::ui
