#pragma once

namespace vanti::ui {

// The creator tools' own pages on the navigator ("/creator/shortcut", "/creator/common_texts",
// the image browser with its bookmark and history managers, and the discovery page's opener of
// the browser), and the settings and prompt template pages the floating panel opens
// ("/creator/settings", "/creator/custom_prompts").
void installCreatorPages();

} // namespace vanti::ui
