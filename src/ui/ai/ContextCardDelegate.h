#pragma once

#include <QHash>
#include <QPair>
#include <QStyledItemDelegate>

namespace vanti::ui {

// Paints one card of the context debug dialog's lists: an optional bold title at the left with
// a note at the right, then the wrapped body text, on a dark rounded panel. Only visible rows
// are painted; heights follow the view's width.
class ContextCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum Roles {
        TitleRole = Qt::UserRole + 1, // bold text of the first row, empty for none
        NoteRole,                     // right-aligned text of the first row
        SpacerRole,                   // an empty row of this height (the margin at the end)
    };

    explicit ContextCardDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textWidth(const QStyleOptionViewItem &option) const;

    // Body heights by (text, width): views ask for size hints far more often than texts or
    // widths change, and a long system prompt is costly to lay out.
    mutable QHash<QPair<size_t, int>, int> m_bodyHeights;
};

} // namespace vanti::ui
