/*
 * Connects the row painter to Qt's item views. Painting, hit testing and part lookup each ask the
 * subclass for the row's look and lay it out afresh with the same font, so they agree as long as
 * the option carries the row's rect in the viewport. Only heights are remembered between calls, by
 * size key and width, because views ask for them far more often than rows are painted.
 */
#include "ui/prompts/PromptRowDelegate.h"

#include "ui/prompts/PromptListView.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>

namespace vanti::ui {

namespace {

// The option's font resolved for the view, so that text is measured as it is drawn there.
QFont rowFont(const QStyleOptionViewItem &option)
{
    return option.widget ? QFont(option.font, option.widget) : option.font;
}

} // namespace

PromptRowPart PromptRowDelegate::partAt(const QStyleOptionViewItem &option,
                                        const QModelIndex &index, const QPoint &pos) const
{
    const PromptRowLook look = lookFor(index);
    return PromptRowPainter::partAt(look, m_painter.layout(look, option.rect, rowFont(option)), pos);
}

QRect PromptRowDelegate::partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                                  PromptRowPart part) const
{
    const PromptRowLook look = lookFor(index);
    const PromptRowGeometry g = m_painter.layout(look, option.rect, rowFont(option));
    // Searches controls before labels, as the painter's hit test does. The double bound guards
    // against lists of unequal length.
    for (qsizetype i = 0; i < look.leading.size() && i < g.leading.size(); ++i)
        if (look.leading[i].part == part)
            return g.leading[i];
    for (qsizetype i = 0; i < look.trailing.size() && i < g.trailing.size(); ++i)
        if (look.trailing[i].part == part)
            return g.trailing[i];
    for (qsizetype i = 0; i < look.chips.size() && i < g.chips.size(); ++i)
        if (look.chips[i].part == part)
            return g.chips[i];
    // For the row as a whole the title's rect is given, not the card's.
    return part == PromptRowPart::Row ? g.title : QRect();
}

void PromptRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    const PromptRowLook look = lookFor(index);
    const PromptRowGeometry g = m_painter.layout(look, option.rect, rowFont(option));
    // In any other kind of widget the rows are drawn without hover effects.
    const auto *view = qobject_cast<const PromptListView *>(option.widget);
    const bool hovered = view && view->hoveredRow() == index.row();
    const PromptRowPart hoveredPart = hovered ? view->hoveredPart() : PromptRowPart::None;
    // Views set this state on the current row only while they have the focus, so the outline goes
    // when the focus does.
    const bool current = (option.state & QStyle::State_HasFocus) != 0;
    m_painter.paint(painter, look, g, rowFont(option), hovered, current, hoveredPart);
    paintControls(painter, look, g, index, hoveredPart);
}

QSize PromptRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    int width = option.rect.width();
    // During size queries the option's rect is not the row's, so the width comes from the
    // viewport.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    // A search relays every shown row: heights already measured are reused.
    const QFont font = rowFont(option);
    // The keys do not include the font, so a change in its height must drop every entry. The
    // initial -1 matches no font.
    if (const qreal fontHeight = QFontMetricsF(font).height(); fontHeight != m_heightsFontHeight) {
        m_heights.clear();
        m_heightsFontHeight = fontHeight;
    }
    // Key K at width 600 is stored as "K@600"; at 580 it is measured again.
    const QString key = sizeKey(index) + QLatin1Char('@') + QString::number(width);
    auto it = m_heights.constFind(key);
    if (it == m_heights.constEnd()) {
        // Resizing adds an entry per row and width: 1000 rows over 20 widths make 20000.
        if (m_heights.size() > 20000)
            m_heights.clear();
        const PromptRowLook look = lookFor(index);
        // The rect's height of 0 does not matter, as layout() reads only its position and width.
        it = m_heights.insert(key, m_painter.layout(look, QRect(0, 0, width, 0), font).height);
    }
    return {width, *it};
}

} // namespace vanti::ui
