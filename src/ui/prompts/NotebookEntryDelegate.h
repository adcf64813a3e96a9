#pragma once

#include <QHash>
#include <QRect>
#include <QStyledItemDelegate>

namespace vanti {
class NotebookState;
struct NotebookEntry;
} // namespace vanti

namespace vanti::ui {

// The parts of a notebook row that a click can mean; the list view reports them.
enum class NotebookRowPart { None, Row, Expand, More };

// Where the parts of one notebook row lie.
struct NotebookRowGeometry
{
    QRect card;
    QRect key;
    QRect badge; // empty for an entry without a category
    QRect expand;
    QRect more;
    QRect value;
    int height = 0; // of the whole row, margins included
};

// Paints a notebook entry as a card: the key in bold with a badge of its category, the value
// under it (two lines ending in an ellipsis while folded, every line while the key is
// expanded), and at the right the fold mark and the "…" button. Heights are measured once per
// entry, folding and width until clearSizeCache(), so that thousands of rows lay out quickly.
class NotebookEntryDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    NotebookEntryDelegate(const NotebookState &state, QObject *parent = nullptr);

    // The value lines shown while folded.
    static constexpr int kFoldedLines = 2;

    NotebookRowGeometry layout(const QRect &rect, const NotebookEntry &entry, bool expanded,
                               const QFont &font) const;
    NotebookRowPart partAt(const QStyleOptionViewItem &option, const QModelIndex &index,
                           const QPoint &pos) const;
    QRect partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                   NotebookRowPart part) const;
    // Forgets the measured heights: after the entries were read again.
    void clearSizeCache() { m_heights.clear(); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    NotebookRowGeometry layoutOf(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintValue(QPainter *painter, const QString &value, const QRect &area, bool expanded,
                    const QFont &font) const;

    const NotebookState &m_state;
    mutable QHash<QString, int> m_heights;
    mutable qreal m_heightsFontHeight = -1;
};

} // namespace vanti::ui
