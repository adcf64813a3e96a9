#include "ui/common/WrappedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace vanti::ui {

qreal layoutWrappedText(QTextLayout &layout, qreal width)
{
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

QString withLayoutLineBreaks(QString text)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

namespace {

// A text laid out in a width: the lines shown (all, or at most `maxLines`) and, when text
// is left over, where the last shown line starts (it is then drawn cut with an ellipsis).
struct ValueLines
{
    qreal height = 0;
    qsizetype elideFrom = -1;
};

ValueLines layOutFolded(QTextLayout &layout, int width, int maxLines)
{
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    ValueLines result;
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, result.height));
        result.height += line.height();
        if (maxLines > 0 && ++count == maxLines) {
            if (line.textStart() + line.textLength() < layout.text().size())
                result.elideFrom = line.textStart();
            break;
        }
    }
    layout.endLayout();
    return result;
}

} // namespace

qreal foldedTextHeight(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout(withLayoutLineBreaks(text), font);
    return layOutFolded(layout, width, maxLines).height;
}

void paintFoldedText(QPainter *painter, const QString &text, const QRect &area, int maxLines,
                     const QFont &font)
{
    const QString shown = withLayoutLineBreaks(text);
    QTextLayout layout(shown, font);
    const ValueLines lines = layOutFolded(layout, area.width(), maxLines);
    // The font and the clip are the painter's again on every way out.
    struct Restore
    {
        QPainter *painter;
        ~Restore() { painter->restore(); }
    };
    painter->save();
    const Restore restore{painter};
    painter->setFont(font);
    painter->setClipRect(area.adjusted(0, 0, 0, 1));
    if (lines.elideFrom < 0) {
        layout.draw(painter, area.topLeft());
        return;
    }
    // Every line but the last as laid out; the last one holds the rest of the text, cut.
    QTextLine last;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.textStart() == lines.elideFrom) {
            last = line;
            break;
        }
        line.draw(painter, area.topLeft());
    }
    if (!last.isValid())
        return;
    // The rest of the last line's paragraph, cut to the width, always ending in an ellipsis:
    // more text follows (a wrapped rest, or further lines after a line break).
    QString rest = shown.mid(lines.elideFrom, 1000);
    if (const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator); lineBreak >= 0)
        rest.truncate(lineBreak);
    const QFontMetrics metrics(font);
    const QChar ellipsis(0x2026);
    QString cut = metrics.elidedText(rest, Qt::ElideRight,
                                     area.width() - metrics.horizontalAdvance(ellipsis));
    if (!cut.endsWith(ellipsis))
        cut += ellipsis;
    const QRectF lineRect(area.left(), area.top() + last.y(), area.width(), last.height());
    painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cut);
}

} // namespace vanti::ui
