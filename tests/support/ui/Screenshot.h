#pragma once

#include <QString>

class QWidget;

namespace vanti::test {

// Renders a widget offscreen (laid out and polished, at its current size) into a PNG file for
// a visual check. Answers the path written, or an empty text on failure. The file goes to
// $VANTI_SCREENSHOT_DIR when set, else to the test's temporary folder.
QString saveScreenshot(QWidget *widget, const QString &name);

} // namespace vanti::test
