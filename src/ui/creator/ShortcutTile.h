#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;
class QTimer;
class QToolButton;

namespace vanti::ui {

// A dashed rounded outline in the theme's primary colour: where a dragged shortcut would land.
void paintDashedBox(QPainter &painter, const QRectF &box);

// One creator shortcut: its icon above its label on a rounded tile, 80 px high. A click runs
// it; moving the pressed mouse past the drag distance, or holding it 500 ms, drags its id. It
// takes dragged ids too (drawn over a dashed outline while one hovers). Its context menu and
// its "…" button offer the move to the other section, so no move needs a drag.
class ShortcutTile : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 80;
    static const char *mimeType();

    ShortcutTile(const QString &id, const QString &label, const QString &icon,
                 QWidget *parent = nullptr);

    QString id() const { return m_id; }
    QString label() const { return m_label; }
    QToolButton *moreButton() const { return m_more; }

    // A tile whose page does not exist yet: dimmed, with a tooltip, a click does nothing (it
    // can still be moved).
    void setAvailable(bool available);
    bool isAvailable() const { return m_available; }
    // The label of the menu entry that moves it ("Move to Favorites" / "Move to Others").
    void setMoveLabel(const QString &label) { m_moveLabel = label; }
    // Drawn faded: this tile is the one being dragged.
    void setDragging(bool dragging);
    // Drawn over a dashed outline: a dragged id hovers over it.
    void setDropHover(bool hover);
    bool dropHover() const { return m_dropHover; }

Q_SIGNALS:
    void clicked(const QString &id);
    void moveRequested(const QString &id);
    void droppedOn(const QString &draggedId, const QString &targetId);
    // Around a drag of this tile (the drop happens in between).
    void dragStarted();
    void dragFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void startDrag();
    void showMenu(const QPoint &globalPos);
    QPixmap chip() const;

    QString m_id;
    QString m_label;
    QString m_icon;
    QString m_moveLabel;
    bool m_available = true;
    bool m_dragging = false;
    bool m_dropHover = false;
    bool m_pressed = false;
    QPoint m_pressPos;
    QTimer *m_longPress = nullptr;
    QToolButton *m_more = nullptr;
};

} // namespace vanti::ui
