#pragma once

namespace vanti::ui {

// The creator tools' own pages on the navigator ("/creator/shortcut", "/creator/common_texts",
// and the image browser's bookmark and history managers).
void installCreatorPages();

} // namespace vanti::ui
