#pragma once

#include "ui/prompts/PromptRowPainter.h"

#include <QHash>
#include <QStyledItemDelegate>

namespace vanti::ui {

// The delegate of a prompt list: each row is drawn from the look the subclass gives for it
// (title, labels, controls, folded or not), laid out by PromptRowPainter. Only visible rows are
// painted; sizes follow the view's width.
class PromptRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    virtual PromptRowLook lookFor(const QModelIndex &index) const = 0;
    // What the height of a row depends on besides the width, as one text (the prompt's id and
    // its folding); rows of equal keys are measured once until clearSizeCache().
    virtual QString sizeKey(const QModelIndex &index) const = 0;
    // Forgets the measured heights: after the prompts themselves changed.
    void clearSizeCache() { m_heights.clear(); }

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
    // Paints the controls of the look into their rects.
    virtual void paintControls(QPainter *painter, const PromptRowLook &look,
                               const PromptRowGeometry &geometry, const QModelIndex &index,
                               PromptRowPart hoveredPart) const = 0;

    PromptRowPainter m_painter;

private:
    mutable QHash<QString, int> m_heights;
    mutable qreal m_heightsFontHeight = -1;
};

} // namespace vanti::ui
