#pragma once

#include <QString>

class QWidget;

namespace vanti::test {

// Renders a widget offscreen (laid out and polished, at its current size) into a PNG file for
// a visual check. Answers the path written, or an empty text on failure. The file goes to
// $VANTI_SCREENSHOT_DIR when set, else to the test's temporary folder.
QString saveScreenshot(QWidget *widget, const QString &name);

// The languages a page is looked at in, for a _data function: a bool column "chinese" with the
// rows "en" and "zh".
void addLanguageRows();
// Switches to that language and applies the app's theme, as the app shows its pages.
void useLanguage(bool chinese);

} // namespace vanti::test
