#pragma once

#include <QString>
#include <optional>

namespace vanti {

// A pair of constant texts given to T::pick is read once: every pick of it hands out the same
// two strings, so that a text shown somewhere can later be recognised as that pick.
//
// For a text that such a pick handed out, unchanged since: the text of its pair in the current
// language. Nothing for any other text, even an equal one: what a user typed or a card holds is
// never taken for a label. A language switch relabels the widgets with it.
std::optional<QString> repickText(const QString &shown);

} // namespace vanti
