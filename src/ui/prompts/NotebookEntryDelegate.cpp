/*
 * Works out where the parts of a notebook row lie, draws them there and tells the view how tall
 * each row is. layout() produces the rectangles that painting, hit testing and part lookup share,
 * so a click lands on what was drawn. sizeHint() does not call it but builds its height from the
 * same helpers, and the two must keep agreeing or cards overflow their rows. Entries come from the
 * index's model and folding from the shared notebook state.
 */
#include "ui/prompts/NotebookEntryDelegate.h"

#include "core/prompts/NotebookState.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/WrappedText.h"
#include "ui/prompts/NotebookEntryModel.h"
#include "ui/prompts/NotebookListView.h"
#include "ui/prompts/PromptRowPainter.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

namespace vanti::ui {

namespace {

constexpr int kEntryMarginH = 12; // between the view's edge and the card
constexpr int kEntryMarginV = 4;  // above and below the card
constexpr int kEntryPadH = 14;
constexpr int kEntryPadV = 10;
constexpr int kEntryControl = 28;  // the fold mark's and the "…" button's square
constexpr int kEntryGap = 8;       // between the key, its badge and the controls
constexpr int kEntryValueGap = 4;  // between the header and the value
constexpr int kBadgePadH = 8;
constexpr int kBadgePadV = 2;
constexpr qreal kEntryRadius = 12;

// The option's font resolved for the view, so that text is measured as it is drawn there.
QFont entryFont(const QStyleOptionViewItem &option)
{
    return option.widget ? QFont(option.font, option.widget) : option.font;
}

// The cast is unchecked: the view's model has to be the NotebookEntryModel itself, so a proxy
// model cannot be put between them without changing this.
const NotebookEntry &entryAt(const QModelIndex &index)
{
    return static_cast<const NotebookEntryModel *>(index.model())->entry(index.row());
}

// The header is as tall as its tallest part, so the 28-pixel controls set the minimum. With a
// title of 20 pixels and a chip font of 16, the badge takes 16 + 2 * 2 = 20 and the header stays
// at 28.
int headerHeightFor(const QFont &font)
{
    const int badgeHeight = QFontMetrics(PromptRowPainter::chipFont(font)).height() + 2 * kBadgePadV;
    return std::max({QFontMetrics(PromptRowPainter::titleFont(font)).height(), badgeHeight,
                     kEntryControl});
}

// An empty value gives 0, which rowHeight() takes as the sign to leave out the gap above the value
// as well. A line limit of 0 means no limit. The fractional text height is rounded up so that the
// last line is not cut.
int valueHeightFor(const QString &value, const QFont &font, int width, bool expanded)
{
    if (value.isEmpty())
        return 0;
    return qCeil(foldedTextHeight(value, font, width,
                                  expanded ? 0 : NotebookEntryDelegate::kFoldedLines));
}

// The width rows are laid out in: the view's less the room of its scroll bar, whether the bar
// shows or not, so that the rows are not measured again when it appears.
int rowWidthOf(const QStyleOptionViewItem &option)
{
    // width() includes the frame, so it comes off on both sides: a view 600 wide with a frame of 1
    // and a bar of 14 gives 600 - 2 - 14 = 584.
    if (const auto *view = qobject_cast<const QAbstractScrollArea *>(option.widget))
        return std::max(0, view->width() - 2 * view->frameWidth() -
                               view->verticalScrollBar()->sizeHint().width());
    return option.rect.width();
}

// Swaps the option's width for the layout width, so that painting and hit testing wrap the value
// exactly as sizeHint() measured it.
QRect rowRectOf(const QStyleOptionViewItem &option)
{
    return {option.rect.topLeft(), QSize(rowWidthOf(option), option.rect.height())};
}

// Scales the colour's own alpha instead of replacing it, and works on a copy, so the scheme's
// colour stays as it is.
QColor withAlphaF(QColor color, float alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

} // namespace

// Only a reference to the state is kept, so the state must be alive whenever a row is measured,
// painted or hit-tested.
NotebookEntryDelegate::NotebookEntryDelegate(const NotebookState &state, QObject *parent)
    : QStyledItemDelegate(parent), m_state(state)
{
}

// Uses only the rect's position and width; the height is a result, not an input. It places the
// controls from the right edge first, then shares the remaining header room between key and badge,
// then puts the value below. Folding is passed in, so the geometry can be asked for either form.
NotebookRowGeometry NotebookEntryDelegate::layout(const QRect &rect, const NotebookEntry &entry,
                                                  bool expanded, const QFont &font) const
{
    NotebookRowGeometry g;
    const int top = rect.top() + kEntryMarginV;
    const int cardLeft = rect.left() + kEntryMarginH;
    const int cardRight = rect.left() + rect.width() - kEntryMarginH; // exclusive
    const int innerLeft = cardLeft + kEntryPadH;
    const int innerRight = cardRight - kEntryPadH;

    const QFontMetrics keyMetrics(PromptRowPainter::titleFont(font));
    const QFontMetrics badgeMetrics(PromptRowPainter::chipFont(font));
    const int badgeHeight = badgeMetrics.height() + 2 * kBadgePadV;
    const int headerHeight = headerHeightFor(font);
    const int headerMiddle = top + kEntryPadV + headerHeight / 2;

    // In a row 600 wide at x = 0 the inner right edge is 600 - 12 - 14 = 574, so this button
    // starts at 546 and the fold mark, 2 pixels apart from it, at 516.
    g.more = QRect(innerRight - kEntryControl, headerMiddle - kEntryControl / 2, kEntryControl,
                   kEntryControl);
    g.expand = g.more.translated(-kEntryControl - 2, 0);

    // The key takes what it needs; its badge follows it and is cut before the key is.
    const int room = std::max(40, g.expand.left() - kEntryGap - innerLeft);
    // Stays 0 without a category, which leaves the badge rectangle invalid and makes paint() skip
    // it. Otherwise the badge gets at most half the room: with 482 pixels free it is cut at 241.
    int badgeWidth = 0;
    if (!entry.category.isEmpty())
        badgeWidth = std::min(badgeMetrics.horizontalAdvance(entry.category) + 1 + 2 * kBadgePadH,
                              room / 2);
    // The key gets its text width or what the badge and its gap leave, whichever is less: with 482
    // free and a badge of 60 that is at most 482 - 68 = 414.
    const int keyWidth =
        std::min(keyMetrics.horizontalAdvance(entry.key) + 1,
                 room - (badgeWidth > 0 ? badgeWidth + kEntryGap : 0));
    g.key = QRect(innerLeft, headerMiddle - keyMetrics.height() / 2, std::max(0, keyWidth),
                  keyMetrics.height());
    // QRect::right() is the last pixel inside the rectangle, so the 1 steps past it before the gap
    // is added.
    if (badgeWidth > 0)
        g.badge = QRect(g.key.right() + 1 + kEntryGap, headerMiddle - badgeHeight / 2, badgeWidth,
                        badgeHeight);

    const int valueTop = top + kEntryPadV + headerHeight + kEntryValueGap;
    const int valueWidth = valueWidthIn(rect.width());
    g.value = QRect(innerLeft, valueTop, valueWidth,
                    valueHeightFor(entry.value, font, valueWidth, expanded));
    // Goes through the same rowHeight() as sizeHint(), so that the card fills the row the view has
    // reserved, less the margins.
    g.height = rowHeight(headerHeight, g.value.height());
    g.card = QRect(cardLeft, top, cardRight - cardLeft, g.height - 2 * kEntryMarginV);
    return g;
}

// Takes margin and padding off both sides, 2 * (12 + 14) = 52, so a row of 584 leaves 532. The
// floor of 40 keeps the text width positive in a very narrow view.
int NotebookEntryDelegate::valueWidthIn(int rowWidth)
{
    return std::max(40, rowWidth - 2 * (kEntryMarginH + kEntryPadH));
}

// A header of 28 and a value of 40 give a card of 10 + 28 + 4 + 40 + 10 = 92 and a row of 100;
// without a value the row is 48 + 8 = 56.
int NotebookEntryDelegate::rowHeight(int headerHeight, int valueHeight)
{
    const int card = kEntryPadV + headerHeight + (valueHeight > 0 ? kEntryValueGap + valueHeight : 0) +
                     kEntryPadV;
    return card + 2 * kEntryMarginV;
}

// Folding is looked up by key alone, so rows that share a key in different categories fold and
// unfold together.
NotebookRowGeometry NotebookEntryDelegate::layoutOf(const QStyleOptionViewItem &option,
                                                    const QModelIndex &index) const
{
    const NotebookEntry &entry = entryAt(index);
    return layout(rowRectOf(option), entry, m_state.isExpanded(entry.key), entryFont(option));
}

// The two controls lie inside the card, so they are tested before it; otherwise every click on
// them would count as a click on the row. The margins around a card give None.
NotebookRowPart NotebookEntryDelegate::partAt(const QStyleOptionViewItem &option,
                                              const QModelIndex &index, const QPoint &pos) const
{
    const NotebookRowGeometry g = layoutOf(option, index);
    if (g.more.contains(pos))
        return NotebookRowPart::More;
    if (g.expand.contains(pos))
        return NotebookRowPart::Expand;
    return g.card.contains(pos) ? NotebookRowPart::Row : NotebookRowPart::None;
}

QRect NotebookEntryDelegate::partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                                      NotebookRowPart part) const
{
    const NotebookRowGeometry g = layoutOf(option, index);
    switch (part) {
    case NotebookRowPart::More:
        return g.more;
    case NotebookRowPart::Expand:
        return g.expand;
    // The row part answers with the key's rectangle, not the whole card.
    case NotebookRowPart::Row:
        return g.key;
    default:
        return {};
    }
}

QSize NotebookEntryDelegate::sizeHint(const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    const int width = rowWidthOf(option);
    const QFont font = entryFont(option);
    // The font is not part of the cache key, so a change of its height has to empty the cache. The
    // initial -1 matches no real font height, which makes the first call record one.
    if (const qreal fontHeight = QFontMetricsF(font).height(); fontHeight != m_heightsFontHeight) {
        m_heights.clear();
        m_heightsFontHeight = fontHeight;
    }
    const NotebookEntry &entry = entryAt(index);
    const bool expanded = m_state.isExpanded(entry.key);
    // Only the value and the folding change a height: an entry read again after a change of
    // another one, or listed again by a search, is not measured again.
    const Measure measure{qHash(entry.value), int(entry.value.size()), width, expanded};
    auto it = m_heights.constFind(measure);
    if (it == m_heights.constEnd()) {
        // Each width and folding adds entries of its own, so resizing makes the cache grow; past
        // 50000 it is emptied as a whole and refills as rows are asked for.
        if (m_heights.size() > 50000)
            m_heights.clear();
        it = m_heights.insert(measure, rowHeight(headerHeightFor(font),
                                                 valueHeightFor(entry.value, font,
                                                                valueWidthIn(width), expanded)));
    }
    // The width goes back as the option gave it; only the height depends on the narrower layout
    // width.
    return {option.rect.width(), *it};
}

// Draws the whole row without the base class, so a selected row gets no highlight from the style;
// focus shows as an outline and hover as a lighter card.
void NotebookEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const ColorScheme &s = ShellTheme::scheme();
    const NotebookEntry &entry = entryAt(index);
    const bool expanded = m_state.isExpanded(entry.key);
    const QFont font = entryFont(option);
    const NotebookRowGeometry g = layout(rowRectOf(option), entry, expanded, font);
    // In a widget of another type the cast gives null and rows are simply drawn without hover.
    const auto *view = qobject_cast<const NotebookListView *>(option.widget);
    const bool hovered = view && view->hoveredRow() == index.row();
    const NotebookRowPart hoveredPart = hovered ? view->hoveredPart() : NotebookRowPart::None;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen((option.state & QStyle::State_HasFocus) ? QPen(s.primary, 1.5) : Qt::NoPen);
    painter->setBrush(hovered ? s.surfaceContainerHigh.lighter(112) : s.surfaceContainerHigh);
    // Half a pixel of inset puts the antialiased outline on pixel centres and keeps it inside the
    // card.
    painter->drawRoundedRect(QRectF(g.card).adjusted(0.5, 0.5, -0.5, -0.5), kEntryRadius,
                             kEntryRadius);

    const QFont keyFont = PromptRowPainter::titleFont(font);
    painter->setFont(keyFont);
    painter->setPen(s.onSurface);
    painter->drawText(g.key, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(keyFont).elidedText(entry.key, Qt::ElideRight, g.key.width()));

    if (g.badge.isValid()) {
        const QFont badgeFont = PromptRowPainter::chipFont(font);
        painter->setPen(QPen(withAlphaF(s.primary, 0.6f), 1));
        painter->setBrush(withAlphaF(s.primary, 0.12f));
        painter->drawRoundedRect(QRectF(g.badge).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->setFont(badgeFont);
        painter->setPen(s.primary);
        const QRect text = g.badge.adjusted(kBadgePadH, 0, -kBadgePadH, 0);
        painter->drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
                          QFontMetrics(badgeFont).elidedText(entry.category, Qt::ElideRight,
                                                             text.width()));
    }

    if (g.value.height() > 0)
        paintValue(painter, entry.value, g.value, expanded, font);
    // Restored before the icon controls, so that they start from the caller's painter and not from
    // the pen, brush and font set above.
    painter->restore();

    PromptRowPainter::paintIconControl(
        painter, g.expand, expanded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
        s.onSurfaceVariant, hoveredPart == NotebookRowPart::Expand);
    PromptRowPainter::paintIconControl(painter, g.more, QStringLiteral("more"), s.onSurfaceVariant,
                                       hoveredPart == NotebookRowPart::More);
}

// Must use the same line limit and font as valueHeightFor(), or the text would not fit the area
// measured for it.
void NotebookEntryDelegate::paintValue(QPainter *painter, const QString &value, const QRect &area,
                                       bool expanded, const QFont &font) const
{
    painter->setPen(ShellTheme::scheme().onSurfaceVariant);
    paintFoldedText(painter, value, area, expanded ? 0 : kFoldedLines, font);
}

} // namespace vanti::ui
