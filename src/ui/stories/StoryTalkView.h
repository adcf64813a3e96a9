#pragma once

#include <QAbstractScrollArea>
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
// Each talk keeps its text layout, made once per width; a talk not yet laid out counts with an
// estimated height, so a long story opens without laying out what is not on screen. The list
// is anchored at its end: rows laid out above the view do not move what is shown.
class StoryTalkView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit StoryTalkView(StoryReaderState *state, QWidget *parent = nullptr);
    ~StoryTalkView() override;

    void scrollToEnd();
    bool isAtEnd() const;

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
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row;
    void rebuild();
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(int first, int last);
    void onMenuChanged(const QString &identity, bool open);
    Row makeRow(int modelRow) const;
    // Lays the row out for the current width (once); true when its height changed.
    bool ensureLaidOut(Row &row);
    qreal textWidthFor(const Row &row) const;
    qreal rowHeight(const Row &row) const;
    void recomputeTops();
    void syncScrollBar();
    qreal contentHeight() const;
    int rowAt(qreal contentY) const;
    // Lays out what the viewport shows, keeping its end anchored.
    void layOutVisible();
    void paintRow(QPainter &painter, Row &row, qreal y, bool moreShown);
    void setHoverRow(int row);
    qreal menuProgress(const Row &row) const;
    QRectF bubbleIn(const Row &row, qreal y) const;
    QRectF actionIn(const Row &row, qreal y, int button) const;
    QRectF moreIn(const Row &row, qreal y) const;
    void showTalkMenu(int row, const QPoint &globalPos);

    StoryReaderState *m_state;
    std::vector<Row> m_rows;
    std::vector<qreal> m_tops;
    qreal m_width = -1;
    qreal m_fromEnd = 0; // distance of the viewport's bottom from the list's end
    bool m_syncing = false;
    int m_layouts = 0;
    int m_pressedRow = -1;
    int m_hoverRow = -1;
    QHash<QString, qreal> m_menuProgress; // identity → 0..1 of its action row
    QVariantAnimation m_menuAnimation;
    QString m_animatedOpen;   // the row opening
    QString m_animatedClosed; // the row closing
};

} // namespace vanti::ui
