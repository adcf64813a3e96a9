#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

class QIcon;
class QMenu;

namespace vanti::ui {

// A list of painted cards (one delegate paints every row; no widget per row) whose cards carry
// buttons. It keeps where the pointer is for the hover marks (forgotten when it leaves or the
// list hides), turns a press and a release on the same button of the same card into a click,
// shows the buttons' tool tips as plain text, turns the pointer into a hand over what can be
// clicked, and opens a card's menu from a right click or the menu key.
class CardListView : public QListView
{
    Q_OBJECT
public:
    // The card itself, outside its buttons.
    static constexpr int kCardPart = 0;
    // A button of a card, in viewport coordinates.
    struct Button
    {
        int part = kCardPart;
        QRect area;
        QString tip;
    };

    explicit CardListView(QWidget *parent = nullptr);

    // Where the pointer is over the viewport; (-1, -1) when it is elsewhere.
    const QPoint &hoverPos() const { return m_hoverPos; }
    // The button of a row at a viewport position, else kCardPart.
    int partAt(int row, const QPoint &pos) const;

    // The menu of a row, owned by `parent`.
    virtual QMenu *makeMenu(int row, QWidget *parent) = 0;

protected:
    // The buttons of a row, in viewport coordinates.
    virtual QList<Button> buttons(int row) const = 0;
    // A click: press and release on the same part of the same row.
    virtual void partClicked(int row, int part) = 0;
    // Whether the pointer shows a hand over a part. By default over every button, and over the
    // card itself when cards are clicked (setCardClicks).
    virtual bool clickable(int row, int part) const;
    // The tip over the card outside its buttons; none by default.
    virtual QString cardTip(int row) const;
    // A double click on the card outside its buttons; nothing by default (the first click has
    // done its work). A double click on a button is a second click.
    virtual void cardDoubleClicked(int row);
    // Where the menu key opens a row's menu: under this area's bottom left.
    virtual QRect menuAnchor(int row) const = 0;

    // Whether a press on a card outside its buttons starts a click (else the list handles it).
    void setCardClicks(bool on) { m_cardClicks = on; }
    // Adds an entry to a row's menu that runs `act` with the row's current place, and does
    // nothing when the list was reloaded while the menu was open.
    QAction *addRowAction(QMenu *menu, int row, const QIcon &icon, const QString &text,
                          const QString &name, std::function<void(int row)> act);

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPoint m_hoverPos{-1, -1};
    bool m_cardClicks = false;
    // The row (-1: none) and the part a press started on.
    int m_pressedRow = -1;
    int m_pressedPart = kCardPart;
};

// The delegate of such a list: every card of one height, the view's pointer at hand.
class CardDelegate : public QStyledItemDelegate
{
public:
    CardDelegate(CardListView *view, int rowHeight, int minimumWidth);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // Whether the pointer is over `area` (viewport coordinates).
    bool hovered(const QRect &area) const { return area.contains(m_view->hoverPos()); }
    // A round icon button: the halo while the pointer is over it, then the icon.
    void paintIconButton(QPainter &painter, const QRect &area, const QString &icon,
                         const QColor &ink, bool halo) const;

private:
    const CardListView *m_view;
    int m_rowHeight;
    int m_minimumWidth;
};

// A list model over a list of items, reset whole when they change.
template <class Item> class CardListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void setItems(const QList<Item> &items)
    {
        beginResetModel();
        m_items = items;
        endResetModel();
    }
    const QList<Item> &items() const { return m_items; }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_items.size());
    }

protected:
    // The item of an index, or null outside the list.
    const Item *itemAt(const QModelIndex &index) const
    {
        return index.isValid() && index.row() < m_items.size() ? &m_items.at(index.row()) : nullptr;
    }

private:
    QList<Item> m_items;
};

} // namespace vanti::ui
