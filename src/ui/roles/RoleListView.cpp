/*
 * Draws a list of role records as cards and turns clicks, keys and context menu picks into signals
 * that carry the role's id. The view owns the records; the model borrows a pointer to that list
 * and the delegate reads it through the view, so replacing the list has to be followed by a model
 * reset. Painting and hit testing take the button rectangles from the same method, so a button
 * answers exactly where it is drawn. Mouse, keyboard and menu all end in one dispatcher, which
 * looks up the id by row and emits the signal.
 */
#include "ui/roles/RoleListView.h"

#include "core/platform/Bilingual.h"
#include "core/storage/PathUtils.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QStyledItemDelegate>

namespace vanti::ui {

namespace {

constexpr int kRoleRowHeight = 84;
constexpr int kRoleCardMargin = 6;
constexpr int kRoleButtonSize = 32;
constexpr int kRoleAvatarSize = 40;

// Row numbers are indexes into the borrowed list. Only the name goes through data(); the delegate
// takes the picture, avatar and pinned state straight from the record.
class RoleListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    // The pointer is stored, not the records, so the list must outlive the model. Call this after
    // each replacement, even with the same pointer: the reset is what makes the view drop its old
    // indexes and ask for the row count again.
    void setRoles(const QList<Record> *roles)
    {
        beginResetModel();
        m_roles = roles;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A valid parent means a child of a row, and a flat list has none.
        return parent.isValid() || !m_roles ? 0 : int(m_roles->size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!m_roles || !index.isValid() || index.row() >= m_roles->size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            const QString name = json::getString((*m_roles)[index.row()], "name");
            // The fallback also reaches screen readers, since both roles share this branch.
            return name.isEmpty() ? T::pick("未命名角色", "Unnamed Role") : name;
        }
        return {};
    }

private:
    const QList<Record> *m_roles = nullptr;
};

// The background picture of a role, scaled to cover the card, cached by path and size.
QPixmap coverPicture(const QString &reference, const QSize &size)
{
    if (reference.isEmpty())
        return {};
    const QString path = PathUtils::getAbsolutePath(reference);
    // The size belongs to the key because the cached pixmap is already scaled: after a resize the
    // card needs another copy.
    const QString key = QStringLiteral("role-bg:%1:%2x%3").arg(path).arg(size.width()).arg(size.height());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage image(path);
    // A picture that does not load gives a null pixmap, which makes paint() fall back to the plain
    // card.
    if (image.isNull())
        return {};
    // Expanding keeps the proportions and lets one side overshoot: a 1000x1000 picture for a
    // 308x78 card becomes 308x308. The caller cuts out the part it needs.
    cached = QPixmap::fromImage(
        image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    QPixmapCache::insert(key, cached);
    return cached;
}

class RoleCardDelegate : public QStyledItemDelegate
{
public:
    explicit RoleCardDelegate(RoleListView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return {320, kRoleRowHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The model's rows and the view's list share their order, so the row can index the list
        // directly.
        const Record &role = m_view->roles()[index.row()];
        // The margins lie inside the row: a 320x84 row gives a 308x78 card. buttonRect() makes the
        // same adjustment, and the two must stay equal or the buttons drift off the card.
        const QRect card = option.rect.adjusted(kRoleCardMargin, kRoleCardMargin / 2, -kRoleCardMargin,
                                                -kRoleCardMargin / 2);
        const bool hovered = option.state & QStyle::State_MouseOver;
        const bool focused = option.state & QStyle::State_HasFocus;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QPixmap cover = coverPicture(json::getString(role, "background"), card.size());
        const auto &scheme = ShellTheme::scheme();
        QColor text = scheme.onSurface;
        if (!cover.isNull()) {
            QPainterPath clip;
            clip.addRoundedRect(card, 12, 12);
            // The clip rounds the corners of both the picture and the dark layer over it.
            painter->setClipPath(clip);
            // Takes the middle of the oversized picture: for a 308x308 cover on a 308x78 card the
            // cut starts at y = 115.
            const QRect source((cover.width() - card.width()) / 2,
                               (cover.height() - card.height()) / 2, card.width(), card.height());
            painter->drawPixmap(card, cover, source);
            // A lower alpha darkens less, so a hovered card looks brighter.
            painter->fillRect(card, QColor(0, 0, 0, hovered ? 110 : 128));
            painter->setClipping(false);
            text = Qt::white;
        } else {
            cardlist::paintCard(*painter, card, hovered, focused);
        }
        const QRectF avatar(card.left() + 14, card.center().y() - kRoleAvatarSize / 2.0, kRoleAvatarSize,
                            kRoleAvatarSize);
        AvatarWidget::paint(*painter, avatar, json::getString(role, "avatar"), false, true);

        // The name may run up to the leftmost button, which is Moments where it shows and Chat
        // otherwise. Starting 12 pixels after the avatar and giving up 16 in width leaves 4 pixels
        // before that button.
        const int buttonsLeft =
            m_view->buttonRect(index.row(), m_view->showsMoments(index.row())
                                                ? RoleListView::Button::Moments
                                                : RoleListView::Button::Chat)
                .left();
        const QRect nameRect(int(avatar.right()) + 12, card.top(),
                             buttonsLeft - int(avatar.right()) - 16, card.height());
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 1.1);
        font.setWeight(QFont::Medium);
        painter->setFont(font);
        painter->setPen(text);
        painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight,
                                                        nameRect.width()));

        // Pinned is compared as text; whatever does not read "true" counts as unpinned.
        const bool pinned = json::getString(role, "is_pinned") == QLatin1String("true");
        // The style option only tells that the mouse is over the card, so the cursor position is
        // needed to find the button under it.
        const QPoint mouse = m_view->viewport()->mapFromGlobal(QCursor::pos());
        const struct
        {
            RoleListView::Button button;
            const char *icon;
        } buttons[] = {{RoleListView::Button::Moments, "image"},
                       {RoleListView::Button::Chat, "chat"},
                       {RoleListView::Button::Pin, pinned ? "star" : "star_outline"},
                       {RoleListView::Button::Edit, "edit"},
                       {RoleListView::Button::Delete, "delete"}};
        for (const auto &b : buttons) {
            if (b.button == RoleListView::Button::Moments && !m_view->showsMoments(index.row()))
                continue;
            const QRect area = m_view->buttonRect(index.row(), b.button);
            if (hovered && area.contains(mouse))
                cardlist::paintHalo(*painter, area);
            const QColor color = b.button == RoleListView::Button::Pin && pinned ? scheme.primary : text;
            // Six pixels off each side of the 32 pixel button leave the 20 pixels the icon is
            // asked for.
            ShellTheme::icon(QString::fromLatin1(b.icon), color, 20)
                .paint(painter, area.adjusted(6, 6, -6, -6));
        }
        painter->restore();
    }

private:
    RoleListView *m_view;
};

} // namespace

RoleListView::RoleListView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("roleListView"));
    cardlist::setUpView(this);
    auto *model = new RoleListModel(this);
    // The model gets the address of the member, which stays the same for the life of the view.
    model->setRoles(&m_roles);
    setModel(model);
    setItemDelegate(new RoleCardDelegate(this));
}

// Replaces the records and keeps the keyboard position on the same role, found by id because its
// row may have changed.
void RoleListView::setRoles(const QList<Record> &roles)
{
    // Must be read before the assignment below, while the current row still matches the old list.
    const QString current =
        currentIndex().isValid() ? json::getString(m_roles.value(currentIndex().row()), "id") : QString();
    m_roles = roles;
    static_cast<RoleListModel *>(model())->setRoles(&m_roles);
    // The reset cleared the current index. NoUpdate moves it back without touching the selection.
    // A role without an id, or one no longer in the list, leaves no current row.
    for (int i = 0; i < m_roles.size(); ++i)
        if (!current.isEmpty() && json::getString(m_roles[i], "id") == current)
            selectionModel()->setCurrentIndex(model()->index(i, 0), QItemSelectionModel::NoUpdate);
}

// The result is in viewport coordinates and moves with scrolling. Slots are fixed, so a card
// without Moments leaves slot 4 empty and the other buttons stay put.
QRect RoleListView::buttonRect(int row, Button button) const
{
    const QRect rowRect = visualRect(model()->index(row, 0));
    const QRect card = rowRect.adjusted(kRoleCardMargin, kRoleCardMargin / 2, -kRoleCardMargin, -kRoleCardMargin / 2);
    // From the end: delete, edit, pin, chat.
    int slot = 0;
    switch (button) {
    case Button::Delete: slot = 0; break;
    case Button::Edit: slot = 1; break;
    case Button::Pin: slot = 2; break;
    case Button::Chat: slot = 3; break;
    case Button::Moments: slot = 4; break;
    case Button::None: return {};
    }
    // For a card whose right edge is 313, Delete spans 272 to 303 and Edit 238 to 269, with 2
    // pixels between them.
    const int right = card.right() - 10 - slot * (kRoleButtonSize + 2);
    return QRect(right - kRoleButtonSize + 1, card.center().y() - kRoleButtonSize / 2, kRoleButtonSize,
                 kRoleButtonSize);
}

RoleListView::Button RoleListView::buttonAt(int row, const QPoint &pos) const
{
    // Moments is tested only where it is shown; elsewhere a click on its empty slot counts as a
    // click on the card.
    for (Button b : {Button::Moments, Button::Chat, Button::Pin, Button::Edit, Button::Delete})
        if ((b != Button::Moments || showsMoments(row)) && buttonRect(row, b).contains(pos))
            return b;
    return Button::None;
}

bool RoleListView::showsMoments(int row) const
{
    // The range checks come before the lookup, so an out-of-range row gives false.
    return RolePages::hasMomentsOpener() && row >= 0 && row < m_roles.size() &&
           !json::getString(m_roles[row], "id").isEmpty();
}

void RoleListView::trigger(int row, Button button)
{
    // A menu action keeps the row it was built for, and the list may have become shorter since.
    if (row < 0 || row >= m_roles.size())
        return;
    // A copy of the id, so it stays valid when a receiver of the signal replaces the list.
    const QString id = json::getString(m_roles[row], "id");
    switch (button) {
    // None means the card itself was hit, and it shares the Chat action.
    case Button::None:
    case Button::Chat: Q_EMIT chatRequested(id); break;
    case Button::Moments: Q_EMIT momentsRequested(id); break;
    case Button::Pin: Q_EMIT pinRequested(id); break;
    case Button::Edit: Q_EMIT editRequested(id); break;
    case Button::Delete: Q_EMIT deleteRequested(id); break;
    }
}

void RoleListView::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class goes first, so its own handling is finished before a signal can open another
    // page or change the list.
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        trigger(index.row(), buttonAt(index.row(), event->position().toPoint()));
}

void RoleListView::keyPressEvent(QKeyEvent *event)
{
    // Without a current index the row is -1, and the keys go to the base class.
    const int row = currentIndex().row();
    if (row >= 0 && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        trigger(row, Button::Chat);
        return;
    }
    if (row >= 0 && event->key() == Qt::Key_Delete) {
        trigger(row, Button::Delete);
        return;
    }
    QListView::keyPressEvent(event);
}

void RoleListView::contextMenuEvent(QContextMenuEvent *event)
{
    // The first callback gives the rectangle of a row, the second builds the menu for it. The
    // actions go through trigger(), so they behave like the painted buttons.
    cardlist::openContextMenu(
        this, event, [this](int row) { return visualRect(model()->index(row, 0)); },
        [this](int row) {
            auto *menu = new QMenu(this);
            const bool pinned =
                json::getString(m_roles[row], "is_pinned") == QLatin1String("true");
            if (showsMoments(row))
                menu->addAction(T::pick("朋友圈", "Moments"), this,
                                [this, row] { trigger(row, Button::Moments); });
            menu->addAction(T::pick("对话", "Chat"), this, [this, row] { trigger(row, Button::Chat); });
            menu->addAction(pinned ? T::pick("取消置顶", "Unpin") : T::pick("置顶", "Pin"), this,
                            [this, row] { trigger(row, Button::Pin); });
            menu->addAction(T::pick("编辑", "Edit"), this, [this, row] { trigger(row, Button::Edit); });
            menu->addAction(T::pick("删除", "Delete"), this,
                            [this, row] { trigger(row, Button::Delete); });
            return menu;
        });
}

} // namespace vanti::ui
