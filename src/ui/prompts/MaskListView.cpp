/*
 * Draws the masks as cards of a fixed height and turns clicks, keys and menu choices into signals
 * that carry a row number. The model turns the stored records into the texts and flags that the
 * delegate paints, and the view's static rectangle methods give painting and clicking the same
 * button places. No mask is changed here: the view only asks, and a changed list comes back
 * through setMasks(), which picks the narrowest model change it recognises. The read-only flag is
 * tested again wherever a request is emitted, so a menu that was already open obeys it too.
 */
#include "ui/prompts/MaskListView.h"

#include "core/platform/Bilingual.h"
#include "core/storage/MaskConfigList.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace vanti::ui {

namespace {

constexpr int kMaskRowHeight = 76;
constexpr int kMaskAvatarSize = 40;
constexpr int kMaskButtonSize = 32; // the indicator's and the "…" button's click area
constexpr int kMaskPadding = 16;

// These numbers tie each rectangle listed by buttons() to the part that clickable() and
// partClicked() are asked about, so the three must agree on them.
enum MaskCardPart {
    IndicatorPart = 1,
    MorePart = 2,
};

// The card of one mask.
class MaskCardDelegate : public CardDelegate
{
public:
    explicit MaskCardDelegate(MaskListView *view) : CardDelegate(view, kMaskRowHeight, 320) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = cardlist::cardArea(option.rect);
        const bool hoveredCard = option.state.testFlag(QStyle::State_MouseOver);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);

        cardlist::paintCard(*painter, card, hoveredCard,
                            option.state.testFlag(QStyle::State_HasFocus));

        // QRect::center() rounds down when the height is even, and the + 1 makes up for it. In a
        // card 70 pixels high starting at 0 the centre is 34, so the avatar covers 15 to 54 and
        // leaves 15 pixels free above and below.
        const QRect avatar(card.left() + kMaskPadding, card.center().y() - kMaskAvatarSize / 2 + 1,
                           kMaskAvatarSize, kMaskAvatarSize);
        AvatarWidget::paint(*painter, QRectF(avatar),
                            index.data(MaskListModel::AvatarRole).toString(), false, false);

        const QRect indicator = MaskListView::indicatorRectIn(option.rect);
        const QRect more = MaskListView::moreRectIn(option.rect);
        // A disabled list still shows its indicators and buttons, only without the halo under the
        // mouse.
        const bool enabled = option.state.testFlag(QStyle::State_Enabled);
        paintIndicator(*painter, indicator, index.data(MaskListModel::ActiveRole).toBool(),
                       enabled && hovered(indicator));
        paintMore(*painter, more, enabled && hovered(more));

        // QRect::right() is the last pixel inside the avatar, hence the + 1 before the padding.
        // The text ends 8 pixels before the indicator, and on a very narrow card its width stops
        // at 0 instead of turning negative.
        const int textLeft = avatar.right() + 1 + kMaskPadding;
        const int textWidth = std::max(0, indicator.left() - 8 - textLeft);
        QFont nameFont = option.font;
        nameFont.setBold(true);
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.05);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics subMetrics(option.font);
        // Both lines and the 2 pixels between them are centred as one block, so the pair stays in
        // the middle of the card whatever the font size.
        const int block = nameMetrics.height() + 2 + subMetrics.height();
        const int top = card.center().y() - block / 2 + 1;

        painter->setFont(nameFont);
        painter->setPen(scheme.onSurface);
        const QString name = index.data(Qt::DisplayRole).toString();
        painter->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
        painter->setFont(option.font);
        painter->setPen(scheme.onSurfaceVariant);
        // One line: line breaks of the description show as blanks.
        QString sub = index.data(MaskListModel::SubtitleRole).toString();
        sub.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        painter->drawText(
            QRect(textLeft, top + nameMetrics.height() + 2, textWidth, subMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            subMetrics.elidedText(sub, Qt::ElideRight, textWidth));
        painter->restore();
    }

private:
    // A filled check circle in the theme's primary colour, or an empty grey ring.
    static void paintIndicator(QPainter &painter, const QRect &area, bool active, bool halo)
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        if (halo)
            cardlist::paintHalo(painter, area);
        // QRectF keeps the exact middle: for an area 32 pixels wide starting at 0 it gives 16.0,
        // where QRect::center() would give 15 and shift the circle.
        const QPointF c = QRectF(area).center();
        if (active) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(scheme.primary);
            painter.drawEllipse(c, 11, 11);
            QPainterPath check;
            check.moveTo(c + QPointF(-5.0, 0.2));
            check.lineTo(c + QPointF(-1.6, 3.6));
            check.lineTo(c + QPointF(5.2, -3.4));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(scheme.onPrimary, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(check);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(scheme.outline, 2));
            // The pen lies half outside the outline, so radius 10 with a pen of 2 reaches 11. That
            // is the radius of the filled circle, and the indicator keeps its size when it is
            // switched.
            painter.drawEllipse(c, 10, 10);
        }
    }

    void paintMore(QPainter &painter, const QRect &area, bool halo) const
    {
        if (halo)
            cardlist::paintHalo(painter, area);
        const QColor ink = ShellTheme::scheme().onSurfaceVariant;
        // The icon is made for one ink colour and kept between paints; it is made again only when
        // the theme's colour differs from the one it was drawn in.
        if (m_moreIcon.isNull() || m_moreInk != ink) {
            m_moreIcon = ShellTheme::icon(QStringLiteral("more"), ink, 20);
            m_moreInk = ink;
        }
        // A margin of 6 on each side of the 32 pixel click area leaves 20, the size the icon was
        // asked for.
        m_moreIcon.paint(&painter, area.adjusted(6, 6, -6, -6));
    }

    // Filled in while painting, which is const, hence mutable. The icon and its ink must be set
    // together, or a theme change would go unnoticed.
    mutable QIcon m_moreIcon;
    mutable QColor m_moreInk;
};

} // namespace

// ---- model ----

MaskListModel::MaskListModel(QObject *parent) : QAbstractListModel(parent) {}

void MaskListModel::setMasks(const QList<Record> &masks)
{
    // One mask added or removed, or masks changed in place, keep the view's scroll position
    // and current card; anything else starts the view afresh.
    const qsizetype before = m_masks.size();
    const qsizetype after = masks.size();
    qsizetype first = 0;
    // Counts the rows both lists share at the start, stopping at the shorter list's end. With [A,
    // B] becoming [N, A, B] it stops at 0, and since the new rows after N equal the old ones from
    // 0 on, this is one insertion at row 0. For a row added at the end both remainders are empty
    // and match as well.
    while (first < std::min(before, after) && m_masks.at(first) == masks.at(first))
        ++first;
    // With equal lengths every row is reported as changed, even if only one differs; a reordered
    // list takes this way too. Two empty lists report nothing, as there is no valid range to name.
    if (after == before) {
        m_masks = masks;
        if (after > 0)
            Q_EMIT dataChanged(index(0), index(int(after - 1)));
    } else if (after == before + 1 && masks.mid(first + 1) == m_masks.mid(first)) {
        // The list has to change between the begin and end calls, because views rely on the old
        // row count until the first has been announced. The same holds for the removal and the
        // reset below.
        beginInsertRows({}, int(first), int(first));
        m_masks = masks;
        endInsertRows();
    } else if (after + 1 == before && m_masks.mid(first + 1) == masks.mid(first)) {
        beginRemoveRows({}, int(first), int(first));
        m_masks = masks;
        endRemoveRows();
    } else {
        beginResetModel();
        m_masks = masks;
        endResetModel();
    }
}

int MaskListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows, so a valid parent must report none.
    return parent.isValid() ? 0 : int(m_masks.size());
}

QVariant MaskListModel::data(const QModelIndex &index, int role) const
{
    // An index kept from a longer list can point past the end; negative rows are already ruled out
    // by isValid().
    if (!index.isValid() || index.row() >= m_masks.size())
        return {};
    const Record &mask = m_masks.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return displayName(mask);
    case SubtitleRole:
        return subtitle(mask);
    case AvatarRole:
        return json::getString(mask, "avatar");
    case ActiveRole:
        return MaskConfigList::isActive(mask);
    case Qt::AccessibleDescriptionRole:
        // The indicator is only painted, so its state is put into words for screen readers, for
        // example "No description, Inactive".
        return QString(subtitle(mask) + QStringLiteral(", ") +
                       (MaskConfigList::isActive(mask) ? T::pick("使用中", "Active")
                                                       : T::pick("未使用", "Inactive")));
    default:
        return {};
    }
}

QString MaskListModel::displayName(const Record &mask)
{
    // The substitute depends on the key being there, not on its text: a mask stored with an empty
    // name gets an empty title.
    return mask.contains("name") ? json::getString(mask, "name")
                                 : T::pick("未命名面具", "Unnamed Mask");
}

QString MaskListModel::subtitle(const Record &mask)
{
    if (!mask.contains("desp"))
        return T::pick("暂无描述", "No description");
    const QString desp = json::getString(mask, "desp");
    // Lengths count UTF-16 units. A text of exactly 20 is shown whole, while one of 21 is cut to
    // 20 and gets the dots.
    if (desp.size() <= kSubtitleLength)
        return desp;
    // The cut never splits a character made of two UTF-16 units.
    qsizetype cut = kSubtitleLength;
    // If the unit at index 19 is the first half of a pair, its second half would fall behind the
    // cut, so only 19 units are kept.
    if (desp.at(cut - 1).isHighSurrogate())
        --cut;
    return desp.left(cut) + QStringLiteral("...");
}

// ---- view ----

MaskListView::MaskListView(QWidget *parent) : CardListView(parent), m_model(new MaskListModel(this))
{
    setObjectName(QStringLiteral("maskList"));
    setModel(m_model);
    setItemDelegate(new MaskCardDelegate(this));
    cardlist::setUpView(this);
    setAccessibleName(T::pick("面具列表", "Mask List"));
}

void MaskListView::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    viewport()->update();
}

QRect MaskListView::moreRectIn(const QRect &item)
{
    return cardlist::trailingButton(cardlist::cardArea(item), kMaskButtonSize);
}

// Lies one button width and a gap of 4 to the left of the "…" button: if that one starts at x =
// 300, the indicator covers 264 to 295. It is static, like moreRectIn(), because the delegate
// knows only the item's rectangle and not its row.
QRect MaskListView::indicatorRectIn(const QRect &item)
{
    return moreRectIn(item).translated(-kMaskButtonSize - 4, 0);
}

QRect MaskListView::indicatorRect(int row) const
{
    return indicatorRectIn(visualRect(m_model->index(row)));
}

QRect MaskListView::moreRect(int row) const
{
    return moreRectIn(visualRect(m_model->index(row)));
}

QList<CardListView::Button> MaskListView::buttons(int row) const
{
    // The label names what a click would do, so it depends on the mask's present state.
    const bool active = m_model->data(m_model->index(row), MaskListModel::ActiveRole).toBool();
    return {{IndicatorPart, indicatorRect(row),
             active ? T::pick("取消使用面具", "Stop using this mask")
                    : T::pick("使用此面具", "Use this mask")},
            {MorePart, moreRect(row), T::pick("更多选项", "More options")}};
}

bool MaskListView::clickable(int, int part) const
{
    // The menu opens while read-only too, with its entries disabled.
    return part == MorePart || (part == IndicatorPart && !m_readOnly);
}

void MaskListView::partClicked(int row, int part)
{
    if (part == IndicatorPart && !m_readOnly)
        Q_EMIT toggleActiveRequested(row);
    else if (part == MorePart)
        cardlist::popUp(makeMenu(row, this), viewport()->mapToGlobal(moreRect(row).bottomLeft()));
}

void MaskListView::cardDoubleClicked(int row)
{
    if (!m_readOnly)
        Q_EMIT editRequested(row);
}

QMenu *MaskListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("maskMenu"));
    // Settled when the menu is built, and a row out of range gives a menu with both entries
    // disabled. The handlers test m_readOnly once more, since it may change while the menu is
    // open.
    const bool enabled = !m_readOnly && row >= 0 && row < m_model->rowCount();
    // The list may have been rebuilt while the menu was open: then the entry does nothing.
    QAction *edit =
        addRowAction(menu, row, ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"),
                     QStringLiteral("editAction"), [this](int at) {
                         if (!m_readOnly)
                             Q_EMIT editRequested(at);
                     });
    QAction *remove = addRowAction(
        menu, row, ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error),
        T::pick("删除", "Delete"), QStringLiteral("deleteAction"), [this](int at) {
            if (!m_readOnly)
                Q_EMIT deleteRequested(at);
        });
    edit->setEnabled(enabled);
    remove->setEnabled(enabled);
    return menu;
}

void MaskListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Without a current card, or with a modifier held, the key goes on to QListView.
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Space:
            if (!m_readOnly)
                Q_EMIT toggleActiveRequested(current.row());
            // The key counts as handled even while read-only, so neither QListView nor a parent
            // widget acts on it instead.
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!m_readOnly)
                Q_EMIT editRequested(current.row());
            event->accept();
            return;
        case Qt::Key_Delete:
            if (!m_readOnly)
                Q_EMIT deleteRequested(current.row());
            event->accept();
            return;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

} // namespace vanti::ui
