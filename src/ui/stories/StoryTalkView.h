#pragma once

#include "ui/bubbles/MessageColumnView.h"

#include <QHash>
#include <QVariantAnimation>
#include <functional>
#include <memory>
#include <vector>

namespace vanti {
class StoryReaderState;
}

namespace vanti::ui {

class MarkdownBubbleText;

// The reader's talks, painted from the reader's talk model: asides centred at 60 % opacity
// without name or avatar, dialogue with the role's name over its avatar and a bubble, the main
// role's on the right. Under a talk its action row (Copy, Rewrite sentence, Rewrite subsequent)
// opens and closes over 300 ms; a click on a talk toggles it. A right-click, or the "…" beside
// a bubble, offers Edit and Delete.
//
// The talks lie in a MessageColumn: only those in or near the view are laid out, a long one
// only in the part that is seen, and a talk not yet laid out counts with a height estimated
// from its text, so a long story opens without laying out what is not on screen. The list
// opens at its end and follows new talks there; laid out elsewhere, rows do not move what is
// shown.
class StoryTalkView : public MessageColumnView, protected MessageColumn::Rows
{
    Q_OBJECT
public:
    explicit StoryTalkView(StoryReaderState *state, QWidget *parent = nullptr);
    ~StoryTalkView() override;

    // Where things lie in the viewport (tests); empty when the row is not laid out.
    QRect bubbleRect(int row) const;
    QRect actionRect(int row, int button) const; // 0 Copy, 1 Rewrite sentence, 2 Rewrite subsequent
    QRect moreRect(int row) const;
    // Whether the row's "…" is drawn: on the row under the mouse, on a row whose actions are
    // open and on a busy row (its spinner dot). Its place takes clicks either way.
    bool isMoreShown(int row) const;
    // How far the row's action row is open: 0 closed, 1 open.
    qreal actionRowOpening(int row) const;
    // How many rows were ever laid out (benchmarks, tests).
    int layoutCount() const { return m_layouts; }
    // Paints one frame into `painter` (benchmarks).
    void paintFrame(QPainter &painter);

    std::function<void(const QString &identity)> onEdit;
    std::function<void(const QString &identity)> onDelete;

Q_SIGNALS:
    void contextMenuShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

    qreal estimatedHeight(int row, qreal width) override;
    std::optional<qreal> laidHeight(int row, qreal width) override;
    qreal layoutRow(int row, qreal width, qreal from, qreal to) override;
    const MarkdownBubbleText *textOf(int row, QPointF &origin) const override;
    void releaseRow(int row) override;

private:
    struct Row;
    void rebuild();
    // The rows' keys to the column (a talk's identity, told apart when two share one), with
    // `seen` kept in place.
    void placeRows(const MessageColumn::Anchor &seen);
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(int first, int last);
    void onMenuChanged(const QString &identity, bool open);
    Row makeRow(int modelRow) const;
    qreal textWidthFor(const Row &row, qreal width) const;
    // Laid out for the view's width now.
    bool isLaidOut(const Row &row) const;
    // The room around the text: the name, the bubble's padding, the action row and the gap.
    qreal heightAround(const Row &row, qreal textHeight) const;
    int rowAt(qreal contentY) const;
    void paintRow(QPainter &painter, Row &row, qreal y, bool moreShown, const QRectF &clip);
    void setHoverRow(int row);
    qreal menuProgress(const Row &row) const;
    QRectF bubbleIn(const Row &row, qreal y) const;
    QRectF actionIn(const Row &row, qreal y, int button) const;
    QRectF moreIn(const Row &row, qreal y) const;
    void showTalkMenu(int row, const QPoint &globalPos);

    StoryReaderState *m_state;
    std::vector<Row> m_rows;
    MessageColumn::TextMetrics m_metrics;
    int m_layouts = 0;
    int m_pressedRow = -1;
    int m_hoverRow = -1;
    QHash<QString, qreal> m_menuProgress; // identity → 0..1 of its action row
    QVariantAnimation m_menuAnimation;
    QString m_animatedOpen;   // the row opening
    QString m_animatedClosed; // the row closing
};

} // namespace vanti::ui
