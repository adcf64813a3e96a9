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
// value, folding and width, so that thousands of rows lay out again quickly.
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

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // What a row's height depends on besides the font: its value (by hash and length), the
    // width and the folding.
    struct Measure
    {
        size_t valueHash;
        int valueLength;
        int width;
        bool expanded;
        bool operator==(const Measure &) const = default;
        friend size_t qHash(const Measure &m, size_t seed = 0)
        {
            return qHashMulti(seed, m.valueHash, m.valueLength, m.width, m.expanded);
        }
    };
    static int valueWidthIn(int rowWidth);
    static int rowHeight(int headerHeight, int valueHeight);
    NotebookRowGeometry layoutOf(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintValue(QPainter *painter, const QString &value, const QRect &area, bool expanded,
                    const QFont &font) const;

    const NotebookState &m_state;
    mutable QHash<Measure, int> m_heights;
    mutable qreal m_heightsFontHeight = -1;
};

} // namespace vanti::ui
