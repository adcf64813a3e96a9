#include "ui/prompts/MaskListView.h"

#include "core/platform/Bilingual.h"
#include "core/storage/MaskConfigList.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace vanti::ui {

namespace {

constexpr int kMaskRowHeight = 76;
constexpr int kMaskCardGap = 4; // above and below each card
constexpr int kMaskAvatarSize = 40;
constexpr int kMaskButtonSize = 32; // the indicator's and the "…" button's click area
constexpr int kMaskPadding = 16;

enum MaskCardPart {
    NoMaskPart = 0,
    IndicatorPart = 1,
    MorePart = 2,
};

QRect maskCardRect(const QRect &item)
{
    return item.adjusted(0, kMaskCardGap, 0, -kMaskCardGap);
}

// The card of one mask. The view tells it where the mouse is, for the hover marks.
class MaskCardDelegate : public QStyledItemDelegate
{
public:
    MaskCardDelegate(const QPoint *hover, QObject *parent)
        : QStyledItemDelegate(parent), m_hover(hover)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {320, kMaskRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = maskCardRect(option.rect);
        const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);

        cardlist::paintCard(*painter, card, hovered, option.state.testFlag(QStyle::State_HasFocus));

        const QRect avatar(card.left() + kMaskPadding, card.center().y() - kMaskAvatarSize / 2 + 1,
                           kMaskAvatarSize, kMaskAvatarSize);
        AvatarWidget::paint(*painter, QRectF(avatar),
                            index.data(MaskListModel::AvatarRole).toString(), false, false);

        const QRect indicator = MaskListView::indicatorRectIn(option.rect);
        const QRect more = MaskListView::moreRectIn(option.rect);
        const bool enabled = option.state.testFlag(QStyle::State_Enabled);
        paintIndicator(*painter, indicator, index.data(MaskListModel::ActiveRole).toBool(),
                       enabled && indicator.contains(*m_hover));
        paintMore(*painter, more, enabled && more.contains(*m_hover));

        const int textLeft = avatar.right() + 1 + kMaskPadding;
        const int textWidth = std::max(0, indicator.left() - 8 - textLeft);
        QFont nameFont = option.font;
        nameFont.setBold(true);
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.05);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics subMetrics(option.font);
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
    static void paintIndicator(QPainter &painter, const QRect &area, bool active, bool hovered)
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        if (hovered)
            cardlist::paintHalo(painter, area);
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
            painter.drawEllipse(c, 10, 10);
        }
    }

    void paintMore(QPainter &painter, const QRect &area, bool hovered) const
    {
        if (hovered)
            cardlist::paintHalo(painter, area);
        const QColor ink = ShellTheme::scheme().onSurfaceVariant;
        if (m_moreIcon.isNull() || m_moreInk != ink) {
            m_moreIcon = ShellTheme::icon(QStringLiteral("more"), ink, 20);
            m_moreInk = ink;
        }
        m_moreIcon.paint(&painter, area.adjusted(6, 6, -6, -6));
    }

    const QPoint *m_hover;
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
    while (first < std::min(before, after) && m_masks.at(first) == masks.at(first))
        ++first;
    if (after == before) {
        m_masks = masks;
        if (after > 0)
            Q_EMIT dataChanged(index(0), index(int(after - 1)));
    } else if (after == before + 1 && masks.mid(first + 1) == m_masks.mid(first)) {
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
    return parent.isValid() ? 0 : int(m_masks.size());
}

QVariant MaskListModel::data(const QModelIndex &index, int role) const
{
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
        return QString(subtitle(mask) + QStringLiteral(", ") +
                       (MaskConfigList::isActive(mask) ? T::pick("使用中", "Active")
                                                       : T::pick("未使用", "Inactive")));
    default:
        return {};
    }
}

QString MaskListModel::displayName(const Record &mask)
{
    return mask.contains("name") ? json::getString(mask, "name")
                                 : T::pick("未命名面具", "Unnamed Mask");
}

QString MaskListModel::subtitle(const Record &mask)
{
    if (!mask.contains("desp"))
        return T::pick("暂无描述", "No description");
    const QString desp = json::getString(mask, "desp");
    if (desp.size() <= kSubtitleLength)
        return desp;
    // The cut never splits a character made of two UTF-16 units.
    qsizetype cut = kSubtitleLength;
    if (desp.at(cut - 1).isHighSurrogate())
        --cut;
    return desp.left(cut) + QStringLiteral("...");
}

// ---- view ----

MaskListView::MaskListView(QWidget *parent) : QListView(parent), m_model(new MaskListModel(this))
{
    setObjectName(QStringLiteral("maskList"));
    setModel(m_model);
    setItemDelegate(new MaskCardDelegate(&m_hoverPos, this));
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
    const QRect card = maskCardRect(item);
    return {card.right() + 1 - 8 - kMaskButtonSize, card.center().y() - kMaskButtonSize / 2 + 1,
            kMaskButtonSize, kMaskButtonSize};
}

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

QMenu *MaskListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("maskMenu"));
    const QPersistentModelIndex target(m_model->index(row));
    // The list may have been rebuilt while the menu was open: then the entry does nothing.
    auto guarded = [this, target](void (MaskListView::*signal)(int)) {
        return [this, target, signal] {
            if (target.isValid() && !m_readOnly)
                Q_EMIT(this->*signal)(target.row());
        };
    };
    QAction *edit =
        menu->addAction(ShellTheme::icon(QStringLiteral("edit")), T::pick("编辑", "Edit"));
    edit->setObjectName(QStringLiteral("editAction"));
    connect(edit, &QAction::triggered, this, guarded(&MaskListView::editRequested));
    QAction *remove =
        menu->addAction(ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error),
                        T::pick("删除", "Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, guarded(&MaskListView::deleteRequested));
    edit->setEnabled(!m_readOnly && target.isValid());
    remove->setEnabled(!m_readOnly && target.isValid());
    return menu;
}

void MaskListView::showMenu(int row, const QPoint &globalPos)
{
    cardlist::popUp(makeMenu(row, this), globalPos);
}

void MaskListView::mousePressEvent(QMouseEvent *event)
{
    m_pressedRow = -1;
    m_pressedPart = NoMaskPart;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const QPoint at = event->position().toPoint();
        if (indicatorRect(index.row()).contains(at))
            m_pressedPart = IndicatorPart;
        else if (moreRect(index.row()).contains(at))
            m_pressedPart = MorePart;
        if (m_pressedPart != NoMaskPart) {
            m_pressedRow = index.row();
            setCurrentIndex(index);
            event->accept();
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void MaskListView::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = std::exchange(m_pressedRow, -1);
    const int part = std::exchange(m_pressedPart, NoMaskPart);
    if (event->button() == Qt::LeftButton && row >= 0 && row < m_model->rowCount()) {
        const QPoint at = event->position().toPoint();
        if (part == IndicatorPart && indicatorRect(row).contains(at)) {
            if (!m_readOnly)
                Q_EMIT toggleActiveRequested(row);
        } else if (part == MorePart && moreRect(row).contains(at)) {
            showMenu(row, viewport()->mapToGlobal(moreRect(row).bottomLeft()));
        }
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void MaskListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (event->button() == Qt::LeftButton && index.isValid() &&
        !indicatorRect(index.row()).contains(at) && !moreRect(index.row()).contains(at)) {
        if (!m_readOnly)
            Q_EMIT editRequested(index.row());
        event->accept();
        return;
    }
    // A quick second click on the indicator is a second toggle, not an edit.
    mousePressEvent(event);
}

void MaskListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Space:
            if (!m_readOnly)
                Q_EMIT toggleActiveRequested(current.row());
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

void MaskListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key opens the current card's menu under its "…" button.
    cardlist::openContextMenu(
        this, event, [this](int row) { return moreRect(row); },
        [this](int row) { return makeMenu(row, this); });
}

bool MaskListView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
        m_hoverPos = static_cast<QHoverEvent *>(event)->position().toPoint();
        viewport()->update();
        break;
    case QEvent::HoverLeave:
        m_hoverPos = QPoint(-1, -1);
        viewport()->update();
        break;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid()) {
            QString tip;
            QRect area;
            if (indicatorRect(index.row()).contains(help->pos())) {
                area = indicatorRect(index.row());
                tip = index.data(MaskListModel::ActiveRole).toBool()
                          ? T::pick("取消使用面具", "Stop using this mask")
                          : T::pick("使用此面具", "Use this mask");
            } else if (moreRect(index.row()).contains(help->pos())) {
                area = moreRect(index.row());
                tip = T::pick("更多选项", "More options");
            }
            if (!tip.isEmpty()) {
                QToolTip::showText(help->globalPos(), tip, viewport(), area);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

} // namespace vanti::ui
