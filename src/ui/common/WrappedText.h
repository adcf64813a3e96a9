#pragma once

#include <QString>

class QFont;
class QPainter;
class QRect;
class QTextLayout;

namespace vanti::ui {

// Lays a text out in lines of the width, breaking at word boundaries and, for runs longer than
// a line (base64, long links), anywhere. Answers the height of the lines.
qreal layoutWrappedText(QTextLayout &layout, qreal width);

// The text with its line breaks as a layout draws them (QTextLayout keeps "\n" on one line).
QString withLayoutLineBreaks(QString text);


// The height of a text laid out in a width (line breaks kept), at most `maxLines` lines (0:
// every line).
qreal foldedTextHeight(const QString &text, const QFont &font, int width, int maxLines);
// Draws the text as foldedTextHeight lays it out, at the top left of `area` in the painter's
// pen, clipped to the area; when text is left over, the last shown line ends in an ellipsis.
void paintFoldedText(QPainter *painter, const QString &text, const QRect &area, int maxLines,
                     const QFont &font);

} // namespace vanti::ui
