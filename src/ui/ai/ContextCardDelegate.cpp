/*
 * Measures and paints list rows as rounded cards, taking body, title, note and spacer height from
 * the model's roles. The two passes must agree: sizeHint adds up margins, title row and wrapped
 * body height, and paint walks the same constants inward from the row's rectangle. Both lay the
 * body out through bodyText and layoutWrappedText, so a change to spacing, font or text in one
 * needs the same change in the other, or text is cut off or gaps appear.
 */
#include "ui/ai/ContextCardDelegate.h"

#include "ui/common/WrappedText.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QtMath>

namespace vanti::ui {

namespace {
constexpr int kOuter = 8;  // space around a card
constexpr int kInner = 12; // space inside a card
constexpr int kRowGap = 6; // between the title row and the body
const QColor kCard(0x1e, 0x1e, 0x1e);
const QColor kTitle(0xff, 0xff, 0xff);
const QColor kBody(0xe0, 0xe0, 0xe0);
const QColor kNote(0x9e, 0x9e, 0x9e);

QFont boldOf(QFont font)
{
    font.setBold(true);
    return font;
}

QString bodyText(const QModelIndex &index)
{
    return withLayoutLineBreaks(index.data(Qt::DisplayRole).toString());
}
} // namespace

ContextCardDelegate::ContextCardDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

// The viewport's width is preferred because it already excludes the scroll bar; option.rect serves
// only without an item view. A 400 px viewport leaves 400 - 2 * (8 + 12) = 360 px for text, and
// the floor of 40 keeps very narrow views from giving a zero or negative width.
int ContextCardDelegate::textWidth(const QStyleOptionViewItem &option) const
{
    int width = option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    return std::max(40, width - 2 * (kOuter + kInner));
}

QSize ContextCardDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const QVariant spacer = index.data(SpacerRole);
    if (spacer.isValid())
        return QSize(1, spacer.toInt());
    const int width = textWidth(option);
    int height = 2 * (kOuter + kInner);
    if (!index.data(TitleRole).toString().isEmpty())
        height += QFontMetrics(boldOf(option.font)).height() + kRowGap;
    const QString body = bodyText(index);
    const QPair<size_t, int> key(qHash(body, size_t(body.size())), width);
    auto cached = m_bodyHeights.constFind(key);
    // Laying out is the costly step, so it runs only on a miss. Above 4096 entries the whole cache
    // is dropped, which bounds its growth while the window is being resized.
    if (cached == m_bodyHeights.constEnd()) {
        if (m_bodyHeights.size() > 4096)
            m_bodyHeights.clear();
        QTextLayout layout(body, option.font);
        cached = m_bodyHeights.insert(key, qCeil(layoutWrappedText(layout, width)));
    }
    height += *cached;
    return QSize(width + 2 * (kOuter + kInner), height);
}

void ContextCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    if (index.data(SpacerRole).isValid())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(kOuter, kOuter, -kOuter, -kOuter);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    painter->fillPath(path, kCard);

    QRect content = card.adjusted(kInner, kInner, -kInner, -kInner);
    const QString title = index.data(TitleRole).toString();
    if (!title.isEmpty()) {
        const QFont bold = boldOf(option.font);
        const int rowHeight = QFontMetrics(bold).height();
        const QRect row(content.left(), content.top(), content.width(), rowHeight);
        painter->setFont(option.font);
        painter->setPen(kNote);
        const QString note = index.data(NoteRole).toString();
        const int noteWidth = QFontMetrics(option.font).horizontalAdvance(note);
        painter->drawText(row, Qt::AlignRight | Qt::AlignVCenter, note);
        painter->setFont(bold);
        painter->setPen(kTitle);
        const QRect titleRect = row.adjusted(0, 0, -(noteWidth + kInner), 0);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(bold).elidedText(title, Qt::ElideRight, titleRect.width()));
        // QRect::bottom() is top + height - 1, hence the + 1: a row at 20 of height 18 ends at 37
        // and the body starts at 44, which is 20 + 18 + 6 as sizeHint counted.
        content.setTop(row.bottom() + 1 + kRowGap);
    }
    painter->setPen(kBody);
    QTextLayout layout(bodyText(index), option.font);
    layoutWrappedText(layout, content.width());
    layout.draw(painter, content.topLeft());
    painter->restore();
}

} // namespace vanti::ui
