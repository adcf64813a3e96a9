#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <functional>

class QAbstractScrollArea;
class QWidget;

namespace vanti::test {

// A message long enough to be drawn from many parts (about `characters` long): numbered
// paragraphs of prose, none of them empty.
QString longMessage(int characters = 70000);

// How many of every other row from top to bottom of a picture cross text: a row crosses text
// where its colour changes sharply at least six times (glyph strokes); a plain bubble on a
// backdrop changes only at its edges.
int textRowsIn(const QImage &image, int top, int bottom);

// The first band of `band` rows of the picture that crosses no more than ten rows of text,
// described; empty when every band holds text.
QString blankBand(const QImage &image, const QString &where, int band = 300);

// What a widget shows now over a plain backdrop (a widget that lets its page show through has
// no background of its own).
QImage shownOver(QWidget *widget, const QColor &backdrop);

// Scrolls a view from its top to its bottom a screen at a time and looks at the rows 100-700
// of each frame (as `frame` takes it; the viewport's own picture by default): the first frame
// that shows no more than ten rows of text there, described; empty when every frame shows text.
QString blankWhileScrolling(QAbstractScrollArea &view, const QString &where,
                            const std::function<QImage()> &frame = {});

} // namespace vanti::test
