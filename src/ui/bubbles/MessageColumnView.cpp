/*
 * Shows a column of messages in a scroll area and keeps the column, the scroll bar and the footer
 * in step. A change of rows or size goes one way: take an anchor for what is seen, give the column
 * its new keys, height or width, lay out what is visible around that anchor, then sync the bar and
 * repaint. The column holds the true position and the bar mirrors it; the bar's value is read back
 * only outside a sync, which m_syncing marks.
 */
#include "ui/bubbles/MessageColumnView.h"

#include "core/chat/MarkdownCutCache.h"
#include "ui/bubbles/MarkdownBubbleText.h"

#include <QScrollBar>
#include <QStyle>
#include <cmath>

namespace vanti::ui {

MessageColumnView::MessageColumnView(MessageColumn::Rows &rows, QWidget *parent)
    : QAbstractScrollArea(parent), m_own(std::make_unique<MessageColumn>(rows)),
      m_column(m_own.get())
{
    setUp();
}

MessageColumnView::MessageColumnView(MessageColumn &column, QWidget *parent)
    : QAbstractScrollArea(parent), m_column(&column)
{
    setUp();
}

void MessageColumnView::setUp()
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
}

MessageColumnView::~MessageColumnView() = default;

MarkdownCutHold &MessageColumnView::cutHold()
{
    // The hold and the connection are made together at the first request, so takeCuts() is
    // connected once however many times texts are prepared.
    if (!m_cuts) {
        m_cuts = std::make_unique<MarkdownCutHold>();
        connect(MarkdownCutCache::notifier(), &MarkdownCutNotifier::prepared, this,
                [this] { takeCuts(); });
    }
    return *m_cuts;
}

void MessageColumnView::prepareCuts(std::vector<std::string> utf8Texts)
{
    // The length compared here is in UTF-8 bytes, not characters.
    std::erase_if(utf8Texts, [](const std::string &text) {
        return qsizetype(text.size()) < MarkdownCutCache::MinLength;
    });
    if (!utf8Texts.empty())
        cutHold().prepare(std::move(utf8Texts));
}

void MessageColumnView::prepareCuts(const QStringList &texts)
{
    QStringList longOnes;
    for (const QString &text : texts)
        if (MarkdownCutCache::isHeldLength(text.size()))
            longOnes << text;
    if (!longOnes.isEmpty())
        cutHold().prepare(longOnes);
}

void MessageColumnView::prepareCuts(const QList<Record> &records, const QList<int> &rows)
{
    if (!rows.isEmpty())
        cutHold().prepare(records, rows);
}

void MessageColumnView::takeCuts()
{
    if (m_column->count() == 0)
        return;
    const qreal margin = m_column->layoutMargin();
    const qreal top = m_column->viewTop();
    const int first = std::max(0, m_column->rowAt(top - margin));
    const int last = std::min(m_column->count() - 1,
                              m_column->rowAt(top + viewport()->height() + margin));
    for (int row = first; row <= last; ++row) {
        QPointF origin;
        const MarkdownBubbleText *text = m_column->textIn(row, origin);
        // One waiting row is enough: the relayout asks every row again, so the loop ends there.
        // When no row near the window waits for a cut, nothing is laid out or repainted.
        if (text && text->waitsForCut()) {
            relayout(-1, m_column->captureAnchor(m_followEnd));
            viewport()->update();
            return;
        }
    }
}

qreal MessageColumnView::rowWidth() const
{
    int width = viewport()->width();
    // Rows that will not fit without the scroll bar are laid out at the width it leaves them
    // once it comes (it takes its room from the viewport): else every row in view is laid out
    // twice as a chat opens, at each width.
    const QScrollBar *bar = verticalScrollBar();
    // With a viewport 400 wide, a bar 14 wide and content that is too tall, this gives 386; once
    // the bar shows, the viewport itself is 386 and nothing more is taken off. A transient bar
    // lies over the content and takes no room.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && !bar->isVisibleTo(this) &&
        !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar) &&
        m_column->contentHeight() > viewport()->height())
        width -= bar->sizeHint().width();
    return std::max(1, width);
}

void MessageColumnView::syncScrollBar()
{
    m_column->clampView();
    // Setting the bar's range or value calls scrollContentsBy() at once. Without the flag that
    // call would move the window to the bar's whole-number value in the middle of the sync.
    m_syncing = true;
    m_column->syncScrollBar(*verticalScrollBar());
    m_syncing = false;
    // The footer's place depends on viewTop(), so it is set again whenever the window may have
    // moved.
    placeFooter();
}

void MessageColumnView::setSpace(qreal lead, qreal trail)
{
    m_lead = lead;
    m_trail = trail;
    updateFooter();
}

void MessageColumnView::setFooter(QWidget *footer, qreal gap)
{
    m_footer = footer;
    m_footerGap = gap;
    if (m_footer) {
        // (A widget given a new parent is hidden until shown again.)
        m_footer->setParent(viewport());
        m_footer->show();
    }
    updateFooter();
}

void MessageColumnView::updateFooter()
{
    qreal trail = m_trail;
    // isHidden() is true only for a footer hidden itself, so one in a view that is not on screen
    // yet still gets its room.
    if (m_footer && !m_footer->isHidden())
        trail += m_footerGap + m_footer->sizeHint().height();
    m_column->setSpace(m_lead, trail);
    syncScrollBar();
}

void MessageColumnView::placeFooter()
{
    if (!m_footer || m_footer->isHidden())
        return;
    const int height = m_footer->sizeHint().height();
    // Counts back from the column's end, past the plain trail and the footer's own height. With
    // content 1000, trail 8, height 40 and viewTop 700 the footer's top is at 252.
    const qreal top = m_column->contentHeight() - m_trail - height - viewTop();
    m_footer->setGeometry(0, int(std::round(top)), viewport()->width(), height);
}

void MessageColumnView::setRowKeys(const QStringList &keys, const MessageColumn::Anchor &seen)
{
    m_column->setViewHeight(viewport()->height());
    // The rows first: a new width asks the heights of the rows as they are now.
    m_column->setKeys(keys);
    // rowWidth() reads the content height to foresee the scroll bar, so it too depends on the new
    // keys being set.
    m_column->setWidth(rowWidth());
    m_column->layoutVisible(seen);
    syncScrollBar();
    viewport()->update();
}

void MessageColumnView::relayout(int row)
{
    relayout(row, m_column->captureAnchor(m_followEnd));
}

void MessageColumnView::relayout(int row, const MessageColumn::Anchor &anchor)
{
    const qreal width = rowWidth();
    m_column->setViewHeight(viewport()->height());
    // A new width makes the column ask every height again, so `row` matters only while the width
    // stays the same.
    if (width != m_column->width())
        m_column->setWidth(width); // asks every height again
    else
        m_column->heightsChanged(row);
    m_column->layoutVisible(anchor);
    syncScrollBar();
    viewport()->update();
}

void MessageColumnView::prepareFrame()
{
    if (m_column->count() == 0)
        return;
    // The anchor is taken without m_followEnd here and in scrollContentsBy(): a reader who
    // scrolled 10 up from the end is not pulled back to it by a paint or a scroll, even if the
    // follow distance is 40.
    if (m_column->layoutVisible(m_column->captureAnchor()))
        syncScrollBar();
}

void MessageColumnView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void MessageColumnView::scrollContentsBy(int dx, int dy)
{
    // The distances are not needed: the new position is read from the bar, and the whole viewport
    // is repainted instead of being shifted.
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    if (m_syncing)
        return;
    m_column->scrolledTo(*verticalScrollBar());
    // What scrolled into view is laid out at once (the frame paints it), with what was seen
    // kept where the scroll put it.
    if (m_column->layoutVisible(m_column->captureAnchor()))
        syncScrollBar();
    viewport()->update();
}

void MessageColumnView::scrollToEnd()
{
    m_column->setFromEnd(0);
    // A default Anchor is of kind End, so the window stays at the end while estimated heights near
    // it are replaced by real ones.
    m_column->layoutVisible(MessageColumn::Anchor{});
    syncScrollBar();
    viewport()->update();
}

void MessageColumnView::scrollToStart()
{
    MessageColumn::Anchor start;
    start.kind = MessageColumn::Anchor::Kind::Start;
    m_column->layoutVisible(start);
    syncScrollBar();
    viewport()->update();
}

QRectF MessageColumnView::rowRectInView(int row) const
{
    // A row out of range gives an empty rectangle. A valid row may still lie outside the viewport:
    // with its top at 500 and viewTop 620, y is -120.
    if (row < 0 || row >= m_column->count())
        return {};
    return QRectF(0, m_column->rowTop(row) - viewTop(), viewport()->width(), m_column->rowHeight(row));
}

int MessageColumnView::rowAtView(const QPointF &pos, QPointF *inRow) const
{
    const qreal y = viewTop() + pos.y();
    const int row = m_column->rowUnder(y);
    // When no row lies under the point, the result is -1 and *inRow keeps its old value.
    if (row >= 0 && inRow)
        *inRow = QPointF(pos.x(), y - m_column->rowTop(row));
    return row;
}

} // namespace vanti::ui
