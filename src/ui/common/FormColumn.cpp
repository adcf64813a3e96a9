/*
 * Nests a width-capped form in a frame that the scroll area resizes, so spare width falls evenly
 * beside it: with maxWidth 600 in a 1000 pixel frame, 200 are left on each side.
 */
#include "ui/common/FormColumn.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vanti::ui {

QVBoxLayout *addFormColumn(QWidget *host, QBoxLayout *layout, int maxWidth)
{
    auto *scroll = new QScrollArea(host);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *frame = new QWidget(scroll);
    auto *centre = new QHBoxLayout(frame);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *form = new QWidget(frame);
    form->setMaximumWidth(maxWidth);
    centre->addWidget(form);
    auto *column = new QVBoxLayout(form);
    scroll->setWidget(frame);
    layout->addWidget(scroll, 1);
    return column;
}

} // namespace vanti::ui
