#pragma once

namespace vanti::ui {

// Makes the injected prompt pages reachable: the settings page factory "InjectedPromptsPage",
// the route "/creator/injected_prompts" to the library, and the route "/chat/injected_prompts"
// (argument "chatId") to the per-chat picker that stores the chat's set itself, and the route
// "/creator/notebook" to the notebook of the chat of the argument "chatId" ("0" without one).
void installPromptPages();

} // namespace vanti::ui
