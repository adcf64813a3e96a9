#pragma once

#include <QListView>
#include <QStyledItemDelegate>

namespace vanti::ui {

class CommonTextsModel;

// The painted rows of the common texts page. In normal mode a card holds the title, and the
// copy, expand, edit and delete buttons; an expanded card shows the whole text under them in a
// 60 px box that scrolls with the wheel. In multi-select mode a card holds a check box, the
// title and two lines of the text, and a click anywhere on it ticks it.
class CommonTextsView : public QListView
{
    Q_OBJECT
public:
    enum class Button { None, Copy, Expand, Edit, Delete, Row };

    explicit CommonTextsView(CommonTextsModel *model, QWidget *parent = nullptr);

    CommonTextsModel *textsModel() const { return m_model; }
    // Where a row's button is, in viewport coordinates (empty when the row has none).
    QRect buttonRect(int row, Button button) const;
    // Scroll offset of an expanded row's text box.
    int textOffset(quint64 key) const { return m_offsets.value(key); }

Q_SIGNALS:
    void buttonClicked(int row, CommonTextsView::Button button);
    void menuRequested(int row, const QPoint &globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class CommonTextsDelegate;
    Button buttonAt(const QPoint &pos, int *row) const;

    CommonTextsModel *m_model = nullptr;
    QHash<quint64, int> m_offsets;
};

class CommonTextsDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    static constexpr int kLineHeight = 44;
    static constexpr int kBoxHeight = 60;
    static constexpr int kMultiHeight = 76;

    explicit CommonTextsDelegate(CommonTextsView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // A button's place inside a row's rectangle.
    static QRect buttonRect(const QRect &row, CommonTextsView::Button button, bool multiSelect);
    static QRect textBox(const QRect &row);

private:
    CommonTextsView *m_view;
};

} // namespace vanti::ui
