#pragma once

namespace vanti::ui {

// After a language switch: every label, button, placeholder, title, tooltip, list entry and tab
// that shows a text picked from a pair of constant texts (T::pick) shows the text of the new
// language. Texts a page composed itself (a pick with a number after it) and texts from outside
// are left alone; a page with such texts relabels them itself on LanguageChange.
void relabelPickedTexts();

} // namespace vanti::ui
