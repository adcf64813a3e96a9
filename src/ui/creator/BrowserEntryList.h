#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

namespace vanti::ui {

// The painted lists of the browser's two manager pages: entry cards (icon, title, address and
// a small third line) and, for the history, day headers between them. Each entry row carries
// its record's position in the page's list, which is what every signal reports.
struct BrowserEntryRow
{
    bool header = false;
    QString label; // a header's text
    QString title;
    QString url;
    QString detail; // the added line or the visit time
    int position = -1;
};

class BrowserEntryModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<BrowserEntryRow> rows);
    const QList<BrowserEntryRow> &rows() const { return m_rows; }
    const BrowserEntryRow &row(int index) const { return m_rows.at(index); }
    // The display row of a list position (-1 when none shows it).
    int rowOf(int position) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<BrowserEntryRow> m_rows;
};

class BrowserEntryView : public QListView
{
    Q_OBJECT
public:
    enum class Kind { Bookmarks, History };
    enum class Button { None, Edit, Delete, Handle, Card };

    BrowserEntryView(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    BrowserEntryModel *entries() const { return m_model; }
    // A button of a display row, in viewport coordinates (empty for headers).
    QRect buttonRect(int row, Button button) const;
    // The drop position shown while a card is dragged (-1 otherwise).
    int dropIndex() const { return m_dropIndex; }

Q_SIGNALS:
    void opened(int position);
    void editRequested(int position);
    void deleteRequested(int position);
    // A card dragged from `from` and let go before the card at `to` (the list's length: after
    // the last), counted before the card is taken out.
    void moveRequested(int from, int to);
    void menuRequested(int position, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Button buttonAt(const QPoint &pos, int *row) const;
    int dropIndexAt(int y) const;

    Kind m_kind;
    BrowserEntryModel *m_model;
    QPoint m_pressPos;
    int m_pressRow = -1;
    int m_dropIndex = -1;
};

class BrowserEntryDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    static constexpr int kCardHeight = 72;
    static constexpr int kHeaderHeight = 36;

    explicit BrowserEntryDelegate(BrowserEntryView *view);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    static QRect buttonRect(const QRect &card, BrowserEntryView::Kind kind,
                            BrowserEntryView::Button button);

private:
    BrowserEntryView *m_view;
};

} // namespace vanti::ui
