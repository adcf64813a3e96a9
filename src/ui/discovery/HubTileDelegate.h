#pragma once

#include <QStyledItemDelegate>

class QTimer;

namespace vanti::ui {

// Paints one discovery tile: the picture filling it (cropped, top kept), a dark gradient over
// its lower part with the name (one line) and the intro (two lines) in white, a story badge at
// the top right, and a fade-in that rises by 20 pixels over 300 ms when the tile first shows.
class HubTileDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kGap = 16;

    explicit HubTileDelegate(QObject *parent = nullptr);

    // The grid cell (tile plus half a gap on each side).
    void setCellSize(const QSize &size) { m_cell = size; }
    QSize cellSize() const { return m_cell; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    // A tile is still fading in: the view repaints on the next frame.
    void animating();

private:
    QSize m_cell{200, 267};
};

} // namespace vanti::ui
