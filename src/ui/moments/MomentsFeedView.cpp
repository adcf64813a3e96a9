/*
 * Shows the feed's rows through a column that asks back for heights and layouts, which are
 * forwarded to the delegate. A model change comes in two steps: the about-to signals store what is
 * seen, then the finished change runs reset, which makes one key per row and hands the keys and
 * the stored anchor to the column. Painting walks the rows from the top of the exposed area and
 * decides from what was drawn whether the spinner timer goes on.
 */
#include "ui/moments/MomentsFeedView.h"

#include "ui/bubbles/ChatPaint.h"
#include "core/chat/MarkdownCutCache.h"
#include "ui/bubbles/MarkdownBubbleText.h"
#include "ui/bubbles/MarkdownBubbleTextWidget.h"
#include "ui/moments/MomentsFeedDelegate.h"
#include "ui/moments/MomentsFeedModel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>

namespace vanti::ui {

MomentsFeedView::MomentsFeedView(MomentsFeedModel *model, MomentsFeedDelegate *delegate,
                                 QWidget *parent)
    : MessageColumnView(static_cast<MessageColumn::Rows &>(*this), parent), m_model(model),
      m_delegate(delegate)
{
    setFrameShape(QFrame::NoFrame);
    // The feed is read from its header down; new moments arrive at its top.
    column().setKeepsStart(true);
    m_spin.setInterval(ChatPaint::kAnimationIntervalMs);
    connect(&m_spin, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // What is seen is taken while the rows are as they were, and kept through their change.
    const auto before = [this] { m_seen = seenAnchor(); };
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, before);
    connect(m_model, &QAbstractItemModel::layoutAboutToBeChanged, this, before);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, before);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, before);
    const auto structural = [this] { reset(); };
    connect(m_model, &QAbstractItemModel::modelReset, this, structural);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, structural);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, structural);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, structural);
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                // One changed row is measured alone; a wider range, such as the one sent when the
                // role's config changes, lays out the whole feed again.
                if (first.row() == last.row())
                    rowChanged(first.row());
                else
                    relayout();
            });
    connect(m_delegate, &QAbstractItemDelegate::sizeHintChanged, this,
            [this](const QModelIndex &index) { rowChanged(index.row()); });
    reset();
}

MomentsFeedView::~MomentsFeedView() = default;

void MomentsFeedView::reset()
{
    MessageColumn::Anchor seen;
    seen.kind = MessageColumn::Anchor::Kind::Start;
    // The anchor is used once. A reset with no about-to signal before it, like the constructor's,
    // finds none and begins at the start of the feed.
    if (m_seen)
        seen = *std::exchange(m_seen, std::nullopt);
    QStringList keys;
    const int rows = m_model->rowCount();
    keys.reserve(rows);
    // Long moments are cut on a worker (shown from a stretch until then), read there from the
    // feed's list.
    const QList<Record> &moments = m_delegate->moments();
    QList<int> longOnes;
    for (int i = 0; i < moments.size(); ++i) {
        const Record &moment = moments[i];
        // A record that is not an object yields its own end, so the next test skips it. The length
        // compared is in bytes, not characters.
        const auto it = moment.is_object() ? moment.find("content") : moment.end();
        if (it != moment.end() && it->is_string() &&
            qsizetype(it->get_ref<const std::string &>().size()) >= MarkdownCutCache::MinLength)
            longOnes << i;
    }
    prepareCuts(moments, longOnes);
    for (int row = 0; row < rows; ++row) {
        // A moment keeps its key when rows above it come or go. Rows without an id are keyed by
        // piece number, 3 giving "#3".
        const QString id = m_model->index(row).data(MomentsFeedModel::MomentIdRole).toString();
        keys << (id.isEmpty()
                     ? QStringLiteral("#%1").arg(m_model->index(row).data(MomentsFeedModel::PieceRole).toInt())
                     : id);
    }
    setRowKeys(keys, seen);
}

void MomentsFeedView::rowChanged(int row)
{
    relayout(row >= 0 && row < column().count() ? row : -1);
}

qreal MomentsFeedView::estimatedHeight(int row, qreal width)
{
    // The width is cut to an int the same way in all these calls, because the delegate's layouts
    // belong to one width: 640.8 asks for 640 each time.
    return m_delegate->estimatedHeight(m_model->index(row), int(width));
}

std::optional<qreal> MomentsFeedView::laidHeight(int row, qreal width)
{
    const std::optional<int> height = m_delegate->laidHeight(m_model->index(row), int(width));
    return height ? std::optional<qreal>(*height) : std::nullopt;
}

qreal MomentsFeedView::layoutRow(int row, qreal width, qreal from, qreal to)
{
    return m_delegate->layoutRow(m_model->index(row), int(width), from, to);
}

const MarkdownBubbleText *MomentsFeedView::textOf(int row, QPointF &origin) const
{
    QRect box;
    // This only looks up an existing layout; without one the result is null and origin stays
    // untouched.
    const MarkdownBubbleText *text =
        m_delegate->laidTextOf(m_model->index(row), int(column().width()), &box);
    if (text)
        origin = box.topLeft();
    return text;
}

void MomentsFeedView::releaseRow(int row)
{
    if (MarkdownBubbleText *text = m_delegate->laidTextOf(m_model->index(row), int(column().width()), nullptr))
        text->release();
}

QModelIndex MomentsFeedView::indexAt(const QPoint &pos) const
{
    const int row = rowAtView(pos);
    return row >= 0 ? m_model->index(row) : QModelIndex();
}

QRect MomentsFeedView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= column().count())
        return {};
    return rowRectInView(index.row()).toAlignedRect();
}

void MomentsFeedView::scrollTo(const QModelIndex &index, QAbstractItemView::ScrollHint hint)
{
    if (!index.isValid() || index.row() >= column().count())
        return;
    const int row = index.row();
    // The row is laid out first (a height of its own), then the window placed at it.
    const qreal height = viewport()->height();
    // Worked out anew at each call, since row tops and heights move as rows are laid out. For
    // EnsureVisible with the view at 100 and 500 high, a row at 550 of height 120 ends at 670, so
    // the view goes to 170. A row of height 800 there gives min(550, 850), which shows its top.
    const auto place = [&] {
        const qreal top = column().rowTop(row);
        const qreal rowHeight = column().rowHeight(row);
        switch (hint) {
        case QAbstractItemView::PositionAtTop: return top;
        case QAbstractItemView::PositionAtBottom: return top + rowHeight - height;
        case QAbstractItemView::PositionAtCenter: return top + rowHeight / 2 - height / 2;
        case QAbstractItemView::EnsureVisible: break;
        }
        if (top < viewTop())
            return top;
        if (top + rowHeight > viewTop() + height)
            return std::min(top, top + rowHeight - height);
        return viewTop();
    };
    // Laying out rows replaces estimates with real heights, which can shift the target. It stops
    // once the row's top held still and the view is on target; near the feed's ends clamping may
    // keep it off target, so the rounds are capped.
    for (int round = 0; round < 3; ++round) {
        column().setViewTop(place());
        column().clampView();
        const qreal before = column().rowTop(row);
        column().layoutVisible(column().pointAnchor(row, 0, before - viewTop()));
        if (column().rowTop(row) == before && column().viewTop() == place())
            break;
    }
    // The row was held in place to put it there; the reader reads what is seen now.
    column().forgetHeldAnchor();
    syncScrollBar();
    viewport()->update();
}

void MomentsFeedView::paintEvent(QPaintEvent *event)
{
    prepareFrame();
    m_delegate->takePaintedSpinner(); // what a capture painted off screen does not count
    QPainter painter(viewport());
    const QRectF clip = QRectF(event->rect()).intersected(QRectF(viewport()->rect()));
    painter.setClipRect(clip);
    const qreal top = viewTop();
    QStyleOptionViewItem option;
    option.initFrom(viewport());
    // Rows are looked up in column coordinates: with the view at 1000 and a clip starting at 200,
    // painting begins at the row at 1200.
    for (int row = std::max(0, column().rowAt(top + clip.top())); row < column().count(); ++row) {
        const QRectF rect = rowRectInView(row);
        if (rect.top() >= clip.bottom())
            break;
        option.rect = rect.toAlignedRect();
        m_delegate->paint(&painter, option, m_model->index(row));
    }
    // A partial repaint that drew none says nothing of the rows it left alone.
    const bool spinning = m_delegate->takePaintedSpinner();
    // The timer's own update covers the whole viewport, so the tick after the last spinner has
    // gone reports false here.
    if (spinning || QRegion(viewport()->rect()).subtracted(event->region()).isEmpty())
        MarkdownBubbleTextWidget::keepAnimating(m_spin, spinning);
}

void MomentsFeedView::changeEvent(QEvent *event)
{
    MessageColumnView::changeEvent(event);
    // The moments are laid out again in the new look or language (those in view at once).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange || event->type() == QEvent::LanguageChange) {
        // Old layouts are dropped before the relayout, or it would measure with those of the
        // former look.
        m_delegate->invalidateAll();
        relayout();
    }
}

void MomentsFeedView::hideEvent(QHideEvent *event)
{
    MessageColumnView::hideEvent(event);
    // A hidden viewport gets no paint events, so paintEvent could not end the timer; a spinner
    // painted after the next show reports itself again.
    m_spin.stop();
}

} // namespace vanti::ui
