#pragma once

#include "ui/bubbles/MessageColumnView.h"

#include <QAbstractItemView>
#include <QModelIndex>
#include <QTimer>

namespace vanti::ui {

class MomentsFeedDelegate;
class MomentsFeedModel;

// The moments feed on screen: the model's rows in a MessageColumn, painted by the delegate. Only
// the rows in or near the view are laid out, a long moment only in the part of its text that
// is seen; a row laid out elsewhere does not move what is shown. While a turning spinner shows
// in it (start-up, a refresh, a reply being typed) it repaints at the spinners' rate; with none
// on screen no timer runs.
class MomentsFeedView : public MessageColumnView, protected MessageColumn::Rows
{
    Q_OBJECT
public:
    MomentsFeedView(MomentsFeedModel *model, MomentsFeedDelegate *delegate, QWidget *parent = nullptr);
    ~MomentsFeedView() override;

    MomentsFeedModel *model() const { return m_model; }
    // The row under a point of the viewport (invalid when none).
    QModelIndex indexAt(const QPoint &pos) const;
    // Where a row lies in the viewport.
    QRect visualRect(const QModelIndex &index) const;
    // Scrolls so that the row shows where the hint says (laid out there).
    void scrollTo(const QModelIndex &index,
                  QAbstractItemView::ScrollHint hint = QAbstractItemView::EnsureVisible);
    // The rows asked again: their number, heights and places, what is seen kept in place.
    void reset();
    // A row's layout changed (its height may have).
    void rowChanged(int row);
    bool ticking() const { return m_spin.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    MomentsFeedModel *m_model;
    MomentsFeedDelegate *m_delegate;
    QTimer m_spin;
    // What was seen before the model's rows changed.
    std::optional<MessageColumn::Anchor> m_seen;
};

} // namespace vanti::ui
