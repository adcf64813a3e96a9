#pragma once

#include <QHash>
#include <QRect>
#include <QStyledItemDelegate>

namespace vanti {
class MemoryPageState;
}

namespace vanti::ui {

// The parts of a memory row that a click can mean.
enum class MemoryRowPart { None, Row, Switch, Check, Expand, More, Handle };

// Where the parts of one memory row lie; the parts a mode does not show are empty.
struct MemoryRowGeometry
{
    QRect card;
    QRect text;
    QRect toggle; // the switch's pill
    QRect check;
    QRect expand;
    QRect more;
    QRect handle;
    int height = 0; // of the whole row, margins included
};

// Paints a memory as a card, by the page's mode: in normal mode its switch, its text (grey
// while switched off, two lines ending in an ellipsis unless unfolded), the fold mark and the
// "…" button; in multi-select mode a tick box, the whole text and the switch at the end; in
// reorder mode the switch, two lines of text and the drag handle. Heights are measured once
// per text, width and number of lines, so that a thousand rows lay out quickly.
class MemoryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit MemoryRowDelegate(const MemoryPageState &state, QObject *parent = nullptr);

    static constexpr int kFoldedLines = 2;

    MemoryRowGeometry layoutOf(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    MemoryRowPart partAt(const QStyleOptionViewItem &option, const QModelIndex &index,
                         const QPoint &pos) const;
    QRect partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                   MemoryRowPart part) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct Measure
    {
        size_t textHash;
        int textLength;
        int width;
        int lines;
        bool operator==(const Measure &) const = default;
        friend size_t qHash(const Measure &m, size_t seed = 0)
        {
            return qHashMulti(seed, m.textHash, m.textLength, m.width, m.lines);
        }
    };
    // The lines a row's text shows now (0: all).
    int linesOf(const QString &content) const;
    MemoryRowGeometry layout(const QRect &rect, int textHeight) const;
    int textHeightOf(const QString &content, const QFont &font, int rowWidth, int lines) const;

    const MemoryPageState &m_state;
    mutable QHash<Measure, int> m_heights;
    mutable qreal m_heightsFontHeight = -1;
};

} // namespace vanti::ui
