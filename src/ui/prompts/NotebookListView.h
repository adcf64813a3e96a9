#pragma once

#include "ui/prompts/NotebookEntryDelegate.h"

#include <QListView>

namespace vanti::ui {

// The entries of a notebook page, painted by a NotebookEntryDelegate. A click on a row (or
// Enter, Space) asks to fold or unfold it; the "…" button, a right click and the menu key ask
// for its menu; F2 asks to edit it and Delete to delete it. The view changes nothing itself.
class NotebookListView : public QListView
{
    Q_OBJECT
public:
    explicit NotebookListView(QWidget *parent = nullptr);

    void setRowDelegate(NotebookEntryDelegate *delegate);
    NotebookEntryDelegate *rowDelegate() const { return m_delegate; }

    // The option a row is drawn with, and where one of its parts lies (viewport coordinates).
    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    QRect partRect(int row, NotebookRowPart part) const;
    NotebookRowPart partAt(const QPoint &viewportPos, int *row = nullptr) const;

    int hoveredRow() const { return m_hoverRow; }
    NotebookRowPart hoveredPart() const { return m_hoverPart; }

Q_SIGNALS:
    void expandRequested(int row);
    void menuRequested(int row, const QPoint &globalPos);
    void editRequested(int row);
    void deleteRequested(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setHover(int row, NotebookRowPart part);

    NotebookEntryDelegate *m_delegate = nullptr;
    int m_hoverRow = -1;
    NotebookRowPart m_hoverPart = NotebookRowPart::None;
    // A click needs the press and the release on the same part of the same row.
    int m_pressRow = -1;
    NotebookRowPart m_pressPart = NotebookRowPart::None;
};

} // namespace vanti::ui
