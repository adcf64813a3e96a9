/*
 * Paints one shortcut tile and turns mouse input into a click, a menu or a drag, reporting the
 * outcome through signals without moving any shortcut itself. A left press records its position
 * and starts the long-press timer; a far enough move or the timer then calls startDrag, while an
 * earlier release inside the tile emits clicked. The drag carries the shortcut's id under the type
 * named by mimeType, and the tile it is dropped on reads it back with draggedId and emits
 * droppedOn. The mouse handlers share m_pressed, which is cleared as soon as the press ends in a
 * release or a drag.
 */
#include "ui/creator/ShortcutTile.h"

#include "core/platform/Bilingual.h"
#include "ui/common/Gestures.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace vanti::ui {

namespace {
constexpr int kTileRadius = 12;
constexpr int kIconSize = 22;

// An empty result stands for "no shortcut here": data() gives an empty array when the type is
// absent, and null mime data ends the same way. The drag handlers ignore such events.
QString draggedId(const QMimeData *mime)
{
    return mime ? QString::fromUtf8(mime->data(QString::fromLatin1(ShortcutTile::mimeType())))
                : QString();
}
} // namespace

void paintDashedBox(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ShellTheme::scheme().primary, 1.5);
    // Dashes of 6 and gaps of 4, in units of the pen's width.
    pen.setDashPattern({6 / 1.5, 4 / 1.5});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width of 1.5 comes off each side; otherwise the
    // outer half of the stroke would be cut off at the widget's edge.
    painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), kTileRadius, kTileRadius);
    painter.restore();
}

const char *ShortcutTile::mimeType()
{
    return "application/x-vanti-shortcut-id";
}

ShortcutTile::ShortcutTile(const QString &id, const QString &label, const QString &icon,
                           QWidget *parent)
    : QWidget(parent), m_id(id), m_label(label), m_icon(icon)
{
    setObjectName(QStringLiteral("tile_") + id);
    setAccessibleName(label);
    setFixedHeight(kHeight);
    setMinimumWidth(96);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the tile when the pointer enters or leaves, which the underMouse()
    // highlight in paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (m_pressed)
            startDrag();
    });
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setIcon(ShellTheme::icon(QStringLiteral("more")));
    m_more->setIconSize(QSize(16, 16));
    m_more->setAutoRaise(true);
    m_more->setToolTip(T::pick("更多", "More"));
    m_more->setFixedSize(24, 24);
    connect(m_more, &QToolButton::clicked, this,
            [this] { showMenu(m_more->mapToGlobal(QPoint(0, m_more->height()))); });
}

// Blocks the left click alone, in mouseReleaseEvent; the drag, the drop and the menu do not look
// at this flag.
void ShortcutTile::setAvailable(bool available)
{
    m_available = available;
    setToolTip(available ? QString()
                         : T::pick("此功能尚未提供", "This feature is not available yet"));
    setCursor(available ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ShortcutTile::setDragging(bool dragging)
{
    m_dragging = dragging;
    update();
}

void ShortcutTile::setDropHover(bool hover)
{
    m_dropHover = hover;
    update();
}

void ShortcutTile::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = ShellTheme::scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn before the opacity is lowered, so the outline keeps its full strength on a dimmed
    // tile. The card below then shrinks by 4 on each side to leave it visible.
    if (m_dropHover)
        paintDashedBox(painter, rect());
    painter.setOpacity(m_dragging ? 0.4 : (m_available ? 1.0 : 0.5));
    QColor fill = scheme.secondaryContainer;
    if (underMouse() && m_available && !m_dragging)
        fill = fill.lighter(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF card = m_dropHover ? QRectF(rect()).adjusted(4, 4, -4, -4) : QRectF(rect());
    painter.drawRoundedRect(card, kTileRadius, kTileRadius);

    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int gap = 6;
    // Centres icon, gap and label as one block: at a height of 80 and a text height of 15, (80 -
    // 22 - 6 - 15) / 2 puts the icon at 18 and the label at 46.
    const int top = (height() - kIconSize - gap - metrics.height()) / 2;
    const QIcon icon = ShellTheme::icon(m_icon, scheme.onSecondaryContainer, kIconSize);
    icon.paint(&painter, QRect((width() - kIconSize) / 2, top, kIconSize, kIconSize));
    painter.setFont(font);
    painter.setPen(scheme.onSecondaryContainer);
    const QRect textBox(8, top + kIconSize + gap, width() - 16, metrics.height());
    painter.drawText(textBox, Qt::AlignCenter,
                     metrics.elidedText(m_label, Qt::ElideRight, textBox.width()));
}

void ShortcutTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_more->move(width() - m_more->width() - 4, 4);
}

void ShortcutTile::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_pressPos = event->position().toPoint();
    m_longPress->start();
}

void ShortcutTile::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && (event->position().toPoint() - m_pressPos).manhattanLength() >=
                         QApplication::startDragDistance())
        startDrag();
}

void ShortcutTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    m_longPress->stop();
    // A drag has already cleared m_pressed, so the release that follows one does not count as a
    // click. Releasing outside the tile cancels the click too.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_available)
        Q_EMIT clicked(m_id);
}

void ShortcutTile::contextMenuEvent(QContextMenuEvent *event)
{
    showMenu(event->globalPos());
}

void ShortcutTile::showMenu(const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    QAction *move = menu->addAction(m_moveLabel);
    move->setObjectName(QStringLiteral("moveAction"));
    connect(move, &QAction::triggered, this, [this] { Q_EMIT moveRequested(m_id); });
    cardlist::popUp(menu, globalPos);
}

// The picture under the pointer while dragging. A label 60 wide gives a chip of 116 by 44, plus 4
// for the shadow; at a pixel ratio of 2 the pixmap is allocated as 240 by 96 and painted in
// logical units.
QPixmap ShortcutTile::chip() const
{
    const ColorScheme &scheme = ShellTheme::scheme();
    QFont font = this->font();
    font.setPixelSize(13);
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int shadow = 4;
    const QSize size(12 + kIconSize + 8 + metrics.horizontalAdvance(m_label) + 14, 44);
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap((size + QSize(shadow, shadow)) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawRoundedRect(QRectF(QPointF(shadow, shadow), size), kTileRadius, kTileRadius);
    painter.setBrush(scheme.primaryContainer);
    painter.drawRoundedRect(QRectF(QPointF(0, 0), size), kTileRadius, kTileRadius);
    ShellTheme::icon(m_icon, scheme.onPrimaryContainer, kIconSize)
        .paint(&painter, QRect(12, (size.height() - kIconSize) / 2, kIconSize, kIconSize));
    painter.setFont(font);
    painter.setPen(scheme.onPrimaryContainer);
    painter.drawText(QRect(12 + kIconSize + 8, 0, size.width(), size.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_label);
    return pixmap;
}

// Ends the press first, so neither the timer nor a further move can start a second drag. exec()
// returns after the drop, and the tile is used again afterwards, so it must not be deleted between
// dragStarted and dragFinished.
void ShortcutTile::startDrag()
{
    m_pressed = false;
    m_longPress->stop();
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(mimeType()), m_id.toUtf8());
    drag->setMimeData(mime);
    drag->setPixmap(chip());
    // The caps keep the pointer on the chip, which can be smaller than the tile: a press at (90,
    // 60) grips it at (40, 22), half its height.
    drag->setHotSpot(QPoint(std::min(m_pressPos.x(), 40), std::min(m_pressPos.y(), 22)));
    setDragging(true);
    Q_EMIT dragStarted();
    drag->exec(Qt::MoveAction);
    setDragging(false);
    Q_EMIT dragFinished();
}

void ShortcutTile::dragEnterEvent(QDragEnterEvent *event)
{
    if (draggedId(event->mimeData()).isEmpty())
        return event->ignore();
    event->acceptProposedAction();
    setDropHover(true);
}

void ShortcutTile::dragLeaveEvent(QDragLeaveEvent *)
{
    setDropHover(false);
}

void ShortcutTile::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the outline has to be removed here.
    setDropHover(false);
    const QString dragged = draggedId(event->mimeData());
    if (dragged.isEmpty())
        return event->ignore();
    event->acceptProposedAction();
    // A tile also accepts its own id, so both arguments can be equal.
    Q_EMIT droppedOn(dragged, m_id);
}

} // namespace vanti::ui
