#pragma once

#include "core/platform/Json.h"
#include "ui/bubbles/MessageColumn.h"

#include <QAbstractScrollArea>
#include <memory>
#include <string>
#include <vector>

namespace vanti {
class MarkdownCutHold;
}

namespace vanti::ui {

// A MessageColumn on screen: a scroll area whose scroll bar moves the column's window. It lays
// out what comes into view as it scrolls, as its size changes and before each frame, with what
// is seen kept in place, so a view of messages only says what its rows are
// (MessageColumn::Rows, usually the view itself) and how each is painted: the chat, a topic, a
// story's talks, a chat search, the share preview and the moments feed scroll the same way.
//
// A subclass paints the rows between viewTop() and the viewport's bottom (column().rowAt()
// finds the first), each with the viewport as clip, after prepareFrame().
class MessageColumnView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // A column of its own over `rows`.
    explicit MessageColumnView(MessageColumn::Rows &rows, QWidget *parent = nullptr);
    // A column that something else holds (and draws elsewhere too).
    explicit MessageColumnView(MessageColumn &column, QWidget *parent = nullptr);
    ~MessageColumnView() override;

    MessageColumn &column() { return *m_column; }
    const MessageColumn &column() const { return *m_column; }

    void scrollToEnd();
    void scrollToStart();
    bool isAtEnd() const { return m_column->fromEnd() <= 0; }
    // The column's y at the viewport's top.
    qreal viewTop() const { return m_column->viewTop(); }
    // Where a row lies in the viewport.
    QRectF rowRectInView(int row) const;
    // The row under a point of the viewport, and the point in its coordinates.
    int rowAtView(const QPointF &pos, QPointF *inRow = nullptr) const;

    // A widget under the last row, as wide as the view, `gap` below it (a "Load more" button):
    // it scrolls with the rows. updateFooter() after it changed its height or was shown or
    // hidden.
    void setFooter(QWidget *footer, qreal gap);
    void updateFooter();
    // Room above the first row and below the last (the footer's added to it).
    void setSpace(qreal lead, qreal trail);

protected:
    // What is seen now, to keep in place through a change of the rows: taken before the rows
    // change (it asks the rows as they are).
    MessageColumn::Anchor seenAnchor() const { return m_column->captureAnchor(m_followEnd); }
    // The rows anew, top to bottom, by key, with `seen` kept in place.
    void setRowKeys(const QStringList &keys, const MessageColumn::Anchor &seen);
    // Heights asked again after a change (of `row` only, or of any), the rows in view laid out,
    // what is seen kept in place.
    void relayout(int row = -1);
    void relayout(int row, const MessageColumn::Anchor &anchor);
    // What came into view is laid out before a frame paints it.
    void prepareFrame();
    // The long texts of the rows, cut on a worker and kept while the view lives (the short ones
    // are left out). A row whose text asks for its cut there (cutOnWorker in its inputs) is
    // shown from a stretch around what is seen until the cut is back, so that opening a view
    // of long messages never cuts one whole on the UI thread; the rows in view are laid out
    // again as their cuts arrive.
    void prepareCuts(std::vector<std::string> utf8Texts);
    void prepareCuts(const QStringList &texts);
    // The "content" of these rows of `records`, read on the worker from the list (shared, not
    // copied).
    void prepareCuts(const QList<Record> &records, const QList<int> &rows);
    // A window at most this far from the column's end follows it (a growing reply, new rows).
    void setFollowEnd(qreal distance) { m_followEnd = distance; }
    qreal followEnd() const { return m_followEnd; }
    // The width the rows are laid out at (the viewport's by default).
    virtual qreal rowWidth() const;
    void syncScrollBar();

    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void setUp();
    void placeFooter();
    void takeCuts();
    MarkdownCutHold &cutHold();

    std::unique_ptr<MessageColumn> m_own;
    MessageColumn *m_column;
    qreal m_followEnd = 0;
    bool m_syncing = false;
    qreal m_lead = 0;
    qreal m_trail = 0;
    QWidget *m_footer = nullptr;
    std::unique_ptr<MarkdownCutHold> m_cuts;
    qreal m_footerGap = 0;
};

} // namespace vanti::ui
