/*
 * Shows the chats as a list of cards and turns clicks, keys and menu entries into signals that
 * carry a chat id; it changes no chat itself. The model holds the records together with a list of
 * row positions, and works out the costlier texts of a row when they are first asked for. The
 * delegate paints a card from the model's roles, while the view answers which button lies at a
 * point. Both take the button rectangles from the same function, so what is drawn and what is
 * clicked agree. New records arrive through setRecords(), which updates rows in place when the
 * chats and their order are unchanged.
 */
#include "ui/chatlist/ChatListView.h"

#include "core/platform/Bilingual.h"
#include "core/shell/TimeAgoUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/ChatPages.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/StackedAvatars.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace vanti::ui {

namespace {

using AvatarKind = ChatListLogic::LeadingAvatar::Kind;

constexpr int kChatRowHeight = 84;
constexpr int kChatPadding = 16;
constexpr int kLeadingWidth = 60; // the widest leading view: three stacked avatars of 32
constexpr int kRoleAvatarSize = 50;
constexpr double kStackedSize = 32;
constexpr double kStackedOverlap = 0.65;
constexpr int kStackedMax = 3;
constexpr int kChatButton = 32;

// Scales the list's own font, so the title follows the user's font size: a base of 10 points gives
// 11.5. The base must be sized in points, since Qt reports -1 for a font set in pixels.
QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 1.15);
    font.setWeight(QFont::Medium);
    return font;
}

// The same scaling downwards for the time line: 10 points become 8.6.
QFont timeFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.86);
    return font;
}

// One card. The view tells it where the mouse is, for the hover marks of its buttons.
class ChatCardDelegate : public CardDelegate
{
public:
    explicit ChatCardDelegate(ChatListView *view) : CardDelegate(view, kChatRowHeight, 360) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const ColorScheme &scheme = ShellTheme::scheme();
        const QRect card = cardlist::cardArea(option.rect);
        // The view's own pointer position, which it forgets when the pointer leaves or the
        // list is hidden: the buttons never stay behind on a row the pointer left.
        const bool hoveredRow = hovered(option.rect);
        const bool current = option.state.testFlag(QStyle::State_HasFocus);
        // The painter is shared by all rows. Font, pen and render hints set here must be undone by
        // the restore() at the end, or they would leak into the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);

        cardlist::paintCard(*painter, card, hoveredRow, current);

        paintLeading(*painter,
                     QRect(card.left() + kChatPadding, card.top(), kLeadingWidth, card.height()),
                     index);

        // These rectangles come from the function the view also uses for clicks. Move a button
        // there, not here, or its picture and its click area drift apart.
        const QRect star = ChatListView::partRectIn(option.rect, ChatListView::StarPart);
        const QRect settings = ChatListView::partRectIn(option.rect, ChatListView::SettingsPart);
        const QRect remove = ChatListView::partRectIn(option.rect, ChatListView::DeletePart);
        const bool pinned = index.data(ChatListModel::PinnedRole).toBool();
        // The star is drawn on every card, hovered or not, because it also shows whether the chat
        // is pinned. The other two buttons appear only under the pointer.
        paintButton(*painter, star,
                    pinned ? QStringLiteral("star") : QStringLiteral("star_outline"),
                    pinned ? scheme.primary : scheme.onSurfaceVariant, true);
        if (hoveredRow) {
            // The cast holds only while the view is attached directly to a ChatListModel. With a
            // proxy model in between, index.model() would be the proxy and this would be undefined
            // behaviour.
            const auto *model = static_cast<const ChatListModel *>(index.model());
            const Record &summary = model->summaryAt(index.row());
            paintButton(*painter, settings, QStringLiteral("settings"), scheme.onSurfaceVariant,
                        ChatListView::canOpenSettings(summary));
            paintButton(*painter, remove, QStringLiteral("delete"), scheme.error, true);
        }

        // The texts end before the first button (settings) whether the buttons show or not, so
        // that they neither run under the buttons nor move when the pointer comes.
        const int textLeft = card.left() + kChatPadding + kLeadingWidth + 14;
        // The texts start 90 pixels into the card (16 + 60 + 14) and stop 8 short of the settings
        // button. On a very narrow card the difference turns negative, so it is held at 0.
        const int textWidth = std::max(0, settings.left() - 8 - textLeft);
        const QFont title = titleFont(option.font);
        const QFont small = timeFont(option.font);
        const QFontMetrics titleMetrics(title);
        const QFontMetrics previewMetrics(option.font);
        const QFontMetrics timeMetrics(small);
        // Height of the three lines with their gaps, the same 2 and 4 that are added to y below.
        // Change them in both places, or the block is no longer centred.
        const int block =
            titleMetrics.height() + 2 + previewMetrics.height() + 4 + timeMetrics.height();
        // QRect::center() rounds down for an even height, hence the + 1. With a card from 0 to 84
        // and a block of 56, the centre is 41 and y is 41 - 28 + 1 = 14, which leaves 14 pixels
        // below as well.
        int y = card.center().y() - block / 2 + 1;

        // Everything from records is drawn as plain text.
        painter->setFont(title);
        painter->setPen(scheme.onSurface);
        painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                  Qt::ElideRight, textWidth));
        y += titleMetrics.height() + 2;
        painter->setFont(option.font);
        painter->setPen(scheme.onSurfaceVariant);
        painter->drawText(
            QRect(textLeft, y, textWidth, previewMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            previewMetrics.elidedText(index.data(ChatListModel::PreviewRole).toString(),
                                      Qt::ElideRight, textWidth));
        y += previewMetrics.height() + 4;
        painter->setFont(small);
        painter->setPen(scheme.outline);
        painter->drawText(QRect(textLeft, y, textWidth, timeMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(ChatListModel::TimeTextRole).toString());
        painter->restore();
    }

private:
    // Centres the picture in the leading area, so cards with one avatar and cards with several
    // line up. Stacked and Role have their own drawing; any other kind falls through to the last
    // call, which passes no avatar name.
    static void paintLeading(QPainter &painter, const QRect &area, const QModelIndex &index)
    {
        const auto kind = AvatarKind(index.data(ChatListModel::AvatarKindRole).toInt());
        if (kind == AvatarKind::Stacked) {
            const QStringList avatars = index.data(ChatListModel::StackedRole).toStringList();
            // The width depends on how many avatars there are, so the box is measured first and
            // then centred. The same size and overlap must go to boxSize() and paint().
            const QSizeF box =
                StackedAvatars::boxSize(int(avatars.size()), kStackedSize, kStackedOverlap);
            StackedAvatars::paint(painter,
                                  QPointF(area.left() + (area.width() - box.width()) / 2,
                                          area.center().y() + 1 - box.height() / 2),
                                  avatars, kStackedSize, kStackedOverlap);
            return;
        }
        // A circle of 50 in the area of 60 leaves 5 pixels on each side. The + 1 makes up for the
        // rounded centre, as it does for the text block.
        const QRectF circle(area.left() + (area.width() - kRoleAvatarSize) / 2.0,
                            area.center().y() + 1 - kRoleAvatarSize / 2.0, kRoleAvatarSize,
                            kRoleAvatarSize);
        if (kind == AvatarKind::Role)
            AvatarWidget::paint(painter, circle, index.data(ChatListModel::AvatarRole).toString(),
                                false, true);
        else
            AvatarWidget::paint(painter, circle, QString(), true, false);
    }

    // A disabled button gets no halo, so it doesn't look clickable. The inset of 6 on each side
    // turns the 32-pixel button into a 20-pixel icon, the size iconFor() asks for.
    void paintButton(QPainter &painter, const QRect &area, const QString &icon, const QColor &ink,
                     bool enabled) const
    {
        if (enabled && hovered(area))
            cardlist::paintHalo(painter, area);
        iconFor(icon, ink).paint(&painter, area.adjusted(6, 6, -6, -6), Qt::AlignCenter,
                                 enabled ? QIcon::Normal : QIcon::Disabled);
    }

    // Icons are drawn once per name and colour.
    const QIcon &iconFor(const QString &name, const QColor &ink) const
    {
        // The colour is part of the key, so a change of colour scheme leads to a new icon instead
        // of the old one in the wrong colour.
        const QString key = name + ink.name(QColor::HexArgb);
        auto it = m_icons.find(key);
        if (it == m_icons.end())
            it = m_icons.insert(key, ShellTheme::icon(name, ink, 20));
        // The reference points into the hash, and a later insert may move the entries. Use it at
        // once, as paintButton() does, and don't keep it.
        return *it;
    }

    // Mutable because paint() is const but still has to fill the cache.
    mutable QHash<QString, QIcon> m_icons;
};

} // namespace

// ---- model ----

ChatListModel::ChatListModel(QObject *parent) : QAbstractListModel(parent) {}

// Takes all records plus the positions of those to show, in display order. If the same chats stand
// in the same order, the rows are only marked as changed, which keeps the current row and the
// scroll position; any other difference resets the model.
void ChatListModel::setRecords(const QList<Record> &records, const QList<int> &rows)
{
    // Comparing sizes first keeps the loop within both lists: with unequal sizes it never runs.
    // Otherwise it stops at the first id that differs.
    bool sameChats = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameChats && i < rows.size(); ++i)
        sameChats = json::getString(records.at(rows.at(i)), "id") ==
                    json::getString(m_records.at(m_rows.at(i)), "id");
    if (sameChats) {
        m_records = records;
        m_rows = rows;
        // Equal ids don't mean equal content: a new message changes preview and time. So the
        // cached texts are dropped here too, with one empty slot left per row.
        m_texts.assign(size_t(m_rows.size()), std::nullopt);
        // An empty list has no first or last row to name in the signal.
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)));
        return;
    }
    // Records, positions and text slots must change together between these two calls, as each row
    // is looked up through all three.
    beginResetModel();
    m_records = records;
    m_rows = rows;
    m_texts.assign(size_t(m_rows.size()), std::nullopt);
    endResetModel();
}

// Goes through two lists: with m_rows = {2, 0}, row 0 shows record 2 and row 1 shows record 0. The
// row must be valid, and the reference holds only until the next setRecords().
const Record &ChatListModel::summaryAt(int row) const
{
    return m_records.at(m_rows.at(row));
}

// Searches the shown rows only, so a chat that is among the records but not in m_rows also gives
// -1.
int ChatListModel::rowOf(const QString &chatId) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (json::getString(summaryAt(i), "id") == chatId)
            return i;
    return -1;
}

// Makes the rows compute their texts again although the records are the same, for when something
// else that the texts depend on has changed.
void ChatListModel::invalidateTexts()
{
    m_texts.assign(size_t(m_rows.size()), std::nullopt);
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)));
}

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so any valid parent has 0 rows, as Qt's model rules ask.
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Fills a row's slot on first use and returns it from then on, so repaints don't repeat the work.
// The result is stale once the record changes, which is why setRecords() and invalidateTexts()
// empty the slots. The reference is valid until they do.
const ChatListModel::RowTexts &ChatListModel::textsOf(int row) const
{
    std::optional<RowTexts> &slot = m_texts[size_t(row)];
    if (!slot) {
        const Record &summary = summaryAt(row);
        RowTexts texts;
        texts.preview = ChatListLogic::preview(summary);
        // The moment is cached, not its wording. data() formats it on each request, so the "time
        // ago" text stays current without emptying the cache.
        texts.time = ChatListLogic::updatedAt(summary);
        texts.avatar = ChatListLogic::leadingAvatar(summary);
        // Only this kind needs the list of pictures, cut to at most three; for the others it stays
        // empty.
        if (texts.avatar.kind == AvatarKind::Stacked) {
            StackedAvatars::Options options;
            options.roles = texts.avatar.members;
            options.size = kStackedSize;
            options.overlap = kStackedOverlap;
            options.maxCount = kStackedMax;
            texts.stacked = StackedAvatars::avatarsOf(options);
        }
        slot = std::move(texts);
    }
    return *slot;
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    // Views and accessibility tools may ask with an index that is invalid or past the end, so this
    // check has to come before summaryAt().
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Record &summary = summaryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return json::getString(summary, "title");
    case ChatIdRole:
        return json::getString(summary, "id");
    case PreviewRole:
    case Qt::AccessibleDescriptionRole:
        return textsOf(index.row()).preview;
    case TimeTextRole: {
        const auto &time = textsOf(index.row()).time;
        // A record without a usable time shows an empty line instead of a made-up date.
        return time ? TimeAgoUtils::format(*time) : QString();
    }
    case PinnedRole:
        return ChatListLogic::isPinned(summary);
    case GroupRole:
        return ChatListLogic::isGroupChat(summary);
    case AvatarKindRole:
        return int(textsOf(index.row()).avatar.kind);
    case AvatarRole:
        return textsOf(index.row()).avatar.avatar;
    case StackedRole:
        return textsOf(index.row()).stacked;
    default:
        return {};
    }
}

// ---- view ----

ChatListView::ChatListView(QWidget *parent) : CardListView(parent), m_model(new ChatListModel(this))
{
    setObjectName(QStringLiteral("chatList"));
    setModel(m_model);
    setItemDelegate(new ChatCardDelegate(this));
    cardlist::setUpView(this);
    setCardClicks(true);
    setAccessibleName(T::pick("对话列表", "Chat list"));
}

// Group chats open through a registered route, other chats through a registered opener. Until the
// matching one exists, clickable() refuses the click, the menu entry is disabled and the card's
// tip says why.
bool ChatListView::canOpen(const Record &summary)
{
    return ChatListLogic::isGroupChat(summary) ? AppNavigator::hasRoute(ChatPages::kGroupChatRoute)
                                               : ChatPages::hasChatOpener();
}

bool ChatListView::canOpenSettings(const Record &summary)
{
    // A group room's settings are a page of the room itself.
    return ChatListLogic::isGroupChat(summary) ? AppNavigator::hasRoute(ChatPages::kGroupChatRoute)
                                               : ChatPages::hasManagementOpener();
}

QString ChatListView::openUnavailableText(const Record &summary)
{
    return ChatListLogic::isGroupChat(summary)
               ? T::pick("此版本尚不能打开群聊", "Group chats cannot be opened in this version yet")
               : T::pick("此版本尚不能打开对话", "Chats cannot be opened in this version yet");
}

QString ChatListView::settingsUnavailableText(const Record &summary)
{
    return ChatListLogic::isGroupChat(summary)
               ? T::pick("此版本尚不能打开群聊设置",
                         "Group chat settings cannot be opened in this version yet")
               : T::pick("此版本尚不能打开对话设置",
                         "Chat settings cannot be opened in this version yet");
}

// Counts from the star at the right end in steps of 34 (button 32 plus gap 2): delete sits 34 to
// its left, settings 68. From left to right that gives settings, delete, star. It is static and
// needs only the row's rectangle, so the delegate can call it while painting.
QRect ChatListView::partRectIn(const QRect &item, Part part)
{
    const QRect star = cardlist::trailingButton(cardlist::cardArea(item), kChatButton);
    switch (part) {
    case StarPart:
        return star;
    case SettingsPart:
        return star.translated(-2 * (kChatButton + 2), 0);
    case DeletePart:
        return star.translated(-(kChatButton + 2), 0);
    case NoPart:
        break;
    }
    // NoPart has no area of its own; its empty rectangle contains no point.
    return {};
}

QRect ChatListView::partRect(int row, Part part) const
{
    return partRectIn(visualRect(m_model->index(row)), part);
}

// NoPart has two meanings here: a point on a card beside its buttons, and a point on no card at
// all. Check indexAt() if the difference matters.
ChatListView::Part ChatListView::partAt(const QPoint &viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? Part(partAt(index.row(), viewportPos)) : NoPart;
}

// Describes each button of a row by part, area and tip. The settings button is listed even when it
// cannot be used, and its tip then gives the reason.
QList<CardListView::Button> ChatListView::buttons(int row) const
{
    const Record &summary = m_model->summaryAt(row);
    return {
        {StarPart, partRect(row, StarPart),
         ChatListLogic::isPinned(summary) ? T::pick("取消置顶", "Unpin") : T::pick("置顶", "Pin")},
        {SettingsPart, partRect(row, SettingsPart),
         canOpenSettings(summary) ? T::pick("设置", "Settings") : settingsUnavailableText(summary)},
        {DeletePart, partRect(row, DeletePart), T::pick("删除", "Delete")}};
}

// Star and delete work for each chat, so they need no check. Settings and the card itself depend
// on what the application has registered.
bool ChatListView::clickable(int row, int part) const
{
    const Record &summary = m_model->summaryAt(row);
    switch (Part(part)) {
    case SettingsPart:
        return canOpenSettings(summary);
    case NoPart:
        return canOpen(summary);
    default:
        return true;
    }
}

QString ChatListView::cardTip(int row) const
{
    // The full title, which the card may cut; and why the chat cannot open.
    const Record &summary = m_model->summaryAt(row);
    QString tip = json::getString(summary, "title");
    if (!canOpen(summary))
        tip += QLatin1Char('\n') + openUnavailableText(summary);
    return tip;
}

// An out-of-range row gives an empty id instead of a failed lookup. request() relies on this, as a
// row number may be outdated by the time it is used.
QString ChatListView::chatIdAt(int row) const
{
    return row >= 0 && row < m_model->rowCount()
               ? m_model->data(m_model->index(row), ChatListModel::ChatIdRole).toString()
               : QString();
}

// Turns a part of a row into the matching signal; the key handler goes through here as well.
// NoPart stands for the card itself and so means "open". A row without an id sends nothing.
void ChatListView::request(Part part, int row)
{
    const QString id = chatIdAt(row);
    if (id.isEmpty())
        return;
    switch (part) {
    case StarPart:
        Q_EMIT pinRequested(id);
        break;
    case SettingsPart:
        // Asked again here because request() can be called without going through clickable().
        if (canOpenSettings(m_model->summaryAt(row)))
            Q_EMIT settingsRequested(id);
        break;
    case DeletePart:
        Q_EMIT deleteRequested(id);
        break;
    case NoPart:
        Q_EMIT openRequested(id);
        break;
    }
}

// Builds the menu for one row without showing it; the parent owns it. The row must exist, because
// its record is read straight away.
QMenu *ChatListView::makeMenu(int row, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("chatMenu"));
    // QMenu hides the tips of its actions by default. Without this, a disabled entry could not
    // show why it is disabled.
    menu->setToolTipsVisible(true);
    // The list may have been reloaded while the menu was open: the entry follows the chat.
    const QString id = chatIdAt(row);
    // Makes a handler that emits the given signal with the id copied at this moment. A captured
    // row number could point to another chat after a reload.
    auto emitFor = [this, id](void (ChatListView::*signal)(const QString &)) {
        return [this, id, signal] { Q_EMIT(this->*signal)(id); };
    };
    // Use this reference only while building the menu, as a reload invalidates it. The handlers
    // therefore capture copies of the id and the title.
    const Record &summary = m_model->summaryAt(row);

    QAction *open =
        menu->addAction(ShellTheme::icon(QStringLiteral("open_in")), T::pick("打开", "Open"));
    open->setObjectName(QStringLiteral("openAction"));
    open->setEnabled(canOpen(summary));
    if (!open->isEnabled())
        open->setToolTip(openUnavailableText(summary));
    connect(open, &QAction::triggered, this, emitFor(&ChatListView::openRequested));

    // The entry shows what a click will do, the reverse of the card's star, which shows the
    // present state: a pinned chat has a filled star on its card and an outlined one here.
    const bool pinned = ChatListLogic::isPinned(summary);
    QAction *pin = menu->addAction(
        ShellTheme::icon(pinned ? QStringLiteral("star_outline") : QStringLiteral("star")),
        pinned ? T::pick("取消置顶", "Unpin") : T::pick("置顶", "Pin"));
    pin->setObjectName(QStringLiteral("pinAction"));
    connect(pin, &QAction::triggered, this, emitFor(&ChatListView::pinRequested));

    QAction *settings =
        menu->addAction(ShellTheme::icon(QStringLiteral("settings")), T::pick("设置", "Settings"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setEnabled(canOpenSettings(summary));
    if (!settings->isEnabled())
        settings->setToolTip(settingsUnavailableText(summary));
    connect(settings, &QAction::triggered, this, emitFor(&ChatListView::settingsRequested));

    // A repair aid: the copy ends with the offer to delete the last message.
    QAction *copyLast = menu->addAction(ShellTheme::icon(QStringLiteral("copy")),
                                        T::pick("复制最后消息", "Copy last messages"));
    copyLast->setObjectName(QStringLiteral("copyLastAction"));
    const QString title = json::getString(summary, "title");
    connect(copyLast, &QAction::triggered, this,
            [this, id, title] { Q_EMIT copyLastRequested(id, title); });

    menu->addSeparator();
    QAction *remove =
        menu->addAction(ShellTheme::icon(QStringLiteral("delete"), ShellTheme::scheme().error),
                        T::pick("删除", "Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, emitFor(&ChatListView::deleteRequested));
    return menu;
}

void ChatListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first click already opened the chat; a quick second click on the star is a second
    // toggle.
    if (partAt(event->position().toPoint()) == StarPart) {
        // Qt delivers the second press of a quick pair as a double click instead of a press.
        // Passing it on as a press lets the star toggle twice; otherwise the second click would be
        // lost.
        mousePressEvent(event);
        return;
    }
    // Swallowed, so that a double click on a card doesn't ask to open the chat a second time.
    event->accept();
}

void ChatListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        // The Enter key of the number pad carries the keypad modifier. Without removing it, that
        // key would fail the "no modifier" test and do nothing.
        const auto mods = event->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // Return acts on the whole card and Delete on its delete button, through the same
                // request() and thus with the same signals as the mouse. Each handled key is
                // accepted and returns, so the base class doesn't act on it too.
                request(NoPart, current.row());
                event->accept();
                return;
            case Qt::Key_Delete:
                request(DeletePart, current.row());
                event->accept();
                return;
            default:
                break;
            }
        } else if (mods == Qt::ControlModifier && event->key() == Qt::Key_P) {
            request(StarPart, current.row());
            event->accept();
            return;
        }
    }
    // The rest, such as the arrow keys, goes to Qt's own list handling. This is also the path for
    // every key when no row is current.
    QListView::keyPressEvent(event);
}

} // namespace vanti::ui
