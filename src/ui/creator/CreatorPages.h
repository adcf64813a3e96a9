#pragma once

namespace vanti::ui {

// The creator tools' own pages on the navigator ("/creator/shortcut", "/creator/common_texts").
void installCreatorPages();

} // namespace vanti::ui
