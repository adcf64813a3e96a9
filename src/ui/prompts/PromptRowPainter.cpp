/*
 * Lays out, draws and hit-tests one row as a card with a title, wrapped labels, controls at both
 * sides and, when unfolded, the content in a box. layout() turns a look and a rect into a
 * geometry, and paint() and partAt() work from that geometry; its lists run parallel to those of
 * the look, so both must come from the same row. Label widths and content heights are cached for
 * one font at a time, which is why layout() calls useFont() before it measures. paint() leaves the
 * control rects empty; the static helpers at the end draw an icon button or a tick box into one.
 */
#include "ui/prompts/PromptRowPainter.h"

#include "ui/common/ShellTheme.h"
#include "ui/common/WrappedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QTextLayout>
#include <QtMath>

namespace vanti::ui {

namespace {

constexpr int kRowMarginH = 12;  // between the view's edge and the card
constexpr int kRowMarginV = 4;   // above and below the card
constexpr int kCardPadH = 14;
constexpr int kCardPadV = 10;
constexpr int kTitleGap = 6;     // between the title and the labels
constexpr int kChipSpacing = 6;  // between labels, across and down
constexpr int kChipPadH = 8;
constexpr int kChipPadV = 3;
constexpr int kChipIcon = 14;
constexpr int kControlGap = 6;
constexpr int kContentGap = 8;   // around the divider
constexpr int kContentPad = 10;  // inside the content box
constexpr qreal kCardRadius = 12;

// Never lower than the icon, so labels with and without one are equally high. A font 12 pixels
// high gives 14 + 6 = 20.
int chipHeightFor(const QFont &chipFont)
{
    return std::max(QFontMetrics(chipFont).height(), kChipIcon) + 2 * kChipPadV;
}

// Scales the alpha the colour already has instead of replacing it: 0.5 scaled by 0.24 becomes
// 0.12.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// Icons are drawn many times per frame: rendered once per name, colour and size.
QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    // The device pixel ratio is part of the key, so a view moved to a screen of another scale gets
    // its own sharp pixmap.
    const QString key = QStringLiteral("prompt-row:%1:%2:%3:%4")
                            .arg(name)
                            .arg(color.rgba(), 0, 16)
                            .arg(size)
                            .arg(dpr);
    QPixmap pixmap;
    // QPixmapCache may drop entries at any time, so every call must be ready to render again.
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = ShellTheme::icon(name, color, size).pixmap(QSize(size, size), dpr);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

void drawIcon(QPainter *painter, const QRect &rect, const QString &name, const QColor &color,
              int size)
{
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = iconPixmap(name, color, size, dpr);
    // QRect::center() rounds down for even sizes, and the + 1 makes up for it: for a 20 pixel icon
    // in a rect from 0 to 19 the centre is 9, and 9 - 10 + 1 puts the icon at 0.
    const QRect target(rect.center().x() - size / 2 + 1, rect.center().y() - size / 2 + 1, size,
                       size);
    painter->drawPixmap(target, pixmap);
}

} // namespace

QFont PromptRowPainter::titleFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

// A font set in pixels reports a point size of -1 and is scaled in pixels instead, to no less than
// 9: 14 becomes 11, while 10 would give 8 and is held at 9.
QFont PromptRowPainter::chipFont(const QFont &base)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * 0.85);
    else
        font.setPixelSize(std::max(9, int(base.pixelSize() * 0.85)));
    return font;
}

// Takes the scheme's secondary colour, so a change to that one shows here too.
QColor PromptRowPainter::tertiaryColor()
{
    return ShellTheme::scheme().secondary;
}

// Neither cache has the font in its keys, so both are emptied when the font or its measured height
// changes. Must run before chipWidth() or contentHeight() is used with another font.
void PromptRowPainter::useFont(const QFont &font) const
{
    const qreal height = QFontMetricsF(font).height();
    if (m_cachedFor != font || m_cachedHeight != height) {
        m_cachedFor = font;
        m_cachedHeight = height;
        m_chipWidths.clear();
        m_contentHeights.clear();
    }
}

// Only the width of the text is cached; padding and icon are added on each call, since the same
// text can appear with and without an icon. A text 40.3 pixels wide is stored as 42 and gives a
// label of 58, or 76 with an icon.
int PromptRowPainter::chipWidth(const PromptChip &chip, const QFont &font) const
{
    auto it = m_chipWidths.constFind(chip.text);
    if (it == m_chipWidths.constEnd()) {
        if (m_chipWidths.size() > 8192)
            m_chipWidths.clear();
        // Rounded up with a pixel to spare: a text exactly as wide as its box is elided.
        it = m_chipWidths.insert(
            chip.text, qCeil(QFontMetricsF(chipFont(font)).horizontalAdvance(chip.text)) + 1);
    }
    return *it + 2 * kChipPadH + (chip.icon.isEmpty() ? 0 : kChipIcon + 4);
}

int PromptRowPainter::contentHeight(const QString &content, const QFont &font, int width) const
{
    // Holds a hash seeded with the length instead of the text itself. The width belongs to the key
    // because it decides where lines break.
    const QPair<size_t, int> key(qHash(content, size_t(content.size())), width);
    auto it = m_contentHeights.constFind(key);
    if (it == m_contentHeights.constEnd()) {
        if (m_contentHeights.size() > 4096)
            m_contentHeights.clear();
        QTextLayout layout(withLayoutLineBreaks(content), font);
        // Empty content still gets the height of one line, and wrapping is measured at no less
        // than 40 pixels.
        const int height = std::max(QFontMetrics(font).height(),
                                    qCeil(layoutWrappedText(layout, std::max(40, width))));
        it = m_contentHeights.insert(key, height);
    }
    return *it;
}

// Settles the horizontal room first, then stacks title and labels, centres the controls on them
// and adds the content box. The height of the rect is ignored, because the row's height is a
// result.
PromptRowGeometry PromptRowPainter::layout(const PromptRowLook &look, const QRect &rect,
                                           const QFont &font) const
{
    useFont(font);
    PromptRowGeometry g;
    const int top = rect.top() + kRowMarginV;
    const int cardLeft = rect.left() + kRowMarginH;
    const int cardRight = rect.left() + rect.width() - kRowMarginH; // exclusive
    const int innerLeft = cardLeft + kCardPadH;
    const int innerRight = cardRight - kCardPadH;

    int textLeft = innerLeft;
    // The controls get y 0 for now: how high the header is stays unknown until the labels have
    // wrapped.
    for (const PromptRowControl &control : look.leading) {
        g.leading.append(QRect(textLeft, 0, control.size.width(), control.size.height()));
        textLeft += control.size.width() + kControlGap;
    }
    if (!look.leading.isEmpty())
        textLeft += kControlGap;
    int textRight = innerRight;
    QList<QRect> trailing;
    // Placed from the last to the first, so that the last one ends at the inner right edge.
    // Prepending restores the look's order, on which the matching by index depends.
    for (auto it = look.trailing.crbegin(); it != look.trailing.crend(); ++it) {
        textRight -= it->size.width();
        trailing.prepend(QRect(textRight, 0, it->size.width(), it->size.height()));
        textRight -= kControlGap;
    }
    if (!look.trailing.isEmpty())
        textRight -= kControlGap;
    // Held at 40 or more so that eliding has a positive width in a very narrow view. In a row 400
    // wide without controls the text runs from 26 to 374, so 348 pixels; one leading control of 32
    // moves its start to 70 and leaves 304.
    const int textWidth = std::max(40, textRight - textLeft);

    const int titleTop = top + kCardPadV;
    g.title = QRect(textLeft, titleTop, textWidth, QFontMetrics(titleFont(font)).height());
    int headerEnd = titleTop + g.title.height();

    if (!look.chips.isEmpty()) {
        const int chipHeight = chipHeightFor(chipFont(font));
        int x = textLeft;
        int y = headerEnd + kTitleGap;
        for (const PromptChip &chip : look.chips) {
            // A label wider than the whole text column is cut to it, and paint() elides its text.
            const int width = std::min(chipWidth(chip, font), textWidth);
            // The first label of a line never wraps, or it would leave an empty line behind. With
            // 300 pixels, labels of 120, 120 and 80 start at 0 and 126; the third would end at 332
            // and begins a new line.
            if (x > textLeft && x + width > textLeft + textWidth) {
                x = textLeft;
                y += chipHeight + kChipSpacing;
            }
            g.chips.append(QRect(x, y, width, chipHeight));
            x += width + kChipSpacing;
        }
        headerEnd = y + chipHeight;
    }

    // The controls stand in the middle of the title and labels.
    const int headerMiddle = (titleTop + headerEnd) / 2;
    for (QRect &r : g.leading)
        r.moveTop(headerMiddle - r.height() / 2);
    for (QRect &r : trailing)
        r.moveTop(headerMiddle - r.height() / 2);
    g.trailing = std::move(trailing);

    int cardEnd = headerEnd + kCardPadV;
    // With the header ending at 60, the divider lies at 68 and the box starts at 77; 40 pixels of
    // text make it 60 high, and the card ends at 147. The box takes the full inner width, running
    // below the controls as well.
    if (look.unfolded) {
        g.dividerY = headerEnd + kContentGap;
        const int boxTop = g.dividerY + 1 + kContentGap;
        const int boxWidth = innerRight - innerLeft;
        const int textHeight = contentHeight(look.content, font, boxWidth - 2 * kContentPad);
        g.contentBox = QRect(innerLeft, boxTop, boxWidth, textHeight + 2 * kContentPad);
        cardEnd = boxTop + g.contentBox.height() + kCardPadV;
    }
    g.card = QRect(cardLeft, top, cardRight - cardLeft, cardEnd - top);
    // Includes the margin on both sides of the card: in a rect starting at 0, a folded row whose
    // header ends at 60 has a card ending at 70 and a height of 74.
    g.height = cardEnd + kRowMarginV - rect.top();
    return g;
}

// Expects the geometry from layout() for the same look and font. Pen, brush, clip and hints are
// restored at the end, so the caller can go on painting its controls.
void PromptRowPainter::paint(QPainter *painter, const PromptRowLook &look,
                             const PromptRowGeometry &g, const QFont &font, bool hovered,
                             bool current, PromptRowPart hoveredPart) const
{
    const ColorScheme &s = ShellTheme::scheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QColor card = hovered ? s.surfaceContainerHigh.lighter(112) : s.surfaceContainerHigh;
    painter->setPen(current ? QPen(s.primary, 1.5) : Qt::NoPen);
    painter->setBrush(card);
    painter->drawRoundedRect(QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                             kCardRadius);

    const QFont title = titleFont(font);
    painter->setFont(title);
    painter->setPen(s.onSurface);
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(title).elidedText(look.title, Qt::ElideRight, g.title.width()));

    const QFont small = chipFont(font);
    const QFontMetrics smallMetrics(small);
    painter->setFont(small);
    for (qsizetype i = 0; i < look.chips.size() && i < g.chips.size(); ++i) {
        const PromptChip &chip = look.chips[i];
        const QRect r = g.chips[i];
        // Labels sharing the hovered part light up together; those without a part never do.
        const bool live = chip.part != PromptRowPart::None && chip.part == hoveredPart;
        painter->setPen(QPen(withAlpha(chip.color, 0.8), 1));
        painter->setBrush(withAlpha(chip.color, live ? 0.24 : 0.12));
        painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        int x = r.left() + kChipPadH;
        if (!chip.icon.isEmpty()) {
            drawIcon(painter, QRect(x, r.top(), kChipIcon, r.height()), chip.icon, chip.color,
                     kChipIcon);
            x += kChipIcon + 4;
        }
        painter->setPen(chip.color);
        // right() is the last pixel inside, hence the + 1. A label 58 wide leaves 42 for its text,
        // the very width that chipWidth() allowed for.
        const QRect textRect(x, r.top(), r.right() - kChipPadH - x + 1, r.height());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          smallMetrics.elidedText(chip.text, Qt::ElideRight, textRect.width()));
    }

    if (look.unfolded && g.contentBox.isValid()) {
        painter->setPen(QPen(s.outlineVariant, 1));
        painter->drawLine(QPointF(g.contentBox.left(), g.dividerY + 0.5),
                          QPointF(g.contentBox.right(), g.dividerY + 0.5));
        painter->setPen(Qt::NoPen);
        painter->setBrush(s.surfaceContainer);
        painter->drawRoundedRect(g.contentBox, 8, 8);
        QTextLayout layout(withLayoutLineBreaks(look.content), font);
        // Wraps at the inner width for which layout() asked for the height; another width here
        // would break lines differently and no longer fit the box.
        layoutWrappedText(layout, g.contentBox.width() - 2 * kContentPad);
        painter->setPen(s.onSurfaceVariant);
        // Keeps glyphs from spilling over the box; the restore() below lifts the clip.
        painter->setClipRect(g.contentBox);
        layout.draw(painter, QPointF(g.contentBox.left() + kContentPad,
                                     g.contentBox.top() + kContentPad));
    }
    painter->restore();
}

// The order decides overlaps: controls come before labels, and labels before the card. The slack
// is applied to controls, so one of 24 pixels responds over 30, while labels are tested at their
// exact rects. A label without a part counts as the row, and the margin around the card as
// nothing.
PromptRowPart PromptRowPainter::partAt(const PromptRowLook &look, const PromptRowGeometry &g,
                                       const QPoint &pos)
{
    // Controls and labels are a little larger to the pointer than they look.
    const QMargins slack(3, 3, 3, 3);
    for (qsizetype i = 0; i < g.leading.size() && i < look.leading.size(); ++i)
        if (g.leading[i].marginsAdded(slack).contains(pos))
            return look.leading[i].part;
    for (qsizetype i = 0; i < g.trailing.size() && i < look.trailing.size(); ++i)
        if (g.trailing[i].marginsAdded(slack).contains(pos))
            return look.trailing[i].part;
    for (qsizetype i = 0; i < g.chips.size() && i < look.chips.size(); ++i)
        if (look.chips[i].part != PromptRowPart::None && g.chips[i].contains(pos))
            return look.chips[i].part;
    return g.card.contains(pos) ? PromptRowPart::Row : PromptRowPart::None;
}

void PromptRowPainter::paintIconControl(QPainter *painter, const QRect &rect, const QString &icon,
                                        const QColor &color, bool hovered)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(ShellTheme::scheme().onSurface, 0.1));
        painter->drawEllipse(QRectF(rect).adjusted(1, 1, -1, -1));
    }
    // The icon is at most 20 pixels and shrinks with the shorter side of a smaller rect.
    drawIcon(painter, rect, icon, color, std::min(20, std::min(rect.width(), rect.height())));
    painter->restore();
}

void PromptRowPainter::paintTickBox(QPainter *painter, const QRect &rect, bool checked,
                                    bool hovered)
{
    const ColorScheme &s = ShellTheme::scheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The box is 18 pixels wide whatever the size of the rect, which only sets its centre.
    const QRectF box(rect.center().x() - 8.5, rect.center().y() - 8.5, 18, 18);
    if (hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(withAlpha(s.onSurface, 0.1));
        // Makes a circle 30 pixels across, which may reach beyond a smaller rect.
        painter->drawEllipse(box.adjusted(-6, -6, 6, 6));
    }
    if (checked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(s.primary);
        painter->drawRoundedRect(box, 4, 4);
        QPainterPath tick;
        // Points are relative to the 18 pixel box: from (4, 9) down to (7.5, 13.5) and up to
        // (14.5, 5).
        tick.moveTo(box.left() + 4, box.center().y());
        tick.lineTo(box.left() + 7.5, box.bottom() - 4.5);
        tick.lineTo(box.right() - 3.5, box.top() + 5);
        painter->setPen(QPen(s.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    } else {
        painter->setPen(QPen(s.onSurfaceVariant, 2));
        painter->setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the path, so the inset of 1 keeps the empty box as
        // large as the filled one.
        painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    }
    painter->restore();
}

} // namespace vanti::ui
