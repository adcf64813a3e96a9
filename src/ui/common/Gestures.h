#pragma once

namespace vanti::ui {

// How long a press is held before it counts as a long press, the same on every control.
inline constexpr int kLongPressMs = 500;

} // namespace vanti::ui
