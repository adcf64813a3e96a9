#pragma once

#include <QString>

namespace vanti::ui {
class MessageColumn;
class MessageColumnView;
} // namespace vanti::ui

namespace vanti::test {

// A view of messages where it stands: every part of a text that lies in its window is built and
// was drawn by the last frame, and no part is built further than three windows from it (2,100
// pixels from a smaller window): what a text lets go of as the window moves on. The first
// fault, described; empty when none.
QString partsBuiltOnlyNearView(const ui::MessageColumn &column, const QString &where);

// Scrolls a view of messages (shown, 420 wide) from its top to its bottom in `steps` steps, then
// 900 wide and back up a few steps, then 420 wide again and down a few, each step painted, and
// checks partsBuiltOnlyNearView at each: the first fault, described; empty when none. Also a
// fault: a view that does not reach its bottom.
QString scrollThroughBuildingOnlyNearView(ui::MessageColumnView &view, const QString &where,
                                          int steps = 24);

} // namespace vanti::test
