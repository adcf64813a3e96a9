/*
 * Shows the books as painted cards and turns mouse and keys into signals that name a row and a
 * part of it. The model holds a copy of the filtered books, while ticks, selection and vectorized
 * marks are read from the shared state at the moment of painting. The delegate computes one
 * geometry per row, and both the painting and the hit test use it, so what is drawn is what can be
 * clicked. Nothing here changes the state: the receiver of a signal does, and then calls reload()
 * for a changed list or allChanged() for changed marks.
 */
#include "ui/knowledge/KnowledgeBookList.h"

#include "core/memory/KnowledgeLibraryState.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/prompts/PaintedRowList.h"
#include "ui/prompts/PromptRowPainter.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vanti::ui {

namespace {

constexpr int kRowMarginH = 12;
constexpr int kRowMarginV = 4;
constexpr int kRowPadH = 14;
constexpr int kRowHeight = 72; // card and margins
constexpr int kControl = 28;
constexpr int kBookListGap = 10;
constexpr int kTickBox = 18;

// Resolves the font against the widget it is drawn on, so the widths measured in the layout fit
// the painted text.
QFont rowFont(const QStyleOptionViewItem &option)
{
    return option.widget ? QFont(option.font, option.widget) : option.font;
}

// Prefers the viewport's width to that of the option's rectangle, so painting and hit testing
// place the right-hand buttons alike even if their rectangles differ in width.
int rowWidth(const QStyleOptionViewItem &option)
{
    if (const auto *view = qobject_cast<const QAbstractScrollArea *>(option.widget))
        return std::max(0, view->viewport()->width());
    return option.rect.width();
}

// The cast is unchecked: the index must be valid and come straight from a KnowledgeBookModel. A
// proxy model in between would break this and groupAt().
QString fileNameAt(const QModelIndex &index)
{
    return static_cast<const KnowledgeBookModel *>(index.model())->fileName(index.row());
}

QString groupAt(const QModelIndex &index)
{
    return static_cast<const KnowledgeBookModel *>(index.model())->group(index.row());
}

} // namespace

// ---- Model ----

KnowledgeBookModel::KnowledgeBookModel(const KnowledgeLibraryState &state, QObject *parent)
    : QAbstractListModel(parent), m_state(state)
{
}

// The copy is swapped between the reset calls, so views never see the new list under old indexes.
// A reset also drops the view's current row.
void KnowledgeBookModel::reload()
{
    beginResetModel();
    m_books = m_state.filteredBooks();
    endResetModel();
}

// Repaints the rows without a reset, so the current row is kept. The check is needed because an
// empty list has no first and last index to name.
void KnowledgeBookModel::allChanged()
{
    if (!m_books.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_books.size()) - 1));
}

// A row out of range gives an empty string, so callers may ask for a row that has just gone.
QString KnowledgeBookModel::fileName(int row) const
{
    return row >= 0 && row < m_books.size() ? json::getString(m_books.at(row), "fileName")
                                            : QString();
}

QString KnowledgeBookModel::group(int row) const
{
    return row >= 0 && row < m_books.size() ? json::getString(m_books.at(row), "group")
                                            : QString();
}

// A flat list: the rows have no children, so a valid parent gives 0.
int KnowledgeBookModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_books.size());
}

// The display text is the plain file name, and setHover() looks the book up by it; decorating it
// here would break that lookup. The group has no role and is read through group().
QVariant KnowledgeBookModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_books.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return fileName(index.row());
    return {};
}

// ---- Delegate ----

KnowledgeBookDelegate::KnowledgeBookDelegate(const KnowledgeLibraryState &state, QObject *parent)
    : QStyledItemDelegate(parent), m_state(state)
{
}

// Rectangles that do not belong to the current mode stay invalid, and paint() and partAt() rely on
// that. Example for a row 400 wide at the origin: the card spans x 12 to 387, the select control
// starts at 26, "more" at 346, "vectorize" at 314, and the text runs from 64 to 304.
KnowledgeRowGeometry KnowledgeBookDelegate::layoutOf(const QStyleOptionViewItem &option,
                                                     const QModelIndex &index) const
{
    KnowledgeRowGeometry g;
    const QRect rect(option.rect.left(), option.rect.top(), rowWidth(option), kRowHeight);
    g.card = rect.adjusted(kRowMarginH, kRowMarginV, -kRowMarginH, -kRowMarginV);
    const int innerLeft = g.card.left() + kRowPadH;
    const int innerRight = g.card.right() - kRowPadH;
    const int middle = g.card.center().y();
    const QRect lead(innerLeft, middle - kControl / 2, kControl, kControl);
    // Selection mode has a tick box in the leading place and no buttons at the right.
    if (m_state.selectionMode()) {
        g.check = QRect(lead.center().x() - kTickBox / 2, middle - kTickBox / 2 + 1, kTickBox,
                        kTickBox);
    } else {
        g.select = lead;
        // The + 1 is there because right() is the last pixel inside a rectangle; the button thus
        // ends exactly on innerRight.
        g.more = QRect(innerRight - kControl + 1, middle - kControl / 2, kControl, kControl);
        g.vectorize = g.more.translated(-kControl - 4, 0);
    }
    // Measured from the leading square in both modes, so the text does not shift when selection
    // mode is switched.
    const int textLeft = lead.right() + 1 + kBookListGap;
    // Without buttons the text may run on to the card's inner edge.
    const int textRight = (g.vectorize.isValid() ? g.vectorize.left() : innerRight) - kBookListGap;
    const QFont font = rowFont(option);
    const int lineHeight = QFontMetrics(PromptRowPainter::titleFont(font)).height();
    const QString group = groupAt(index);
    const QFontMetrics chipMetrics(PromptRowPainter::chipFont(font));
    const int chipHeight = chipMetrics.height() + 4;
    // Title and chip are centred as one block, with a gap of 4 between them; a book without a
    // group has its title centred alone.
    const int blockHeight = group.isEmpty() ? lineHeight : lineHeight + 4 + chipHeight;
    const int top = middle - blockHeight / 2;
    // The title is as wide as its name, not as the free space, so a click to the right of a short
    // name counts as the row. A long name is capped here and elided when painted.
    const int titleWidth = std::min(
        textRight - textLeft,
        QFontMetrics(PromptRowPainter::titleFont(font)).horizontalAdvance(fileNameAt(index)) + 2);
    g.title = QRect(textLeft, top, std::max(0, titleWidth), lineHeight);
    // The 16 is the chip's padding, 8 on either side; paint() takes the same 16 off before it
    // elides the group.
    if (!group.isEmpty())
        g.chip = QRect(textLeft, top + lineHeight + 4,
                       std::min(textRight - textLeft, chipMetrics.horizontalAdvance(group) + 16),
                       chipHeight);
    return g;
}

// The margins around the card belong to no part, so a click between two cards hits nothing.
KnowledgeRowPart KnowledgeBookDelegate::partAt(const QStyleOptionViewItem &option,
                                               const QModelIndex &index, const QPoint &pos) const
{
    const KnowledgeRowGeometry g = layoutOf(option, index);
    if (!g.card.contains(pos))
        return KnowledgeRowPart::None;
    // The box of 18 takes clicks in a square of 28, grown by 5 on each side; the rest of the card
    // is the row, title and chip included.
    if (m_state.selectionMode())
        return g.check.adjusted(-5, -5, 5, 5).contains(pos) ? KnowledgeRowPart::Check
                                                            : KnowledgeRowPart::Row;
    // A book without a group has an invalid chip rectangle, which contains no point and so is
    // never hit.
    for (const auto &[rect, part] : {std::pair{g.select, KnowledgeRowPart::Select},
                                     std::pair{g.more, KnowledgeRowPart::More},
                                     std::pair{g.vectorize, KnowledgeRowPart::Vectorize},
                                     std::pair{g.title, KnowledgeRowPart::Title},
                                     std::pair{g.chip, KnowledgeRowPart::Chip}})
        if (rect.contains(pos))
            return part;
    return KnowledgeRowPart::Row;
}

// The reverse of partAt(); a part that the current mode does not show gives an invalid rectangle.
QRect KnowledgeBookDelegate::partRect(const QStyleOptionViewItem &option, const QModelIndex &index,
                                      KnowledgeRowPart part) const
{
    const KnowledgeRowGeometry g = layoutOf(option, index);
    switch (part) {
    case KnowledgeRowPart::Select:
        return g.select;
    case KnowledgeRowPart::Check:
        return g.check;
    case KnowledgeRowPart::Title:
        return g.title;
    case KnowledgeRowPart::Chip:
        return g.chip;
    case KnowledgeRowPart::Vectorize:
        return g.vectorize;
    case KnowledgeRowPart::More:
        return g.more;
    case KnowledgeRowPart::Row:
        return g.card;
    case KnowledgeRowPart::None:
        break;
    }
    return {};
}

// The height is fixed, so a name or a group never changes it; layoutOf() assumes the same
// constant.
QSize KnowledgeBookDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), kRowHeight};
}

void KnowledgeBookDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) const
{
    const ColorScheme &s = ShellTheme::scheme();
    const QString name = fileNameAt(index);
    const QString group = groupAt(index);
    const KnowledgeRowGeometry g = layoutOf(option, index);
    // Hover lives in the view. Painted on another kind of widget the cast gives null, and the row
    // is drawn without hover.
    const auto *view = qobject_cast<const KnowledgeBookListView *>(option.widget);
    const bool hovered = view && view->hoveredRow() == index.row();
    const KnowledgeRowPart hoveredPart = hovered ? view->hoveredPart() : KnowledgeRowPart::None;
    const bool vectorized = m_state.isVectorized(name);
    const QFont font = rowFont(option);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    cardlist::paintCard(*painter, g.card, hovered, option.state.testFlag(QStyle::State_HasFocus));
    // Two separate sets are drawn: the ticks of selection mode here, and below it the global
    // selection of normal mode. A valid rectangle tells which one applies.
    if (g.check.isValid())
        PromptRowPainter::paintTickBox(painter, g.check, m_state.ticked().contains(name),
                                       hoveredPart == KnowledgeRowPart::Check);
    if (g.select.isValid()) {
        const bool selected = m_state.globalSelection().contains(name);
        if (selected) {
            PromptRowPainter::paintIconControl(painter, g.select, QStringLiteral("check_circle"),
                                               s.primary, hoveredPart == KnowledgeRowPart::Select);
        } else {
            // The open circle is drawn by hand, so it paints its own hover halo; the inset of 6
            // makes it 16 wide within the control of 28.
            if (hoveredPart == KnowledgeRowPart::Select)
                cardlist::paintHalo(*painter, g.select);
            painter->setPen(QPen(vectorized ? s.onSurfaceVariant : s.outline, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(QRectF(g.select).adjusted(6, 6, -6, -6));
        }
    }
    const QFont titleFont = PromptRowPainter::titleFont(font);
    painter->setFont(titleFont);
    QColor titleColor = vectorized && !m_state.selectionMode() ? s.primary : s.onSurface;
    painter->setPen(titleColor);
    // Elided in the middle, so the start of the name and its extension both stay readable.
    const QString shownName = QFontMetrics(titleFont).elidedText(name, Qt::ElideMiddle,
                                                                 g.title.width());
    QFont drawnTitle = titleFont;
    // The underline marks the title as a link under the same conditions as the hand cursor in
    // setHover(): vectorized and not in selection mode. Change the two together.
    drawnTitle.setUnderline(vectorized && hoveredPart == KnowledgeRowPart::Title &&
                            !m_state.selectionMode());
    painter->setFont(drawnTitle);
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, shownName);
    if (g.chip.isValid()) {
        const QFont chipFont = PromptRowPainter::chipFont(font);
        painter->setFont(chipFont);
        const QString shownGroup = QFontMetrics(chipFont).elidedText(group, Qt::ElideRight,
                                                                     g.chip.width() - 16);
        // In selection mode the chip takes no clicks of its own, so the group is drawn as plain
        // text without the pill.
        if (m_state.selectionMode()) {
            painter->setPen(s.outline);
            painter->drawText(g.chip, Qt::AlignLeft | Qt::AlignVCenter, shownGroup);
        } else {
            QColor fill = s.primary;
            fill.setAlphaF(hoveredPart == KnowledgeRowPart::Chip ? 0.22f : 0.12f);
            QPainterPath pill;
            pill.addRoundedRect(QRectF(g.chip), g.chip.height() / 2.0, g.chip.height() / 2.0);
            painter->fillPath(pill, fill);
            painter->setPen(s.primary);
            painter->drawText(g.chip, Qt::AlignCenter, shownGroup);
        }
    }
    // Both buttons have invalid rectangles in selection mode and are then left out.
    if (g.vectorize.isValid())
        PromptRowPainter::paintIconControl(painter, g.vectorize, QStringLiteral("auto_fix"),
                                           vectorized ? s.primary : s.onSurfaceVariant,
                                           hoveredPart == KnowledgeRowPart::Vectorize);
    if (g.more.isValid())
        PromptRowPainter::paintIconControl(painter, g.more, QStringLiteral("more"),
                                           s.onSurfaceVariant, hoveredPart == KnowledgeRowPart::More);
    painter->restore();
}

// ---- View ----

KnowledgeBookListView::KnowledgeBookListView(const KnowledgeLibraryState &state, QWidget *parent)
    : QListView(parent), m_state(state)
{
    cardlist::setUpView(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
}

// The view does not take ownership of a delegate, so it has to outlive the view or be replaced
// first. The typed pointer is kept beside the one Qt holds.
void KnowledgeBookListView::setRowDelegate(KnowledgeBookDelegate *delegate)
{
    m_delegate = delegate;
    setItemDelegate(delegate);
}

// Rebuilds the option that painting gets, with the view's font, its widget and the row's place, so
// that a hit test outside a paint finds the same geometry.
QStyleOptionViewItem KnowledgeBookListView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

QRect KnowledgeBookListView::partRect(int row, KnowledgeRowPart part) const
{
    return paintedRowPartRect(*this, row, part);
}

KnowledgeRowPart KnowledgeBookListView::partAt(const QPoint &viewportPos, int *row) const
{
    return paintedRowPartAt<KnowledgeRowPart>(*this, viewportPos, row);
}

// The early return spares a repaint and a cursor change for each mouse move within one part.
void KnowledgeBookListView::setHover(int row, KnowledgeRowPart part)
{
    if (row == m_hoverRow && part == m_hoverPart)
        return;
    const int before = m_hoverRow;
    m_hoverRow = row;
    m_hoverPart = part;
    // The row left and the row entered both need a repaint. The range check matters because the
    // former row may be gone after a reload.
    for (const int changed : {before, row})
        if (model() && changed >= 0 && changed < model()->rowCount())
            viewport()->update(visualRect(model()->index(changed, 0)));
    // A title counts as clickable just when its book is vectorized, and the bare row just in
    // selection mode, where a click on it ticks.
    const bool clickable =
        part == KnowledgeRowPart::Select || part == KnowledgeRowPart::Vectorize ||
        part == KnowledgeRowPart::More || part == KnowledgeRowPart::Chip ||
        part == KnowledgeRowPart::Check ||
        (part == KnowledgeRowPart::Title && !m_state.selectionMode() && row >= 0 &&
         m_state.isVectorized(model()->index(row, 0).data().toString())) ||
        (part == KnowledgeRowPart::Row && m_state.selectionMode());
    if (clickable)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

// Replaces the base class handling. Any button makes the row current, so that keys act on it
// afterwards, but only the left one arms a click for the release.
void KnowledgeBookListView::mousePressEvent(QMouseEvent *event)
{
    int row = -1;
    const KnowledgeRowPart part = partAt(event->position().toPoint(), &row);
    setFocus(Qt::MouseFocusReason);
    if (row >= 0)
        setCurrentIndex(model()->index(row, 0));
    m_pressRow = event->button() == Qt::LeftButton ? row : -1;
    m_pressPart = part;
    event->accept();
}

// The second press of a double click comes here instead of mousePressEvent(). In normal mode it
// arms nothing, so the release that follows emits no second click on a button.
void KnowledgeBookListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    int row = -1;
    const KnowledgeRowPart part = partAt(event->position().toPoint(), &row);
    event->accept();
    if (event->button() != Qt::LeftButton || row < 0)
        return;
    if (m_state.selectionMode()) {
        // The second click of a double click ticks again, as a single one does.
        mousePressEvent(event);
        return;
    }
    if (part == KnowledgeRowPart::Row)
        Q_EMIT previewRequested(row);
}

void KnowledgeBookListView::mouseMoveEvent(QMouseEvent *event)
{
    int row = -1;
    const KnowledgeRowPart part = partAt(event->position().toPoint(), &row);
    setHover(row, part);
    event->accept();
}

// A click counts when press and release hit the same part of the same row; moving off before
// letting go cancels it.
void KnowledgeBookListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = m_pressRow;
    const KnowledgeRowPart pressedPart = m_pressPart;
    // Disarmed before anything is emitted or a menu opens, so no later release can use this press
    // again.
    m_pressRow = -1;
    event->accept();
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    int row = -1;
    const KnowledgeRowPart part = partAt(event->position().toPoint(), &row);
    if (row != pressed || part != pressedPart)
        return;
    // "More" is answered here with the factory's menu below the button and emits no partClicked().
    // The factory may return null, and then nothing opens.
    if (part == KnowledgeRowPart::More) {
        if (m_menuFactory)
            if (QMenu *menu = m_menuFactory(row))
                cardlist::popUp(menu, viewport()->mapToGlobal(partRect(row, part).bottomLeft()));
        return;
    }
    Q_EMIT partClicked(row, part);
}

// Row -1 with no part clears the highlight and the hand cursor.
void KnowledgeBookListView::leaveEvent(QEvent *event)
{
    setHover(-1, KnowledgeRowPart::None);
    QListView::leaveEvent(event);
}

void KnowledgeBookListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Keys with a modifier, or without a current row, go to the base class.
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        const int row = current.row();
        const bool normal = !m_state.selectionMode();
        switch (event->key()) {
        case Qt::Key_Space:
            // Space does what a click on the leading control does in either mode.
            Q_EMIT partClicked(row, normal ? KnowledgeRowPart::Select : KnowledgeRowPart::Check);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (normal)
                Q_EMIT previewRequested(row);
            else
                Q_EMIT partClicked(row, KnowledgeRowPart::Check);
            event->accept();
            return;
        // F2 and Delete act on one book and are silent in selection mode, but still count as
        // handled there.
        case Qt::Key_F2:
            if (normal)
                Q_EMIT editRequested(row);
            event->accept();
            return;
        case Qt::Key_Delete:
            if (normal)
                Q_EMIT deleteRequested(row);
            event->accept();
            return;
        default:
            break;
        }
    }
    // Arrow keys and the rest keep the list's usual behaviour.
    QListView::keyPressEvent(event);
}

void KnowledgeBookListView::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepted even when no menu opens, so the event does not travel on to a parent widget.
    event->accept();
    if (m_state.selectionMode() || !m_menuFactory)
        return;
    cardlist::openContextMenu(
        this, event, [this](int row) { return partRect(row, KnowledgeRowPart::More); },
        m_menuFactory);
}

} // namespace vanti::ui
