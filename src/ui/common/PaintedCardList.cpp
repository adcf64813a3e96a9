/*
 * Supplies the geometry, text wrapping, painting and menus for lists whose rows are drawn rather
 * than built from widgets. A delegate would take cardArea() of its row first and pass that card on
 * to paintCard() and trailingButton(), so that drawing and hit testing agree on the same
 * rectangles. Colours are read from the current scheme at each paint, while the empty-list widgets
 * take theirs once, when made.
 */
#include "ui/common/PaintedCardList.h"

#include "ui/common/AvatarImages.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace vanti::ui::cardlist {

namespace {
constexpr int kCardListGap = 4; // above and below each card
} // namespace

QRect cardArea(const QRect &item)
{
    // A row 72 high gives a card 64 high, and two neighbouring cards lie 8 apart.
    return item.adjusted(0, kCardListGap, 0, -kCardListGap);
}

QRect trailingButton(const QRect &card, int size)
{
    // QRect::right() is the last pixel inside, hence the + 1. On a card at x 0, y 4, 300 wide and
    // 64 high, a button of 32 starts at x 260 and y 20, leaving 8 px at the end and 16 above and
    // below.
    return {card.right() + 1 - 8 - size, card.center().y() - size / 2 + 1, size, size};
}

QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList lines;
    // Blank text gives an empty list, not one empty line.
    if (flat.trimmed().isEmpty())
        return lines;
    QTextLayout layout(flat, font);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text, not just what the layout put on it,
        // so the ellipsis appears exactly when that rest is too wide.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void setUpView(QListView *view)
{
    // The view measures one row and uses its size for the others, so rows of differing heights
    // would be laid out wrongly.
    view->setUniformItemSizes(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setFrameShape(QFrame::NoFrame);
    // Lets the view follow the mouse with no button held, which hover drawing needs.
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // Pictures arrive from workers and the web after the first paint.
    QObject::connect(&AvatarImages::instance(), &AvatarImages::updated, view->viewport(),
                     qOverload<>(&QWidget::update));
}

void paintCard(QPainter &painter, const QRect &card, bool hovered, bool focused)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card), 12, 12);
    painter.fillPath(shape, hovered ? scheme.surfaceContainerHigh.lighter(112)
                                    : scheme.surfaceContainerHigh);
    if (focused) {
        painter.setPen(QPen(scheme.primary, 1.5));
        painter.drawPath(shape);
    }
}

void paintHalo(QPainter &painter, const QRect &area)
{
    QColor halo = ShellTheme::scheme().onSurface;
    halo.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(QRectF(area));
}

void popUp(QMenu *menu, const QPoint &globalPos)
{
    // popup() returns at once, so the menu must be on the heap and outlive this call.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

void openContextMenu(QListView *view, QContextMenuEvent *event,
                     const std::function<QRect(int row)> &keyAnchor,
                     const std::function<QMenu *(int row)> &makeMenu)
{
    QModelIndex index;
    QPoint at;
    if (event->reason() == QContextMenuEvent::Mouse) {
        // Mapped from the global position, so it is in viewport coordinates, as indexAt() expects.
        at = view->viewport()->mapFromGlobal(event->globalPos());
        index = view->indexAt(at);
    } else {
        index = view->currentIndex();
        if (index.isValid())
            at = keyAnchor(index.row()).bottomLeft();
    }
    if (!index.isValid()) {
        event->ignore();
        return;
    }
    // Set before `makeMenu` runs, so the builder already sees this card as the current one. It
    // must answer a menu, as popUp() uses it unchecked.
    view->setCurrentIndex(index);
    popUp(makeMenu(index.row()), view->viewport()->mapToGlobal(at));
    event->accept();
}

QLabel *emptyText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("emptyText"));
    // Keeps text that looks like markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setText(text);
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    return label;
}

QWidget *emptyPage(QWidget *parent, const QString &icon, int iconSize, const QColor &ink,
                   const QString &text, QVBoxLayout **layout)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    auto *picture = new QLabel(page);
    picture->setPixmap(ShellTheme::icon(icon, ink, iconSize).pixmap(iconSize, iconSize));
    picture->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    column->addSpacing(12);
    column->addWidget(emptyText(text, page));
    // Against the stretch of 1 above, this leaves a third of the spare height over the picture and
    // two thirds under the text.
    column->addStretch(2);
    if (layout)
        *layout = column;
    return page;
}

} // namespace vanti::ui::cardlist
