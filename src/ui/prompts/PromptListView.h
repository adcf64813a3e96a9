#pragma once

#include "ui/prompts/PromptRowPainter.h"

#include <QListView>
#include <QTimer>

namespace vanti::ui {

class PromptRowDelegate;

// The list of a prompt page, drawn by a PromptRowDelegate: a click on a part of a row (a label,
// the "…" button, a switch) is reported as that part; rows are dragged to a new place by their
// handle, or moved with Alt+Up / Alt+Down; right-click and the menu key ask for the row's menu.
// The view changes nothing itself: the page acts on what it reports.
class PromptListView : public QListView
{
    Q_OBJECT
public:
    explicit PromptListView(QWidget *parent = nullptr);

    void setRowDelegate(PromptRowDelegate *delegate);
    PromptRowDelegate *rowDelegate() const { return m_delegate; }
    // Whether rows can be moved (by their handle and the keyboard).
    void setReorderEnabled(bool enabled) { m_reorder = enabled; }
    bool isReorderEnabled() const { return m_reorder; }
    // What Space does on the current row (Enter always activates the row).
    void setSpacePart(PromptRowPart part) { m_spacePart = part; }

    // The option a row is drawn with, and where one of its parts lies (viewport coordinates).
    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    QRect partRect(int row, PromptRowPart part) const;
    PromptRowPart partAt(const QPoint &viewportPos, int *row = nullptr) const;

    int hoveredRow() const { return m_hoverRow; }
    PromptRowPart hoveredPart() const { return m_hoverPart; }
    // While a row is dragged: its row and the place it would be dropped at (0 to rowCount()).
    bool isDragging() const { return m_dragging; }
    int dropIndex() const { return m_drop; }

Q_SIGNALS:
    void partClicked(int row, vanti::ui::PromptRowPart part, const QPoint &globalPos);
    // `to` counts places before the row is taken out: rowCount() drops it behind the last.
    void moveRequested(int from, int to);
    void contextMenuRequested(int row, const QPoint &globalPos);
    void deleteRequested(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setHover(int row, PromptRowPart part);
    int dropIndexAt(int y) const;
    void updateDrag(const QPoint &pos);
    void endDrag(bool drop);
    void autoScrollStep();

    PromptRowDelegate *m_delegate = nullptr;
    bool m_reorder = false;
    PromptRowPart m_spacePart = PromptRowPart::Row;
    int m_hoverRow = -1;
    PromptRowPart m_hoverPart = PromptRowPart::None;
    int m_pressRow = -1;
    PromptRowPart m_pressPart = PromptRowPart::None;
    QPoint m_pressPos;
    bool m_dragging = false;
    int m_drop = -1;
    QPoint m_lastDragPos;
    QTimer m_autoScroll;
};

} // namespace vanti::ui
