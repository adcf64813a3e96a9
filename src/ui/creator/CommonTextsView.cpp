/*
 * Paints a list of text cards and turns mouse, wheel and key input on them into signals. The
 * buttons are painted, not widgets: the delegate's static buttonRect() and textBox() work out the
 * places, paint() draws there, and the view tests the pointer against the same functions, so a
 * change there moves both. The view itself changes nothing in the model; it emits buttonClicked or
 * menuRequested and leaves the action to the receiver. The scroll offsets of expanded cards are
 * kept in the view by key, written by wheelEvent() and read back by paint().
 */
#include "ui/creator/CommonTextsView.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/CommonTextsModel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>
#include <QWheelEvent>

namespace vanti::ui {

namespace {
constexpr int kButton = 32;
constexpr int kPad = 12;

QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setBold(true);
    return font;
}

QString tooltipFor(CommonTextsView::Button button, bool expanded)
{
    switch (button) {
    case CommonTextsView::Button::Copy:
        return T::pick("已复制到剪贴板", "Copy to clipboard success");
    case CommonTextsView::Button::Expand:
        return expanded ? T::pick("收起", "Collapse") : T::pick("展开", "Expand");
    case CommonTextsView::Button::Edit:
        return T::pick("编辑", "Edit");
    case CommonTextsView::Button::Delete:
        return T::pick("删除", "Delete");
    default:
        return {};
    }
}

// The text's height in the box's width.
int textHeight(const QString &text, const QFont &font, int width)
{
    // The 100000 px height only gives the text room to wrap. Width, font and wrap flag must match
    // the drawText call for the expanded box, or the wheel stops too early or too late.
    const QFontMetrics metrics(font);
    return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}
} // namespace

// ---- CommonTextsDelegate ----

CommonTextsDelegate::CommonTextsDelegate(CommonTextsView *view)
    : QStyledItemDelegate(view), m_view(view)
{
}

// Multi-select is tested first, so expanded rows shrink to the common height there: 76 + 8 = 84.
// In normal mode a row takes 44 + 8 = 52, or 44 + 60 + 12 + 8 = 124 when expanded. The last 8 is
// the space below the card, which paint() leaves bare.
QSize CommonTextsDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    int height = kLineHeight;
    if (m_view->textsModel()->multiSelect())
        height = kMultiHeight;
    else if (index.data(CommonTextsModel::ExpandedRole).toBool())
        height = kLineHeight + kBoxHeight + kPad;
    return {100, height + kGap};
}

// In multi-select the whole card is one target, Row; in normal mode Row has no place. An empty
// rectangle contains no point, so a button without a place cannot be hit.
QRect CommonTextsDelegate::buttonRect(const QRect &row, CommonTextsView::Button button,
                                      bool multiSelect)
{
    const int top = row.top() + (kLineHeight - kButton) / 2;
    if (multiSelect) {
        if (button == CommonTextsView::Button::Row)
            return row.adjusted(0, 0, 0, -kGap);
        return {};
    }
    int slot = 0;
    switch (button) {
    case CommonTextsView::Button::Delete: slot = 1; break;
    case CommonTextsView::Button::Edit: slot = 2; break;
    case CommonTextsView::Button::Expand: slot = 3; break;
    case CommonTextsView::Button::Copy: slot = 4; break;
    default: return {};
    }
    // Slots count from the right edge. In a row at x 0 and 400 wide, right() is 399, so Delete
    // starts at 399 - 4 - 32 = 363 and Copy, in slot 4, at 399 - 4 - 128 = 267.
    return {row.right() - 4 - slot * kButton, top, kButton, kButton};
}

QRect CommonTextsDelegate::textBox(const QRect &row)
{
    return {row.left() + kPad, row.top() + kLineHeight, row.width() - 2 * kPad, kBoxHeight};
}

void CommonTextsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const ColorScheme &scheme = ShellTheme::scheme();
    const bool multi = m_view->textsModel()->multiSelect();
    const QRect card = option.rect.adjusted(0, 0, 0, -kGap);
    // Needs a restore at both exits, as the multi-select branch returns early; otherwise pen, font
    // and clip would carry over to the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool hovered = option.state & QStyle::State_MouseOver;
    cardlist::paintCard(*painter, card, hovered, option.state & QStyle::State_HasFocus);

    const QString name = index.data(CommonTextsModel::NameRole).toString();
    const QString text = index.data(CommonTextsModel::TextRole).toString();
    const QFont bold = titleFont(option.font);
    if (multi) {
        const bool selected = index.data(CommonTextsModel::SelectedRole).toBool();
        const QRect box(card.left() + kPad, card.top() + (card.height() - 20) / 2, 20, 20);
        painter->setPen(QPen(selected ? scheme.primary : scheme.outline, 2));
        painter->setBrush(selected ? scheme.primary : Qt::transparent);
        painter->drawRoundedRect(box, 4, 4);
        if (selected) {
            painter->setPen(QPen(scheme.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPolyline(QList<QPointF>{QPointF(box.left() + 5, box.center().y()),
                                                 QPointF(box.left() + 9, box.bottom() - 5),
                                                 QPointF(box.right() - 4, box.top() + 5)});
        }
        const int left = box.right() + kPad;
        const int width = card.right() - kPad - left;
        painter->setFont(bold);
        painter->setPen(scheme.onSurface);
        const QFontMetrics titleMetrics(bold);
        painter->drawText(QRect(left, card.top() + 8, width, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(name, Qt::ElideRight, width));
        painter->setFont(option.font);
        painter->setPen(scheme.onSurfaceVariant);
        const QFontMetrics metrics(option.font);
        // Two lines at most, the second cut with an ellipsis.
        QString flat = text;
        // Breaks become spaces one for one, so the text keeps its length and the positions
        // reported by the layout are valid in flat.
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextLayout layout(flat, option.font);
        layout.beginLayout();
        QStringList lines;
        for (int i = 0; i < 2; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The second line takes all the remaining text (length -1), not just what fits, so
            // that elidedText() can tell there is more and add the ellipsis.
            lines << flat.mid(line.textStart(), i == 1 ? -1 : line.textLength());
        }
        layout.endLayout();
        if (lines.size() == 2)
            lines[1] = metrics.elidedText(lines[1], Qt::ElideRight, width);
        int y = card.top() + 8 + titleMetrics.height() + 2;
        for (const QString &line : std::as_const(lines)) {
            painter->drawText(QRect(left, y, width, metrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.height();
        }
        painter->restore();
        return;
    }

    const bool expanded = index.data(CommonTextsModel::ExpandedRole).toBool();
    // Copy is the leftmost button, so the title stops 8 px before it. On a 400 px card at x 0 that
    // is 267 - 8 = 259, which leaves 259 - 12 = 247 px for the title.
    const int titleRight = buttonRect(card, CommonTextsView::Button::Copy, false).left() - 8;
    painter->setFont(bold);
    painter->setPen(scheme.onSurface);
    const QFontMetrics titleMetrics(bold);
    const QRect title(card.left() + kPad, card.top(), titleRight - card.left() - kPad, kLineHeight);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(name, Qt::ElideRight, title.width()));
    // The hover state covers the row as a whole, so the pointer's own position is needed to pick
    // the button that gets the halo.
    const QPoint mouse = m_view->viewport()->mapFromGlobal(QCursor::pos());
    const struct
    {
        CommonTextsView::Button button;
        const char *icon;
    } buttons[] = {{CommonTextsView::Button::Copy, "copy"},
                   {CommonTextsView::Button::Expand, expanded ? "chevron-up" : "chevron-down"},
                   {CommonTextsView::Button::Edit, "edit"},
                   {CommonTextsView::Button::Delete, "delete"}};
    for (const auto &b : buttons) {
        const QRect area = buttonRect(card, b.button, false);
        if (hovered && area.contains(mouse))
            cardlist::paintHalo(*painter, area);
        const QColor ink = b.button == CommonTextsView::Button::Delete ? scheme.error
                                                                       : scheme.onSurfaceVariant;
        ShellTheme::icon(QString::fromLatin1(b.icon), ink, 20)
            .paint(painter, area.adjusted(6, 6, -6, -6));
    }
    if (expanded) {
        const QRect box = textBox(card);
        painter->setPen(Qt::NoPen);
        painter->setBrush(scheme.surfaceContainerHigh);
        painter->drawRoundedRect(box, 8, 8);
        // Keeps scrolled text inside the box, where 60 - 8 = 52 px show text. wheelEvent()
        // subtracts the same 8 px of height and 16 px of width to find how far the text can
        // scroll.
        painter->setClipRect(box.adjusted(0, 4, 0, -4));
        painter->setFont(option.font);
        painter->setPen(scheme.onSurface);
        const int offset = m_view->textOffset(index.data(CommonTextsModel::KeyRole).toULongLong());
        painter->drawText(QRect(box.left() + 8, box.top() + 4 - offset, box.width() - 16, 100000),
                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    }
    painter->restore();
}

// ---- CommonTextsView ----

CommonTextsView::CommonTextsView(CommonTextsModel *model, QWidget *parent)
    : QListView(parent), m_model(model)
{
    setObjectName(QStringLiteral("commonTextsList"));
    setModel(model);
    cardlist::setUpView(this);
    setUniformItemSizes(false);
    // A view does not own its delegate; passing the view as parent gets it deleted.
    setItemDelegate(new CommonTextsDelegate(this));
    setMouseTracking(true);
    // Offsets belong to keys, not rows, so they stay with their texts when rows move. After a
    // reset each text starts at its top again.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { m_offsets.clear(); });
}

QRect CommonTextsView::buttonRect(int row, Button button) const
{
    const QRect rect = visualRect(m_model->index(row));
    if (!rect.isValid())
        return {};
    return CommonTextsDelegate::buttonRect(rect.adjusted(0, 0, 0, -CommonTextsDelegate::kGap),
                                           button, m_model->multiSelect());
}

// Sets *row even when it returns None: -1 off the rows, else the card under the pointer, for
// example when that is over the title in normal mode.
CommonTextsView::Button CommonTextsView::buttonAt(const QPoint &pos, int *row) const
{
    const QModelIndex index = indexAt(pos);
    *row = index.isValid() ? index.row() : -1;
    if (!index.isValid())
        return Button::None;
    for (Button b : {Button::Copy, Button::Expand, Button::Edit, Button::Delete, Button::Row})
        if (buttonRect(index.row(), b).contains(pos))
            return b;
    return Button::None;
}

void CommonTextsView::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class goes first, so its own handling of the release is finished before a slot
    // reacts to buttonClicked and perhaps changes the rows.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    int row = -1;
    const Button button = buttonAt(event->position().toPoint(), &row);
    if (button != Button::None)
        Q_EMIT buttonClicked(row, button);
}

void CommonTextsView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    int row = -1;
    const Button button = buttonAt(event->position().toPoint(), &row);
    const bool onButton = button != Button::None && button != Button::Row;
    viewport()->setCursor(onButton || button == Button::Row ? Qt::PointingHandCursor
                                                            : Qt::ArrowCursor);
    viewport()->setToolTip(onButton ? tooltipFor(button, m_model->isExpanded(m_model->keyAt(row)))
                                    : QString());
    // The halo has to follow the pointer from button to button within one row, where the row's
    // hover state stays the same.
    viewport()->update();
}

void CommonTextsView::wheelEvent(QWheelEvent *event)
{
    // Over an expanded row's text box the wheel scrolls the box first.
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && !m_model->multiSelect() &&
        index.data(CommonTextsModel::ExpandedRole).toBool()) {
        const QRect row = visualRect(index).adjusted(0, 0, 0, -CommonTextsDelegate::kGap);
        const QRect box = CommonTextsDelegate::textBox(row);
        if (box.contains(pos)) {
            const quint64 key = index.data(CommonTextsModel::KeyRole).toULongLong();
            const int full = textHeight(index.data(CommonTextsModel::TextRole).toString(), font(),
                                        box.width() - 16);
            const int room = std::max(0, full - (box.height() - 8));
            const int before = m_offsets.value(key);
            // A wheel step of -120 adds 30 to the offset. A text 100 px high has room for 100 - 52
            // = 48, so the offset goes 0, 30, 48; a text that fits has room 0 and stays at 0.
            const int after = std::clamp(before - event->angleDelta().y() / 4, 0, room);
            // At either end the offset stops changing, and the event falls through to scroll the
            // list instead.
            if (after != before) {
                m_offsets.insert(key, after);
                viewport()->update(box);
                event->accept();
                return;
            }
        }
    }
    QListView::wheelEvent(event);
}

void CommonTextsView::contextMenuEvent(QContextMenuEvent *event)
{
    // The pointer picks the row for a mouse request, the current index for one from the keyboard.
    // An invalid index has row -1, so a request off the rows is ignored and can pass to the parent
    // widget.
    int row = -1;
    if (event->reason() == QContextMenuEvent::Mouse)
        row = indexAt(event->pos()).row();
    else
        row = currentIndex().row();
    if (row < 0)
        return event->ignore();
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(m_model->index(row)).bottomLeft());
    Q_EMIT menuRequested(row, at);
}

void CommonTextsView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().row();
    if (row >= 0 && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                     event->key() == Qt::Key_Space)) {
        // Keys send the same signal as clicks, so the receiver needs no second path. Returning
        // here keeps the list's own handling of the key from running too.
        Q_EMIT buttonClicked(row, m_model->multiSelect() ? Button::Row : Button::Expand);
        return;
    }
    if (row >= 0 && event->key() == Qt::Key_Delete) {
        Q_EMIT buttonClicked(row, Button::Delete);
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace vanti::ui
