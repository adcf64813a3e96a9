#pragma once

#include <QString>

class QTextLayout;

namespace vanti::ui {

// Lays a text out in lines of the width, breaking at word boundaries and, for runs longer than
// a line (base64, long links), anywhere. Answers the height of the lines.
qreal layoutWrappedText(QTextLayout &layout, qreal width);

// The text with its line breaks as a layout draws them (QTextLayout keeps "\n" on one line).
QString withLayoutLineBreaks(QString text);

} // namespace vanti::ui
