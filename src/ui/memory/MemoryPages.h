#pragma once

namespace vanti::ui {

// Makes the memory page reachable: the chat screen's menu and the chat settings' memory tab
// open it through ChatPages::openMemoryManagement, with the chat id and the memory service they
// hold. The page is pushed on the app's navigator (a window of its own without one).
void installMemoryPages();

} // namespace vanti::ui
