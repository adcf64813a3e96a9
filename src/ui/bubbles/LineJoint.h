#pragma once

#include <QObject>
#include <QTextObjectInterface>

namespace vanti::ui {

// Where a part of a long text goes on on the line where the part before it ends (see
// MarkdownBlocks::Part::inLine), its first line begins with this: an object as wide as the
// part before takes of that line, drawn as nothing and of no height. With it the line holds
// something before the blank the part begins with, as the whole text's line does there, so
// that a word after the blank that does not fit moves to the next line whole (on a line that
// begins with a blank, the text layout breaks such a word anywhere). A word joiner follows it,
// which keeps the line as tall as its text when nothing but blanks stands after it.
class LineJoint : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static constexpr int ObjectType = QTextFormat::UserObject + 2;
    static constexpr int WidthProperty = QTextFormat::UserProperty + 16; // qreal

    static LineJoint &instance();

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;
};

} // namespace vanti::ui
