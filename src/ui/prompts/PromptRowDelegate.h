#pragma once

#include "ui/prompts/PromptRowPainter.h"

#include <QStyledItemDelegate>

namespace vanti::ui {

// The delegate of a prompt list: each row is drawn from the spec the subclass gives for it
// (title, labels, controls, folded or not), laid out by PromptRowPainter. Only visible rows are
// painted; sizes follow the view's width.
class PromptRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    virtual PromptRowSpec specFor(const QModelIndex &index) const = 0;

    // What lies at a point of the viewport within the row drawn with the option.
    PromptRowPart partAt(const QStyleOptionViewItem &option, const QModelIndex &index,
                         const QPoint &pos) const;
    // Where a part of the row is drawn (the first label of that part); empty when it has none.
    QRect partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                   PromptRowPart part) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // Paints the controls of the spec into their rects.
    virtual void paintControls(QPainter *painter, const PromptRowSpec &spec,
                               const PromptRowGeometry &geometry, const QModelIndex &index,
                               PromptRowPart hoveredPart) const = 0;

    PromptRowPainter m_painter;
};

} // namespace vanti::ui
