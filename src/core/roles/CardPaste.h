#pragma once

#include <QString>
#include <optional>

namespace vanti {

class RoleEditorState;

// The role editor's "Import role card": pasted or loaded card JSON fills the editor's fields
// from its "data" object (V2 and V3 alike; a flat V1 card is refused). The creator notes stay.
namespace CardPaste {

// Applies the text to the state; answers the error toast to show, or nullopt when the fields
// were filled. On an error the state is unchanged.
std::optional<QString> apply(RoleEditorState &state, const QString &text);

} // namespace CardPaste
} // namespace vanti
