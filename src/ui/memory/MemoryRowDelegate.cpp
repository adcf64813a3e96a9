/*
 * Lays out, measures, hit-tests and paints one row of the memory list. One geometry, made by
 * layoutOf from the row's text, the mode and the viewport width, serves sizeHint, partAt, partRect
 * and paint, so a click lands on what was drawn. The text's height is measured first, through a
 * cache, and layout then places the controls around it. The width used for measuring and the width
 * of the text rectangle come from two separate calculations that must agree. Mode, folding and
 * selection are read from the shared page state on every call, so the view has to ask for sizes
 * again when they change.
 */
#include "ui/memory/MemoryRowDelegate.h"

#include "core/memory/MemoryPageState.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/WrappedText.h"
#include "ui/memory/MemoryListModel.h"
#include "ui/memory/MemoryListView.h"
#include "ui/prompts/PromptRowPainter.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

namespace vanti::ui {

namespace {

constexpr int kMemoryMarginH = 12; // between the view's edge and the card
constexpr int kMemoryMarginV = 4;  // above and below the card
constexpr int kMemoryPadH = 14;
constexpr int kMemoryPadV = 10;
constexpr int kMemoryControl = 28; // the square of the fold mark, "…", handle and tick box
constexpr int kMemoryGap = 10;
constexpr int kTickBox = 18;

// Binds the font to the view's own resolution. Measuring and painting both take their font from
// here, so a text fills the height that was measured for it.
QFont memoryFont(const QStyleOptionViewItem &option)
{
    return option.widget ? QFont(option.font, option.widget) : option.font;
}

// The cast is unchecked: the index must be valid and come straight from a MemoryListModel, not
// from a proxy model.
const MemoryItem &memoryAt(const QModelIndex &index)
{
    return static_cast<const MemoryListModel *>(index.model())->item(index.row());
}

// The width rows are laid out in: the view's less the room of its scroll bar (always shown).
int memoryRowWidth(const QStyleOptionViewItem &option)
{
    if (const auto *view = qobject_cast<const QAbstractScrollArea *>(option.widget))
        return std::max(0, view->viewport()->width());
    return option.rect.width();
}

// The room the controls take on both sides of the text, by mode.
struct Sides
{
    int leading = 0;
    int trailing = 0;
};

// The trailing room in normal mode is two 28-pixel controls and the 2 pixels between them, 58 in
// all; layout puts the fold mark and the "…" button at the same distances.
Sides sidesFor(MemoryPageState::Mode mode)
{
    const int track = ToggleSwitch::trackSize().width();
    switch (mode) {
    case MemoryPageState::Mode::MultiSelect:
        return {kMemoryControl, track};
    case MemoryPageState::Mode::Reorder:
        return {track, kMemoryControl};
    case MemoryPageState::Mode::Normal:
        break;
    }
    return {track, 2 * kMemoryControl + 2};
}

// Must give the width layout gives the text rectangle, or texts wrap at another place than they
// were measured for. In normal mode a row of 720 leaves 720 - 52 - 58 - 20 = 590 less the switch's
// track, and layout reaches the same number from its edges. Both stop at 40 in a very narrow view.
int textWidthIn(int rowWidth, MemoryPageState::Mode mode)
{
    const Sides sides = sidesFor(mode);
    return std::max(40, rowWidth - 2 * (kMemoryMarginH + kMemoryPadH) - sides.leading -
                            sides.trailing - 2 * kMemoryGap);
}

} // namespace

// Keeps a reference to the state, not a copy, so the state must live as long as the delegate is
// used.
MemoryRowDelegate::MemoryRowDelegate(const MemoryPageState &state, QObject *parent)
    : QStyledItemDelegate(parent), m_state(state)
{
}

// Folding counts in normal mode only: selecting shows the whole text and reordering shows two
// lines, whatever was unfolded before. The answer hangs on the text itself, not on the row number,
// so it stays with a memory that moves.
int MemoryRowDelegate::linesOf(const QString &content) const
{
    switch (m_state.mode()) {
    case MemoryPageState::Mode::MultiSelect:
        return 0;
    case MemoryPageState::Mode::Reorder:
        return kFoldedLines;
    case MemoryPageState::Mode::Normal:
        break;
    }
    return m_state.isExpanded(content) ? 0 : kFoldedLines;
}

int MemoryRowDelegate::textHeightOf(const QString &content, const QFont &font, int rowWidth,
                                    int lines) const
{
    // Cached heights hold for one font height; when that changes, all of them are dropped before
    // the lookup.
    if (const qreal fontHeight = QFontMetricsF(font).height(); fontHeight != m_heightsFontHeight) {
        m_heights.clear();
        m_heightsFontHeight = fontHeight;
    }
    const int width = textWidthIn(rowWidth, m_state.mode());
    // The key holds the text's hash and length in place of the text, so the cache keeps no copies
    // of long memories. Width and line count belong to it because either changes the height.
    const Measure measure{qHash(content), int(content.size()), width, lines};
    auto it = m_heights.constFind(measure);
    if (it == m_heights.constEnd()) {
        // Every new width adds an entry per text, as when the window is resized, so the cache is
        // emptied once it passes 50000 entries. The old iterator is not used after that: insert
        // supplies a new one.
        if (m_heights.size() > 50000)
            m_heights.clear();
        // Rounded up, so that a fraction of a pixel does not cut the last line.
        it = m_heights.insert(measure, qCeil(foldedTextHeight(content, font, width, lines)));
    }
    return *it;
}

// Uses only the left, top and width of the rectangle, never its height, so sizeHint can call it
// before the row has one. A text 20 high gives a card of 10 + 28 + 10 = 48 and a row of 56; a text
// 40 high starts 4 lower, needs 44, and gives 64 and 72.
MemoryRowGeometry MemoryRowDelegate::layout(const QRect &rect, int textHeight) const
{
    MemoryRowGeometry g;
    const MemoryPageState::Mode mode = m_state.mode();
    const Sides sides = sidesFor(mode);
    const int top = rect.top() + kMemoryMarginV;
    const int cardLeft = rect.left() + kMemoryMarginH;
    const int cardRight = rect.left() + rect.width() - kMemoryMarginH;
    const int innerLeft = cardLeft + kMemoryPadH;
    const int innerRight = cardRight - kMemoryPadH;
    const int bodyHeight = std::max(textHeight, kMemoryControl);
    // Controls sit beside the first line, a one-line row has them in its middle.
    const int controlTop = top + kMemoryPadV;
    const QSize track = ToggleSwitch::trackSize();
    const QRect lead(innerLeft, controlTop, sides.leading, kMemoryControl);
    const QRect trail(innerRight - sides.trailing, controlTop, sides.trailing, kMemoryControl);
    // The centre of a QRect with an even height is rounded up the screen, hence the added 1. In a
    // 28-pixel control the centre is at 13, so the 18-pixel tick box starts at 13 - 9 + 1 = 5 and
    // leaves 5 above and 5 below.
    auto trackIn = [&](const QRect &area) {
        return QRect(area.left(), area.center().y() - track.height() / 2 + 1, track.width(),
                     track.height());
    };
    switch (mode) {
    case MemoryPageState::Mode::Normal:
        g.toggle = trackIn(lead);
        g.more = QRect(trail.right() - kMemoryControl + 1, controlTop, kMemoryControl,
                       kMemoryControl);
        g.expand = g.more.translated(-kMemoryControl - 2, 0);
        break;
    case MemoryPageState::Mode::MultiSelect:
        g.check = QRect(lead.center().x() - kTickBox / 2, lead.center().y() - kTickBox / 2 + 1,
                        kTickBox, kTickBox);
        g.toggle = trackIn(trail);
        break;
    case MemoryPageState::Mode::Reorder:
        g.toggle = trackIn(lead);
        g.handle = trail;
        break;
    }
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to reach its edge
    // before the gap.
    const int textLeft = lead.right() + 1 + kMemoryGap;
    const int textTop = textHeight < kMemoryControl
                            ? controlTop + (kMemoryControl - textHeight) / 2
                            : controlTop + 4;
    g.text = QRect(textLeft, textTop, std::max(40, trail.left() - kMemoryGap - textLeft),
                   textHeight);
    // The text may start below the controls' top, so its real bottom is compared too; its height
    // alone would leave the lower padding 4 pixels short.
    const int cardHeight = 2 * kMemoryPadV + std::max(bodyHeight, g.text.bottom() - controlTop + 1);
    g.card = QRect(cardLeft, top, cardRight - cardLeft, cardHeight);
    g.height = cardHeight + 2 * kMemoryMarginV;
    return g;
}

// Takes the place from the option but the width from the viewport, so that sizeHint and paint wrap
// the text alike even when the option's rectangle has another width.
MemoryRowGeometry MemoryRowDelegate::layoutOf(const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    const QString &content = memoryAt(index).content;
    const QFont font = memoryFont(option);
    const int width = memoryRowWidth(option);
    return layout(QRect(option.rect.topLeft(), QSize(width, option.rect.height())),
                  textHeightOf(content, font, width, linesOf(content)));
}

// Tests the controls before the card, since they lie on it. The switch takes 4 extra pixels on
// each side and the tick box 5, which makes small targets easier to hit.
MemoryRowPart MemoryRowDelegate::partAt(const QStyleOptionViewItem &option,
                                        const QModelIndex &index, const QPoint &pos) const
{
    const MemoryRowGeometry g = layoutOf(option, index);
    const QRect toggleHit = g.toggle.adjusted(-4, -4, 4, 4);
    if (toggleHit.contains(pos))
        return MemoryRowPart::Switch;
    // A rectangle the mode left unset contains no point, so the mode needs no test here.
    if (g.more.contains(pos))
        return MemoryRowPart::More;
    if (g.expand.contains(pos))
        return MemoryRowPart::Expand;
    if (g.handle.contains(pos))
        return MemoryRowPart::Handle;
    if (g.check.adjusted(-5, -5, 5, 5).contains(pos))
        return MemoryRowPart::Check;
    return g.card.contains(pos) ? MemoryRowPart::Row : MemoryRowPart::None;
}

// Gives the drawn rectangle, without the extra room partAt grants, and an empty one for a part the
// current mode does not show.
QRect MemoryRowDelegate::partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                                  MemoryRowPart part) const
{
    const MemoryRowGeometry g = layoutOf(option, index);
    switch (part) {
    case MemoryRowPart::Switch:
        return g.toggle;
    case MemoryRowPart::Check:
        return g.check;
    case MemoryRowPart::Expand:
        return g.expand;
    case MemoryRowPart::More:
        return g.more;
    case MemoryRowPart::Handle:
        return g.handle;
    case MemoryRowPart::Row:
        return g.card;
    case MemoryRowPart::None:
        break;
    }
    return {};
}

QSize MemoryRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    return {option.rect.width(), layoutOf(option, index).height};
}

void MemoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const ColorScheme &s = ShellTheme::scheme();
    const MemoryItem &item = memoryAt(index);
    const MemoryRowGeometry g = layoutOf(option, index);
    // Hover and drag are known only to a MemoryListView; on another widget the cast gives null and
    // the row is painted plain.
    const auto *view = qobject_cast<const MemoryListView *>(option.widget);
    const bool hovered = view && view->hoveredRow() == index.row();
    const MemoryRowPart hoveredPart = hovered ? view->hoveredPart() : MemoryRowPart::None;
    const bool dragged = view && view->draggedRow() == index.row();
    const MemoryPageState::Mode mode = m_state.mode();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (dragged)
        painter->setOpacity(0.5);
    cardlist::paintCard(*painter, g.card, hovered, option.state.testFlag(QStyle::State_HasFocus));
    if (g.check.isValid())
        PromptRowPainter::paintTickBox(painter, g.check, m_state.isSelected(item.content),
                                       hoveredPart == MemoryRowPart::Check);
    ToggleSwitch::paintTrack(*painter, g.toggle, item.enabled, true,
                             hoveredPart == MemoryRowPart::Switch);
    // Only normal mode greys a memory that is switched off; while selecting or reordering its text
    // keeps the full colour.
    painter->setPen(mode == MemoryPageState::Mode::Normal && !item.enabled ? s.outline
                                                                          : s.onSurface);
    paintFoldedText(painter, item.content, g.text, linesOf(item.content), memoryFont(option));
    if (g.expand.isValid())
        PromptRowPainter::paintIconControl(
            painter, g.expand,
            m_state.isExpanded(item.content) ? QStringLiteral("chevron-up")
                                             : QStringLiteral("chevron-down"),
            s.onSurfaceVariant, hoveredPart == MemoryRowPart::Expand);
    if (g.more.isValid())
        PromptRowPainter::paintIconControl(painter, g.more, QStringLiteral("more"),
                                           s.onSurfaceVariant, hoveredPart == MemoryRowPart::More);
    if (g.handle.isValid())
        PromptRowPainter::paintIconControl(painter, g.handle, QStringLiteral("drag"),
                                           s.onSurfaceVariant,
                                           hoveredPart == MemoryRowPart::Handle);
    painter->restore();
}

} // namespace vanti::ui
