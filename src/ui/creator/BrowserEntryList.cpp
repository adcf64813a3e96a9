/*
 * Shows bookmarks or history as painted cards under header rows and turns mouse and key input into
 * signals. The view owns a flat model, filled whole by setRows(), and a delegate that paints
 * straight from the model's rows. Painting and hit testing share one buttonRect(), so a button is
 * clickable exactly where it is drawn. Signals name an entry by its `position`, which is separate
 * from its row because headers take up rows too. The view does not reorder or remove entries
 * itself: it asks through a signal and shows what the next setRows() brings.
 */
#include "ui/creator/BrowserEntryList.h"

#include "core/platform/Bilingual.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>

namespace vanti::ui {

namespace {
constexpr int kEntryButton = 32;
constexpr int kEntryPad = 12;
constexpr int kEntryIcon = 24;

QString entryTooltip(BrowserEntryView::Button button)
{
    switch (button) {
    case BrowserEntryView::Button::Edit: return T::pick("编辑", "Edit");
    case BrowserEntryView::Button::Delete: return T::pick("删除", "Delete");
    case BrowserEntryView::Button::Handle: return T::pick("拖动排序", "Drag to reorder");
    default: return {};
    }
}
} // namespace

// ---- BrowserEntryModel ----

void BrowserEntryModel::setRows(QList<BrowserEntryRow> rows)
{
    // A reset makes the view drop its current index and selection; rowOf() finds an entry's row
    // again by its position.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int BrowserEntryModel::rowOf(int position) const
{
    // Headers are passed over whatever their position holds, so the answer is an entry's row or
    // -1.
    for (int i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i].header && m_rows[i].position == position)
            return i;
    return -1;
}

int BrowserEntryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant BrowserEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const BrowserEntryRow &row = m_rows[index.row()];
    if (role == Qt::DisplayRole)
        return row.header ? row.label : row.title;
    if (role == Qt::ToolTipRole && !row.header)
        return PlainText::toolTip(row.url);
    if (role == Qt::AccessibleTextRole)
        return row.header ? row.label : row.title + QLatin1Char(' ') + row.url;
    return {};
}

// ---- BrowserEntryDelegate ----

BrowserEntryDelegate::BrowserEntryDelegate(BrowserEntryView *view)
    : QStyledItemDelegate(view), m_view(view)
{
}

QSize BrowserEntryDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const bool header = m_view->entries()->row(index.row()).header;
    // The gap is part of the row's height, below the card. Whoever needs the card itself takes
    // kGap off the bottom of the row's rectangle again, as paint() and the view's buttonRect() do.
    return {100, (header ? kHeaderHeight : kCardHeight) + kGap};
}

QRect BrowserEntryDelegate::buttonRect(const QRect &card, BrowserEntryView::Kind kind,
                                       BrowserEntryView::Button button)
{
    // Slots count leftwards from the card's right edge. With card.right() at 399, a bookmark's
    // handle starts at 399 - 4 - 32 = 363, delete at 331 and edit at 299; a history card has
    // delete alone, at 363. A button the kind does not have gets an empty rectangle, which paint()
    // skips and which contains no point.
    int slot = 0; // from the right
    if (kind == BrowserEntryView::Kind::Bookmarks) {
        switch (button) {
        case BrowserEntryView::Button::Handle: slot = 1; break;
        case BrowserEntryView::Button::Delete: slot = 2; break;
        case BrowserEntryView::Button::Edit: slot = 3; break;
        default: return {};
        }
    } else if (button == BrowserEntryView::Button::Delete) {
        slot = 1;
    } else {
        return {};
    }
    const int top = card.top() + (card.height() - kEntryButton) / 2;
    return {card.right() - 4 - slot * kEntryButton, top, kEntryButton, kEntryButton};
}

void BrowserEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const ColorScheme &scheme = ShellTheme::scheme();
    const BrowserEntryRow &row = m_view->entries()->row(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (row.header) {
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(scheme.primary);
        painter->drawText(option.rect.adjusted(4, 0, -4, -kGap), Qt::AlignLeft | Qt::AlignBottom,
                          row.label);
        painter->restore();
        return;
    }
    const QRect card = option.rect.adjusted(0, 0, 0, -kGap);
    const bool hovered = option.state & QStyle::State_MouseOver;
    // A drop index is set only during a drag, and mouseMoveEvent() makes the dragged row the
    // current one, so both together pick out the card being dragged.
    const bool dragged = m_view->dropIndex() >= 0 && m_view->currentIndex() == index;
    if (dragged)
        painter->setOpacity(0.5);
    cardlist::paintCard(*painter, card, hovered, option.state & QStyle::State_HasFocus);

    const bool bookmarks = m_view->kind() == BrowserEntryView::Kind::Bookmarks;
    const QRect iconRect(card.left() + kEntryPad, card.top() + (card.height() - kEntryIcon) / 2, kEntryIcon, kEntryIcon);
    ShellTheme::icon(bookmarks ? QStringLiteral("bookmark") : QStringLiteral("globe"),
                     scheme.primary, kEntryIcon)
        .paint(painter, iconRect);

    // The leftmost button of the kind, which is where the text has to stop.
    const QRect firstButton =
        buttonRect(card, m_view->kind(),
                   bookmarks ? BrowserEntryView::Button::Edit : BrowserEntryView::Button::Delete);
    const int left = iconRect.right() + kEntryPad;
    // For a bookmark card from 0 to 399 the icon ends at 35, so the text starts at 47 and is 299 -
    // 8 - 47 = 244 wide. On a card too narrow for any text the width stays at 0 instead of going
    // negative.
    const int width = std::max(0, firstButton.left() - 8 - left);
    QFont titleFont = option.font;
    titleFont.setWeight(QFont::DemiBold);
    QFont small = option.font;
    small.setPointSizeF(option.font.pointSizeF() * 0.88);
    QFont smaller = option.font;
    smaller.setPointSizeF(option.font.pointSizeF() * 0.8);
    const QFontMetrics titleMetrics(titleFont), smallMetrics(small), smallerMetrics(smaller);
    // The 4 is the two gaps of 2 between the three lines, added again as y moves down.
    const int total = titleMetrics.height() + smallMetrics.height() + smallerMetrics.height() + 4;
    int y = card.top() + (card.height() - total) / 2;
    painter->setFont(titleFont);
    painter->setPen(scheme.onSurface);
    painter->drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(row.title, Qt::ElideRight, width));
    y += titleMetrics.height() + 2;
    painter->setFont(small);
    painter->setPen(scheme.onSurfaceVariant);
    painter->drawText(QRect(left, y, width, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(row.url, Qt::ElideRight, width));
    y += smallMetrics.height() + 2;
    painter->setFont(smaller);
    painter->drawText(QRect(left, y, width, smallerMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      smallerMetrics.elidedText(row.detail, Qt::ElideRight, width));

    // The pointer is read at paint time, as the style option only tells that the row is hovered,
    // not which button. The halo keeps up because mouseMoveEvent() repaints the viewport on every
    // move.
    const QPoint mouse = m_view->viewport()->mapFromGlobal(QCursor::pos());
    const struct
    {
        BrowserEntryView::Button button;
        const char *icon;
    } buttons[] = {{BrowserEntryView::Button::Edit, "edit"},
                   {BrowserEntryView::Button::Delete, "delete"},
                   {BrowserEntryView::Button::Handle, "drag"}};
    for (const auto &b : buttons) {
        const QRect area = buttonRect(card, m_view->kind(), b.button);
        if (area.isEmpty())
            continue;
        if (hovered && b.button != BrowserEntryView::Button::Handle && area.contains(mouse))
            cardlist::paintHalo(*painter, area);
        const QColor ink =
            b.button == BrowserEntryView::Button::Delete ? scheme.error : scheme.onSurfaceVariant;
        ShellTheme::icon(QString::fromLatin1(b.icon), ink, 20)
            .paint(painter, area.adjusted(6, 6, -6, -6));
    }
    painter->restore();
}

// ---- BrowserEntryView ----

BrowserEntryView::BrowserEntryView(Kind kind, QWidget *parent)
    : QListView(parent), m_kind(kind), m_model(new BrowserEntryModel(this))
{
    setObjectName(kind == Kind::Bookmarks ? QStringLiteral("bookmarkList")
                                          : QStringLiteral("historyList"));
    setModel(m_model);
    cardlist::setUpView(this);
    // Headers and cards differ in height, so the view must ask for the size of each row.
    setUniformItemSizes(false);
    setItemDelegate(new BrowserEntryDelegate(this));
    // Without tracking, moves would arrive only while a mouse button is held, and the hover
    // cursor, tooltip and halo would not follow the pointer.
    setMouseTracking(true);
}

QRect BrowserEntryView::buttonRect(int row, Button button) const
{
    // Answers in viewport coordinates; a header or a row out of range has no buttons and no card.
    if (row < 0 || row >= m_model->rowCount() || m_model->row(row).header)
        return {};
    const QRect rect = visualRect(m_model->index(row));
    if (!rect.isValid())
        return {};
    const QRect card = rect.adjusted(0, 0, 0, -BrowserEntryDelegate::kGap);
    if (button == Button::Card)
        return card;
    return BrowserEntryDelegate::buttonRect(card, m_kind, button);
}

BrowserEntryView::Button BrowserEntryView::buttonAt(const QPoint &pos, int *row) const
{
    const QModelIndex index = indexAt(pos);
    *row = index.isValid() ? index.row() : -1;
    if (!index.isValid() || m_model->row(index.row()).header)
        return Button::None;
    // The card comes last because its rectangle encloses the buttons. A point in the gap under a
    // card matches none of them, yet *row still names that row.
    for (Button b : {Button::Edit, Button::Delete, Button::Handle, Button::Card})
        if (buttonRect(index.row(), b).contains(pos))
            return b;
    return Button::None;
}

int BrowserEntryView::dropIndexAt(int y) const
{
    // The answer is the row to insert before, headers counted. With three rows of 60 from the top,
    // the centres are at 29, 89 and 149: y = 40 gives 1, and y = 160 gives 3, meaning after the
    // last row.
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const QRect rect = visualRect(m_model->index(r));
        if (y < rect.center().y())
            return r;
    }
    return m_model->rowCount();
}

void BrowserEntryView::mousePressEvent(QMouseEvent *event)
{
    QListView::mousePressEvent(event);
    // Every press starts afresh, so pressing another mouse button during a drag ends the drag
    // without a move.
    m_dropIndex = -1;
    m_pressRow = -1;
    if (event->button() != Qt::LeftButton)
        return;
    int row = -1;
    // A press on any part of a card arms its row, for a click or a drag; headers and gaps leave it
    // unarmed.
    if (buttonAt(event->position().toPoint(), &row) != Button::None) {
        m_pressRow = row;
        m_pressPos = event->position().toPoint();
    }
}

void BrowserEntryView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // The distance counts only until the drag has begun. After that m_dropIndex is set, so coming
    // back near the starting point does not turn the drag into a click.
    if (m_kind == Kind::Bookmarks && m_pressRow >= 0 && (event->buttons() & Qt::LeftButton)
        && (m_dropIndex >= 0
            || (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance())) {
        // Dragging a card: the list follows the pointer and shows where the card would land.
        m_dropIndex = dropIndexAt(pos.y());
        setCurrentIndex(m_model->index(m_pressRow));
        viewport()->setCursor(Qt::ClosedHandCursor);
        viewport()->update();
        return;
    }
    QListView::mouseMoveEvent(event);
    int row = -1;
    const Button button = buttonAt(pos, &row);
    viewport()->setCursor(button == Button::Handle ? Qt::OpenHandCursor
                          : button == Button::None ? Qt::ArrowCursor
                                                   : Qt::PointingHandCursor);
    viewport()->setToolTip(entryTooltip(button));
    viewport()->update();
}

void BrowserEntryView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    // Both are cleared before any signal goes out or an early return is taken, so a handler that
    // replaces the rows finds no press or drag pending.
    const int pressed = std::exchange(m_pressRow, -1);
    const int drop = std::exchange(m_dropIndex, -1);
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    if (drop >= 0) {
        viewport()->unsetCursor();
        viewport()->update();
        // Dropping a card just before or just after itself changes nothing: for row 2 these are
        // drops 2 and 3. Otherwise the signal carries two different measures, the entry's position
        // and the row to insert before, with headers counted.
        if (drop != pressed && drop != pressed + 1)
            Q_EMIT moveRequested(m_model->row(pressed).position, drop);
        return;
    }
    int row = -1;
    const Button button = buttonAt(event->position().toPoint(), &row);
    // A click has to end on the row where it began; within that row, the button under the release
    // decides.
    if (row != pressed)
        return;
    const int position = m_model->row(row).position;
    switch (button) {
    case Button::Edit: Q_EMIT editRequested(position); break;
    case Button::Delete: Q_EMIT deleteRequested(position); break;
    case Button::Card: Q_EMIT opened(position); break;
    case Button::Handle:
    case Button::None: break;
    }
}

void BrowserEntryView::paintEvent(QPaintEvent *event)
{
    // The cards are painted first, so that the drop line lies on top of them.
    QListView::paintEvent(event);
    if (m_dropIndex < 0)
        return;
    QPainter painter(viewport());
    int y = 0;
    // The line runs through the middle of a gap. Each gap belongs to the row above it, so it is
    // half a gap up from the top of the target row or, for a drop at the end, from the bottom of
    // the last row.
    if (m_dropIndex < m_model->rowCount())
        y = visualRect(m_model->index(m_dropIndex)).top() - BrowserEntryDelegate::kGap / 2;
    else if (m_model->rowCount() > 0)
        y = visualRect(m_model->index(m_model->rowCount() - 1)).bottom()
            - BrowserEntryDelegate::kGap / 2;
    painter.setPen(QPen(ShellTheme::scheme().primary, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPoint(8, y), QPoint(viewport()->width() - 8, y));
}

void BrowserEntryView::contextMenuEvent(QContextMenuEvent *event)
{
    int row = -1;
    // A menu asked for with the mouse belongs to the row under the pointer; one asked for from the
    // keyboard belongs to the current row and opens at that row's lower left corner. An invalid
    // index has row -1 and is turned away with the headers.
    if (event->reason() == QContextMenuEvent::Mouse)
        row = indexAt(event->pos()).row();
    else
        row = currentIndex().row();
    if (row < 0 || m_model->row(row).header)
        return event->ignore();
    setCurrentIndex(m_model->index(row));
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : viewport()->mapToGlobal(visualRect(m_model->index(row)).bottomLeft());
    Q_EMIT menuRequested(m_model->row(row).position, at);
}

void BrowserEntryView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().row();
    // Enter and Delete act on entries only; on a header, or with no current row, they go to the
    // list view like any other key.
    const bool entry = row >= 0 && !m_model->row(row).header;
    if (entry && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT opened(m_model->row(row).position);
        return;
    }
    if (entry && event->key() == Qt::Key_Delete) {
        Q_EMIT deleteRequested(m_model->row(row).position);
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace vanti::ui
