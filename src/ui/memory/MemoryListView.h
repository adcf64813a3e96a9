#pragma once

#include "ui/memory/MemoryRowDelegate.h"

#include <QListView>
#include <functional>

class QMenu;

namespace vanti::ui {

// The memories of the memory page, painted by a MemoryRowDelegate. The view changes nothing
// itself, it reports what the user asked for: a click on a switch (or Space) to switch the
// memory; on a row to unfold it (normal mode) or tick it (multi-select mode); F2 to edit and
// Delete to delete it. The "…" button, a right click and the menu key open the row's menu
// (normal mode). In reorder mode a row is dragged by its handle (or moved with Ctrl+Up and Ctrl+Down);
// the drop reports the old index and the new one counted before the move.
class MemoryListView : public QListView
{
    Q_OBJECT
public:
    explicit MemoryListView(const MemoryPageState &state, QWidget *parent = nullptr);

    void setRowDelegate(MemoryRowDelegate *delegate);
    // The menu of a row (Edit, Delete), shown by its "…" button, a right click and the menu key.
    void setMenuFactory(std::function<QMenu *(int row)> factory) { m_menuFactory = std::move(factory); }
    MemoryRowDelegate *rowDelegate() const { return m_delegate; }

    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    // Where a part of a row lies, in viewport coordinates.
    QRect partRect(int row, MemoryRowPart part) const;
    MemoryRowPart partAt(const QPoint &viewportPos, int *row = nullptr) const;

    int hoveredRow() const { return m_hoverRow; }
    MemoryRowPart hoveredPart() const { return m_hoverPart; }
    int draggedRow() const { return m_dragRow; }

Q_SIGNALS:
    void enabledToggled(int row, bool enabled);
    void expandRequested(int row);
    void selectionToggled(int row);
    void editRequested(int row);
    void deleteRequested(int row);
    void reorderRequested(int from, int to);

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
    void setHover(int row, MemoryRowPart part);
    // Where a drag at the viewport position would drop: 0 … rowCount.
    int dropIndexAt(const QPoint &viewportPos) const;
    void clickRow(int row, MemoryRowPart part);

    const MemoryPageState &m_state;
    MemoryRowDelegate *m_delegate = nullptr;
    std::function<QMenu *(int row)> m_menuFactory;
    int m_hoverRow = -1;
    MemoryRowPart m_hoverPart = MemoryRowPart::None;
    int m_pressRow = -1;
    MemoryRowPart m_pressPart = MemoryRowPart::None;
    int m_dragRow = -1;
    int m_dropIndex = -1;
};

} // namespace vanti::ui
