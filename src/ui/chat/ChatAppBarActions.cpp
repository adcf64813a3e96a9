/*
 * Builds the right side of a chat's app bar: a sideways scrolling row of pinned action buttons and
 * a "more" button that opens a menu of actions. Which ids appear, and whether speech is on, is
 * read from the ChatMenuState. refresh() turns these and each action's availability into a key and
 * rebuilds the row only when the key differs. Clicks and stars change nothing here themselves:
 * they go out through the callbacks by id. No signal of the state is connected here, so a changed
 * state reaches the row through refresh().
 */
#include "ui/chat/ChatAppBarActions.h"

#include "core/chat/ChatMenuRules.h"
#include "core/chat/ChatMenuState.h"
#include "core/platform/Bilingual.h"
#include "ui/chat/ChatMoreMenu.h"
#include "ui/common/ShellTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QToolButton>

// Stands outside the namespace because Q_INIT_RESOURCE declares an outside function and does not
// work inside one.
static void initChatResources()
{
    Q_INIT_RESOURCE(chat);
}

namespace vanti::ui {

namespace {

constexpr int kBarButtonSize = 40;
constexpr int kBarIconSize = 22;
constexpr int kShareIconSize = 24;
constexpr int kBarMenuIconSize = 20;

// The share button's picture, drawn as it is (not tinted).
QIcon sharePicture()
{
    // A static initialised by a lambda, so the resources are registered once, before the first
    // picture is read from them.
    static const bool loaded = [] {
        initChatResources();
        return true;
    }();
    Q_UNUSED(loaded);
    const qreal dpr = 2.0;
    // The pixmap has 48 x 48 real pixels, but with its ratio of 2 the painter works in 24 x 24
    // units, so the drawing below fills it and stays sharp on dense screens.
    QPixmap pixmap(QSize(kShareIconSize, kShareIconSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/chat/assets/chats.svg"));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, kShareIconSize, kShareIconSize));
    return QIcon(pixmap);
}

} // namespace

ChatAppBarActions::ChatAppBarActions(vanti::ChatMenuState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("chatAppBarActions"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch takes the spare room on the left, which keeps the row and the "more" button at
    // the right.
    layout->addStretch(1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("pinnedRow"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedHeight(kBarButtonSize);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The selector reaches two levels down, to the scroll area's viewport and then the row's
    // content. The buttons lie one level deeper and keep their own look. It matches by object
    // name, so the name set above must stay the same.
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea#pinnedRow, QScrollArea#pinnedRow > QWidget > QWidget "
                       "{ background: transparent; }"));
    m_rowContent = new QWidget;
    m_rowContent->setAttribute(Qt::WA_TranslucentBackground);
    m_rowLayout = new QHBoxLayout(m_rowContent);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(0);
    m_scroll->setWidget(m_rowContent);
    // A new row starts scrolled to its right end once it knows its width.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // The range can change after rebuildRow() has returned, when the layout settles; `max` is
        // then the new right end.
        if (m_scrollToEnd)
            m_scroll->horizontalScrollBar()->setValue(max);
    });
    layout->addWidget(m_scroll);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setAutoRaise(true);
    m_more->setFixedSize(kBarButtonSize, kBarButtonSize);
    m_more->setIconSize(QSize(kBarIconSize, kBarIconSize));
    m_more->setIcon(ShellTheme::icon(QStringLiteral("more"), Qt::white));
    m_more->setCursor(Qt::PointingHandCursor);
    m_more->setToolTip(T::pick("更多", "More"));
    m_more->setAccessibleName(m_more->toolTip());
    connect(m_more, &QToolButton::clicked, this, [this] { openMenu(); });
    layout->addWidget(m_more);
}

void ChatAppBarActions::setCallbacks(Callbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    // A computed key holds at least a plus or a minus, so it never equals an empty one: the
    // refresh below always rebuilds the row with the new callbacks' availability.
    m_rowKey.clear();
    refresh();
}

void ChatAppBarActions::setWindowWidth(int width)
{
    // A window of 400 leaves the row at most 304; one narrower than 96 gives 0 rather than a
    // negative width.
    m_scroll->setMaximumWidth(std::max(0, width - 96));
}

QToolButton *ChatAppBarActions::pinnedButton(const QString &id) const
{
    // m_buttons is filled in the order of m_shownIds, so one index serves both lists. An id that
    // is not in the row gives nullptr.
    const qsizetype index = m_shownIds.indexOf(id);
    return index >= 0 ? m_buttons.at(index) : nullptr;
}

void ChatAppBarActions::refresh()
{
    const QStringList ids = m_state.pinnedButtonIds();
    // Whatever changes a button's look must be part of the key, or the row would stay stale. Ids
    // "share" and "a" with speech on and "a" unavailable give "share,a+10". Without an isAvailable
    // callback every id counts as available.
    QString key = ids.join(u',') + (m_state.autoSpeechEnabled() ? u'+' : u'-');
    for (const QString &id : ids)
        key += m_callbacks.isAvailable && !m_callbacks.isAvailable(id) ? u'0' : u'1';
    if (key == m_rowKey)
        return;
    m_rowKey = key;
    // Must be set before rebuildRow(), which makes its buttons from this list.
    m_shownIds = ids;
    rebuildRow();
}

void ChatAppBarActions::rebuildRow()
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    // Deleting the buttons already took their items out of the layout; this removes the stretch
    // that is left, so that stretches do not pile up with each rebuild.
    while (QLayoutItem *item = m_rowLayout->takeAt(0))
        delete item;
    m_rowLayout->addStretch(1);
    const bool speaking = m_state.autoSpeechEnabled();
    for (const QString &id : std::as_const(m_shownIds)) {
        auto *button = new QToolButton(m_rowContent);
        button->setObjectName(QStringLiteral("pinned_") + id);
        button->setAutoRaise(true);
        button->setFixedSize(kBarButtonSize, kBarButtonSize);
        button->setCursor(Qt::PointingHandCursor);
        if (id == QLatin1String("share")) {
            button->setIconSize(QSize(kShareIconSize, kShareIconSize));
            button->setIcon(sharePicture());
        } else {
            button->setIconSize(QSize(kBarIconSize, kBarIconSize));
            button->setIcon(ShellTheme::icon(ChatMenuRules::iconName(id, speaking), Qt::white));
        }
        const bool available = !m_callbacks.isAvailable || m_callbacks.isAvailable(id);
        button->setEnabled(available);
        button->setToolTip(ChatMenuRules::tooltip(id, speaking));
        button->setAccessibleName(button->toolTip());
        // The id is copied into the handler, while the callback is looked up at the time of the
        // click, so callbacks set later need no new connection.
        connect(button, &QToolButton::clicked, this, [this, id] {
            if (m_callbacks.run)
                m_callbacks.run(id);
        });
        m_rowLayout->addWidget(button);
        m_buttons << button;
    }
    m_scroll->setVisible(!m_shownIds.isEmpty());
    m_scrollToEnd = true;
    m_rowContent->adjustSize();
    // Covers a new row whose scroll range equals the old one, where rangeChanged is not sent. Five
    // buttons of 40 in a row 120 wide scroll to 80.
    m_scroll->horizontalScrollBar()->setValue(m_scroll->horizontalScrollBar()->maximum());
}

ChatMoreMenu *ChatAppBarActions::openMenu()
{
    // A menu that is still open is closed before its successor replaces it in m_menu.
    if (m_menu)
        m_menu->close();
    const bool shown = m_state.showTopIcons();
    const bool speaking = m_state.autoSpeechEnabled();
    QList<ChatMoreMenu::Entry> entries;
    ChatMoreMenu::Entry toggle;
    toggle.id = ChatMenuRules::kToggleIcons;
    toggle.title = ChatMenuRules::toggleIconsTitle(shown);
    toggle.icon =
        ShellTheme::icon(ChatMenuRules::iconName(toggle.id, speaking, shown), {}, kBarMenuIconSize);
    // Showing or hiding the icons is not an action that can be pinned, so this entry has no star;
    // it comes first, with a divider below it.
    toggle.hasStar = false;
    toggle.dividerAfter = true;
    entries << toggle;
    for (const QString &id : m_state.menuIds()) {
        ChatMoreMenu::Entry entry;
        entry.id = id;
        entry.title = ChatMenuRules::title(id);
        entry.icon = ShellTheme::icon(ChatMenuRules::iconName(id, speaking), {}, kBarMenuIconSize);
        entry.starred = m_state.isPinned(id);
        // The same rule as for the row's buttons, so an action is enabled or disabled alike in
        // both places.
        entry.enabled = !m_callbacks.isAvailable || m_callbacks.isAvailable(id);
        entries << entry;
    }
    m_menu = new ChatMoreMenu(entries, this);
    connect(m_menu, &ChatMoreMenu::chosen, this, [this](const QString &id) {
        // The toggle entry has a callback of its own; any other id goes to the same run callback
        // as the pinned buttons.
        if (id == ChatMenuRules::kToggleIcons) {
            if (m_callbacks.toggleTopIcons)
                m_callbacks.toggleTopIcons();
        } else if (m_callbacks.run) {
            m_callbacks.run(id);
        }
    });
    connect(m_menu, &ChatMoreMenu::starPressed, this, [this](const QString &id) {
        if (m_callbacks.togglePin)
            m_callbacks.togglePin(id);
    });
    // Lines up the menu's right edge with the button's, just below it: a button 40 wide and a menu
    // 240 wide give x -200 and y 40 from the button's corner.
    m_menu->popup(m_more->mapToGlobal(
        QPoint(m_more->width() - m_menu->sizeHint().width(), m_more->height())));
    return m_menu;
}

} // namespace vanti::ui
