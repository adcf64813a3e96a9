#pragma once

namespace vanti::ui {

// Makes the injected prompt pages reachable: the settings page factory "InjectedPromptsPage",
// the route "/creator/injected_prompts" to the library, and the route "/chat/injected_prompts"
// (argument "chatId") to the per-chat picker that stores the chat's set itself.
void installPromptPages();

} // namespace vanti::ui
