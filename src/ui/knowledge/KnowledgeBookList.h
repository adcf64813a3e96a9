#pragma once

#include "core/platform/Json.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

class QMenu;

namespace vanti {
class KnowledgeLibraryState;
}

namespace vanti::ui {

// The parts of a book row that a click can mean.
enum class KnowledgeRowPart { None, Row, Select, Title, Chip, Vectorize, More, Check };

// The rows of the library page: the state's books of the chosen group as of the last reload().
class KnowledgeBookModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit KnowledgeBookModel(const KnowledgeLibraryState &state, QObject *parent = nullptr);

    void reload();
    // Every row is drawn again with the rows unchanged (ticks, the global selection).
    void allChanged();
    QString fileName(int row) const;
    QString group(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const KnowledgeLibraryState &m_state;
    QList<Record> m_books;
};

// Where the parts of one row lie; the parts the mode does not show are empty.
struct KnowledgeRowGeometry
{
    QRect card;
    QRect select;
    QRect check;
    QRect title;
    QRect chip;
    QRect vectorize;
    QRect more;
};

// Paints a book as a card. Normal mode: the global selection mark (a filled check in the
// primary colour when selected, else a circle, grey when the book has no vector file), the
// file name (primary colour when vectorised), the group chip, the vectorise sparkle and the
// "…" button. Selection mode: a tick box, the file name and the group in small grey text.
// Every row is one height, so a long library lays out at once.
class KnowledgeBookDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit KnowledgeBookDelegate(const KnowledgeLibraryState &state, QObject *parent = nullptr);

    KnowledgeRowGeometry layoutOf(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    KnowledgeRowPart partAt(const QStyleOptionViewItem &option, const QModelIndex &index,
                            const QPoint &pos) const;
    QRect partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                   KnowledgeRowPart part) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const KnowledgeLibraryState &m_state;
};

// The book list. It changes nothing itself and reports what the user asked for. Normal mode:
// the selection mark, the title of a vectorised book (vector preview), the group chip, the
// sparkle (vectorise); a double click or Enter previews the text, F2 edits, Delete deletes;
// the "…" button, a right click and the menu key open the row's menu. Selection mode: a click
// anywhere on the row ticks it.
class KnowledgeBookListView : public QListView
{
    Q_OBJECT
public:
    explicit KnowledgeBookListView(const KnowledgeLibraryState &state, QWidget *parent = nullptr);

    void setRowDelegate(KnowledgeBookDelegate *delegate);
    KnowledgeBookDelegate *rowDelegate() const { return m_delegate; }
    void setMenuFactory(std::function<QMenu *(int row)> factory) { m_menuFactory = std::move(factory); }

    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    QRect partRect(int row, KnowledgeRowPart part) const;
    KnowledgeRowPart partAt(const QPoint &viewportPos, int *row = nullptr) const;
    int hoveredRow() const { return m_hoverRow; }
    KnowledgeRowPart hoveredPart() const { return m_hoverPart; }

Q_SIGNALS:
    void partClicked(int row, vanti::ui::KnowledgeRowPart part);
    void previewRequested(int row);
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
    void setHover(int row, KnowledgeRowPart part);

    const KnowledgeLibraryState &m_state;
    KnowledgeBookDelegate *m_delegate = nullptr;
    std::function<QMenu *(int row)> m_menuFactory;
    int m_hoverRow = -1;
    KnowledgeRowPart m_hoverPart = KnowledgeRowPart::None;
    int m_pressRow = -1;
    KnowledgeRowPart m_pressPart = KnowledgeRowPart::None;
};

} // namespace vanti::ui
