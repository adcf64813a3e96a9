/*
 * Shows a home view of bookmarks and recent visits, and a web view reached by typing an address or
 * clicking an entry. Both ways in meet in _loadUrl, which creates the web view on first use and
 * loads into it afterwards. The view's signals update the member state, and refreshWebState draws
 * that state; refreshHome does the same for the two record lists. Changes to the lists are made in
 * memory, written to the preference store and then drawn again. The constructor builds both views
 * before retranslate fills in their texts, because the refresh methods use widgets from both.
 */
#include "ui/creator/BrowserPage.h"

#include "core/creator/AdBlockerService.h"
#include "core/creator/BrowserLists.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/PreferenceStore.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PaintedCardList.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/BrowserManagers.h"
#include "ui/creator/BrowserView.h"
#include "ui/discovery/DiscoveryPage.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vanti::ui {

const QString BrowserPage::routeName = QStringLiteral("/creator/browser");
// Used from the start, since m_desktopMode begins as false; _onMenuAction switches between this
// one and the desktop one.
const QString BrowserPage::mobileUserAgent = QStringLiteral(
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.0 Mobile/15E148 Safari/604.1 Twitter/10.21.0");
const QString BrowserPage::desktopUserAgent = QStringLiteral(
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/119.0.0.0 Safari/537.36");

namespace {

constexpr int kTileColumns = 2; // at least; a wide page takes more
constexpr int kMaxTileColumns = 6;
constexpr int kWidestTile = 240; // beyond this a wide page adds a column
constexpr int kTileGap = 12;
constexpr int kMaxTiles = 12;
constexpr int kRecentRows = 5;
constexpr int kSlideMs = 300;
// A page scrolled down by more than this since the last offset hides the top bar.
constexpr int kScrollHideStep = 10;

// The label starts without text: retranslate sets it, so a language change needs no new widget.
// The size is taken from the label's own font and scaled, so a 10 point font gives an 11 point
// heading.
QLabel *browserHeading(QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    label->setFont(font);
    return label;
}

QPushButton *browserTextButton(QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; }")
            .arg(ShellTheme::scheme().primary.name()));
    return button;
}

} // namespace

// The part before ## limits a rule to one site and the part after it is a CSS selector for the
// elements to hide. The frame container is listed under both the domain and the host, while the
// iframe rule covers the host alone.
QStringList BrowserPage::builtInRules()
{
    const QString domain = BrowserLists::firstSiteDomain();
    const QString host = BrowserLists::firstSiteHost();
    return {domain + QStringLiteral("##.ad-frame-container"),
            host + QStringLiteral("##.ad-frame-container"),
            domain + QStringLiteral("##div[style=\"font-size: 0px;\"] a[target=\"premium_noads\"]"),
            host + QStringLiteral("##iframe")};
}

// Both registrations hold plain callbacks without a page, so this can run before a BrowserPage
// exists. The route's arguments are ignored: a page takes its lists from the preference store
// instead.
void BrowserPage::install()
{
    AppNavigator::registerRoute(routeName, [](const QVariantMap &) { return new BrowserPage; });
    DiscoveryPage::setBrowserOpener([](QWidget *from) {
        // The shared navigator is tried first, then the one found from the widget that asked. With
        // neither, the request does nothing.
        AppNavigator *navigator = AppNavigator::instance();
        if (!navigator)
            navigator = AppNavigator::of(from);
        if (navigator)
            navigator->pushNamed(routeName);
    });
}

BrowserPage::BrowserPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("browserPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);
    auto *home = new QWidget(m_states);
    auto *web = new QWidget(m_states);
    m_states->addWidget(home);
    m_states->addWidget(web);
    buildHome(home);
    buildWebState(web);

    // Started without waiting for one another.
    _loadBookmarks();
    _loadHistory();
    runDetached(_initializeAdBlocker(), lcUi, QStringLiteral("image browser: ad blocker start:"));

    // Comes last because it touches widgets from both build steps and, through refreshHome, draws
    // the lists loaded just above. Run earlier, it would use null widget pointers or show empty
    // sections.
    retranslate();
}

BrowserPage::~BrowserPage() = default;

// Builds the fixed frame of the home view: the title bar, then a scrolling column with the address
// field, the bookmark section and the history section. Tiles and rows are not made here;
// refreshHome creates them whenever a list changes.
void BrowserPage::buildHome(QWidget *home)
{
    // layOutPage hands back the title bar through its last argument, so this has to run before the
    // actions are added to m_homeBar.
    QVBoxLayout *column = PageTitleBar::layOutPage(home, QString(), &m_homeBar);
    m_bookmarksAction = m_homeBar->addAction(QStringLiteral("bookmark_border"), QString());
    m_bookmarksAction->setObjectName(QStringLiteral("bookmarksAction"));
    m_historyAction = m_homeBar->addAction(QStringLiteral("history"), QString());
    m_historyAction->setObjectName(QStringLiteral("historyAction"));
    connect(m_bookmarksAction, &QToolButton::clicked, this, &BrowserPage::openBookmarks);
    connect(m_historyAction, &QToolButton::clicked, this, &BrowserPage::openHistory);

    auto *scroll = new QScrollArea(home);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    // The content widget takes the viewport's width, so m_tileHost is resized along with the page
    // and layOutTiles can choose its columns from that width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("homeContent"));
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);

    m_address = new QLineEdit(content);
    m_address->setObjectName(QStringLiteral("addressField"));
    m_address->setMinimumHeight(44);
    m_address->addAction(ShellTheme::icon(QStringLiteral("search"),
                                          ShellTheme::scheme().onSurfaceVariant),
                         QLineEdit::LeadingPosition);
    m_visit = m_address->addAction(ShellTheme::icon(QStringLiteral("keyboard_return"),
                                                    ShellTheme::scheme().primary),
                                   QLineEdit::TrailingPosition);
    m_visit->setObjectName(QStringLiteral("visitAction"));
    m_visit->setVisible(false);
    // Follows changes made by code as well as typing: _goHome clears the field and so hides the
    // action again.
    connect(m_address, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_visit->setVisible(!text.isEmpty()); });
    connect(m_visit, &QAction::triggered, this, [this] { _loadUrl(m_address->text()); });
    connect(m_address, &QLineEdit::returnPressed, this, [this] { _loadUrl(m_address->text()); });
    body->addWidget(m_address);

    m_bookmarkSection = new QWidget(content);
    m_bookmarkSection->setObjectName(QStringLiteral("bookmarkSection"));
    auto *marks = new QVBoxLayout(m_bookmarkSection);
    marks->setContentsMargins(0, 8, 0, 0);
    auto *marksHead = new QHBoxLayout;
    m_bookmarkHeading = browserHeading(m_bookmarkSection);
    m_manage = browserTextButton(m_bookmarkSection, QStringLiteral("manageButton"));
    connect(m_manage, &QPushButton::clicked, this, &BrowserPage::openBookmarks);
    marksHead->addWidget(m_bookmarkHeading);
    marksHead->addStretch(1);
    marksHead->addWidget(m_manage);
    marks->addLayout(marksHead);
    m_tileHost = new QWidget(m_bookmarkSection);
    // The page has no resize handler of its own for the tiles; eventFilter watches this widget,
    // since its width is the one the tiles have to share.
    m_tileHost->installEventFilter(this);
    auto *grid = new QGridLayout(m_tileHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(kTileGap);
    marks->addWidget(m_tileHost);
    body->addWidget(m_bookmarkSection);

    m_historySection = new QWidget(content);
    m_historySection->setObjectName(QStringLiteral("historySection"));
    auto *visits = new QVBoxLayout(m_historySection);
    visits->setContentsMargins(0, 8, 0, 0);
    auto *visitsHead = new QHBoxLayout;
    m_historyHeading = browserHeading(m_historySection);
    m_viewAll = browserTextButton(m_historySection, QStringLiteral("viewAllButton"));
    connect(m_viewAll, &QPushButton::clicked, this, &BrowserPage::openHistory);
    visitsHead->addWidget(m_historyHeading);
    visitsHead->addStretch(1);
    visitsHead->addWidget(m_viewAll);
    visits->addLayout(visitsHead);
    // Kept as a member so refreshHome can add rows here without disturbing the heading line above.
    m_recentColumn = new QVBoxLayout;
    m_recentColumn->setSpacing(4);
    visits->addLayout(m_recentColumn);
    body->addWidget(m_historySection);
    // Takes up the spare height, so the sections stay at the top when there is little to show.
    body->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

// Stacks the sliding top bar, the progress line and the page area without gaps, so the page area
// gains the height the bar gives up. The web view itself is not made here but in createView, at
// the first load.
void BrowserPage::buildWebState(QWidget *web)
{
    auto *column = new QVBoxLayout(web);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The top bar: it slides up out of the way while the page scrolls down.
    m_webTop = new QWidget(web);
    m_webTop->setObjectName(QStringLiteral("webTopBar"));
    auto *top = new QVBoxLayout(m_webTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_webBar = new PageTitleBar(QString(), m_webTop);
    m_webBar->setObjectName(QStringLiteral("webBar"));
    // The bar's arrow leads home; a back press (Alt+Left, the mouse's back button) goes back in
    // the page first.
    disconnect(m_webBar->backButton(), &QToolButton::clicked, m_webBar, &PageTitleBar::goBack);
    // Takes the place of the bar's own goBack, disconnected above; with both connected, one click
    // would run both handlers.
    connect(m_webBar->backButton(), &QToolButton::clicked, this, &BrowserPage::_goHome);
    connect(m_webBar, &PageTitleBar::backRequested, this, &BrowserPage::_onWillPop);
    m_homeButton = m_webBar->addAction(QStringLiteral("home"), QString());
    m_homeButton->setObjectName(QStringLiteral("homeButton"));
    m_backButton = m_webBar->addAction(QStringLiteral("back"), QString());
    m_backButton->setObjectName(QStringLiteral("pageBackButton"));
    m_forwardButton = m_webBar->addAction(QStringLiteral("forward"), QString());
    m_forwardButton->setObjectName(QStringLiteral("pageForwardButton"));
    m_reloadButton = m_webBar->addAction(QStringLiteral("refresh"), QString());
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_addBookmarkButton = m_webBar->addAction(QStringLiteral("bookmark_add"), QString());
    m_addBookmarkButton->setObjectName(QStringLiteral("addBookmarkButton"));
    m_menuButton = m_webBar->addAction(QStringLiteral("more"), QString());
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    connect(m_homeButton, &QToolButton::clicked, this, &BrowserPage::_goHome);
    connect(m_backButton, &QToolButton::clicked, this, [this] {
        // m_view is null until the first load, and stays null where no web view can be made.
        if (m_view)
            m_view->back();
    });
    connect(m_forwardButton, &QToolButton::clicked, this, [this] {
        if (m_view)
            m_view->forward();
    });
    // Goes through the menu's handler so that both ways of reloading also clear the stopped state.
    connect(m_reloadButton, &QToolButton::clicked, this,
            [this] { _onMenuAction(QStringLiteral("refresh")); });
    connect(m_addBookmarkButton, &QToolButton::clicked, this, &BrowserPage::_addBookmark);
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        cardlist::popUp(makeMenu(), m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    top->addWidget(m_webBar);
    m_urlLine = new QLabel(m_webTop);
    m_urlLine->setObjectName(QStringLiteral("urlLine"));
    m_urlLine->setContentsMargins(60, 0, 16, 4);
    m_urlLine->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                                 .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    top->addWidget(m_urlLine);
    column->addWidget(m_webTop);
    // The maximum height is animated rather than the widget moved, so the layout gives the freed
    // space to the page during the slide.
    m_slide = new QPropertyAnimation(m_webTop, "maximumHeight", this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);

    m_progressLine = new QProgressBar(web);
    m_progressLine->setObjectName(QStringLiteral("progressLine"));
    // A thousand steps for a fraction from 0 to 1: refreshWebState turns 0.42 into 420.
    m_progressLine->setRange(0, 1000);
    m_progressLine->setTextVisible(false);
    m_progressLine->setFixedHeight(3);
    m_progressLine->hide();
    column->addWidget(m_progressLine);

    // Holds an empty page, the notice and, once createView succeeds, the web view; refreshWebState
    // picks which one shows.
    m_body = new QStackedWidget(web);
    m_notice = new QLabel(m_body);
    m_notice->setObjectName(QStringLiteral("webNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(24, 24, 24, 24);
    m_notice->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    m_body->addWidget(new QWidget(m_body)); // before a view exists
    m_body->addWidget(m_notice);
    column->addWidget(m_body, 1);
}

// Sets every fixed text, both at construction and on each language change. New widgets with a
// visible text need a line here, as the build methods leave texts empty.
void BrowserPage::retranslate()
{
    m_homeBar->setTitle(T::pick("图片浏览器", "Image browser"));
    m_bookmarksAction->setToolTip(T::pick("书签", "Bookmarks"));
    m_historyAction->setToolTip(T::pick("历史记录", "History"));
    m_address->setPlaceholderText(T::pick("输入URL或关键词", "Enter URL or keyword"));
    m_visit->setText(T::pick("访问", "Visit"));
    m_visit->setToolTip(T::pick("访问", "Visit"));
    m_bookmarkHeading->setText(T::pick("常用网站", "Common websites"));
    m_manage->setText(T::pick("管理", "Manage"));
    m_historyHeading->setText(T::pick("最近访问", "Recent visits"));
    m_viewAll->setText(T::pick("查看全部", "View all"));
    m_homeButton->setToolTip(T::pick("主页", "Home"));
    m_backButton->setToolTip(T::pick("后退", "Back"));
    m_forwardButton->setToolTip(T::pick("前进", "Forward"));
    m_reloadButton->setToolTip(T::pick("刷新", "Reload"));
    m_addBookmarkButton->setToolTip(T::pick("添加书签", "Add bookmark"));
    m_menuButton->setToolTip(T::pick("更多", "More"));
    // Must follow the tooltip lines above, as it copies the new tooltips; these buttons show
    // icons, so this gives screen readers a name for them.
    for (QToolButton *b : {m_bookmarksAction, m_historyAction, m_homeButton, m_backButton,
                           m_forwardButton, m_reloadButton, m_addBookmarkButton, m_menuButton})
        b->setAccessibleName(b->toolTip());
    // The drawn state holds translated text too, such as the loading title and the notices, so
    // both views are refreshed after the fixed texts.
    refreshHome();
    refreshWebState();
}

void BrowserPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

bool BrowserPage::eventFilter(QObject *watched, QEvent *event)
{
    // The tiles' height follows the width their grid gets.
    if (watched == m_tileHost && event->type() == QEvent::Resize)
        layOutTiles();
    // The event is passed on rather than swallowed, so the tile host still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// Finds the smallest number of columns that keeps a tile within kWidestTile, by rounding (width +
// gap) / (240 + 12) up. A width of 492 gives 755 / 252 = 2 columns of exactly 240; one pixel more
// gives 756 / 252 = 3.
int BrowserPage::tileColumnsFor(int width)
{
    // Two columns on a narrow page; a wide one adds columns rather than stretching two tiles
    // into blocks around one short line.
    const int needed = (width + kTileGap + kWidestTile + kTileGap - 1) / (kWidestTile + kTileGap);
    // The lower bound holds on narrow pages and before the first layout; the upper bound lets
    // tiles grow past 240 on very wide ones. A width of 1600 asks for 7 columns and gets 6.
    return std::clamp(needed, kTileColumns, kMaxTileColumns);
}

// Places the tiles in the grid and sets their heights from the host's current width. Called on
// each resize and after refreshHome has made new tiles. The new heights may resize the host again,
// but the result depends on the width alone, so a repeat at the same width changes nothing.
void BrowserPage::layOutTiles()
{
    const int columns = tileColumnsFor(m_tileHost->width());
    auto *grid = static_cast<QGridLayout *>(m_tileHost->layout());
    // Tiles are placed again only when the column count changes, so most steps of a window resize
    // just adjust heights. refreshHome sets m_tileColumns to 0, which no real count equals, to
    // force this branch for new tiles.
    if (columns != m_tileColumns) {
        m_tileColumns = columns;
        for (QToolButton *tile : std::as_const(m_tiles))
            grid->removeWidget(tile);
        for (int i = 0; i < m_tiles.size(); ++i)
            grid->addWidget(m_tiles[i], i / columns, i % columns);
        // Runs over the maximum, not the current count, so columns no longer used lose their
        // stretch. Going from 4 columns to 3, the fourth would otherwise keep its share of the
        // width as a blank strip.
        for (int c = 0; c < kMaxTileColumns; ++c)
            grid->setColumnStretch(c, c < columns ? 1 : 0);
    }
    // Tiles three times as wide as high.
    const int width = (m_tileHost->width() - kTileGap * (columns - 1)) / columns;
    // A host 492 wide with 2 columns gives tiles of 240 by 80. At 200 wide each tile gets 94, a
    // third of which is 31, so the floor of 40 applies and keeps the text readable.
    const int height = std::max(40, width / 3);
    for (QToolButton *tile : std::as_const(m_tiles))
        tile->setFixedHeight(height);
}

// Rebuilds the tiles and recent rows from m_bookmarks and m_history instead of updating them in
// place. Call it after either list changes; it reads the lists and does not save them.
void BrowserPage::refreshHome()
{
    // The old tiles are deleted at once, which also takes them out of the grid. Because of that,
    // this method must not be called directly from a tile's or row's own click handler; _loadUrl,
    // which those handlers use, refreshes just the web state.
    qDeleteAll(m_tiles);
    m_tiles.clear();
    const ColorScheme &scheme = ShellTheme::scheme();
    for (int i = 0; i < std::min<qsizetype>(kMaxTiles, m_bookmarks.size()); ++i) {
        const QString url = json::getString(m_bookmarks[i], "url");
        auto *tile = new QToolButton(m_tileHost);
        tile->setObjectName(QStringLiteral("bookmarkTile"));
        tile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tile->setIcon(ShellTheme::icon(QStringLiteral("bookmark"), scheme.primary));
        tile->setIconSize(QSize(20, 20));
        tile->setText(json::getString(m_bookmarks[i], "title"));
        PlainText::setToolTip(tile, url);
        // The text's own width is ignored, so a long title cannot widen its column; the grid's
        // stretch decides the width and layOutTiles the height.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tile->setCursor(Qt::PointingHandCursor);
        tile->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 8px; "
                                           "padding: 0 10px; text-align: left; }"
                                           "QToolButton:hover { background: %2; }")
                                .arg(scheme.surfaceContainer.name(),
                                     scheme.surfaceContainerHigh.name()));
        // The address is captured by value, so the tile does not depend on its record's place in
        // m_bookmarks, which shifts when a bookmark is put in front.
        connect(tile, &QToolButton::clicked, this, [this, url] { _loadUrl(url); });
        m_tiles << tile;
    }
    m_tileColumns = 0; // placed by layOutTiles
    m_bookmarkSection->setVisible(!m_bookmarks.isEmpty());
    layOutTiles();

    qDeleteAll(m_recentRows);
    m_recentRows.clear();
    // Takes rows from the front of the list, so the order in m_history is the order on the page.
    for (int i = 0; i < std::min<qsizetype>(kRecentRows, m_history.size()); ++i) {
        const Record &entry = m_history[i];
        const QString url = json::getString(entry, "url");
        auto *row = new QPushButton(m_historySection);
        row->setObjectName(QStringLiteral("recentRow"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        PlainText::setToolTip(row, url);
        row->setMinimumHeight(52);
        row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 8px; }"
                                          "QPushButton:hover { background: %1; }")
                               .arg(scheme.surfaceContainerHigh.name()));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 4, 8, 4);
        auto *icon = new QLabel(row);
        icon->setPixmap(ShellTheme::icon(QStringLiteral("history"), scheme.onSurfaceVariant, 20)
                            .pixmap(20, 20));
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        QString title = json::getString(entry, "title");
        auto *titleLabel = new QLabel(row);
        titleLabel->setObjectName(QStringLiteral("recentTitle"));
        // A record without a title shows its address, so the row is never without a first line as
        // long as it has one.
        PlainText::set(titleLabel, title.isEmpty() ? url : title);
        // Lets a long title be cut off instead of forcing the content wider than the page, where
        // horizontal scrolling has no bar.
        titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *time = new QLabel(BrowserLists::monthDayTime(json::getInt(entry, "timestamp")), row);
        time->setObjectName(QStringLiteral("recentTime"));
        time->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(scheme.onSurfaceVariant.name()));
        texts->addWidget(titleLabel);
        texts->addWidget(time);
        line->addLayout(texts, 1);
        // The labels lie on top of the button and would otherwise take the mouse themselves; this
        // way clicks and the hover colour work across the whole row.
        for (QLabel *label : {icon, titleLabel, time})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(row, &QPushButton::clicked, this, [this, url] { _loadUrl(url); });
        m_recentColumn->addWidget(row);
        m_recentRows << row;
    }
    m_historySection->setVisible(!m_history.isEmpty());
}

// The one place that carries the web-view members over to the widgets. Handlers change the members
// first and then call this, so it can be called at any time and more than once.
void BrowserPage::refreshWebState()
{
    m_states->setCurrentIndex(m_inWebView ? 1 : 0);
    // The title is empty from _goHome or the first load until the page reports one, and the
    // loading text stands in for it.
    m_webBar->setTitle(m_pageTitle.isEmpty() ? T::pick("加载中...", "Loading...") : m_pageTitle);
    PlainText::set(m_urlLine, m_currentUrl);
    m_urlLine->setVisible(!m_currentUrl.isEmpty());
    m_backButton->setEnabled(m_canGoBack);
    m_forwardButton->setEnabled(m_canGoForward);
    m_progressLine->setVisible(m_loading);
    m_progressLine->setValue(int(m_progress * 1000));
    // The order of the cases matters. A stopped page still has its view, so it has to be checked
    // before m_view for the notice to show. A missing view counts as unavailable only after a
    // creation was tried; before that the empty page stays.
    if (m_pageStopped) {
        m_notice->setText(T::pick("网页已停止响应，请刷新", "The page stopped responding; reload it"));
        m_body->setCurrentWidget(m_notice);
    } else if (m_view) {
        m_body->setCurrentWidget(m_view);
    } else if (m_viewCreated) {
        m_notice->setText(T::pick("此系统不提供网页视图，无法显示网页。",
                                  "Web view is not available on this system; pages cannot be shown."));
        m_body->setCurrentWidget(m_notice);
    }
}

QString BrowserPage::_formatUrl(const QString &input)
{
    if (input.isEmpty())
        return {};
    if (input.contains(QLatin1Char('.')) && !input.contains(QLatin1Char(' '))) {
        // An address that names http or https is kept exactly as typed, so a plain http page is
        // not changed to https.
        if (input.startsWith(QLatin1String("http://")) || input.startsWith(QLatin1String("https://")))
            return input;
        return QStringLiteral("https://") + input;
    }
    // As a URI component: letters, digits and - _ . ! ~ * ' ( ) stay.
    return BrowserLists::searchAddress()
         + QString::fromLatin1(input.toUtf8().toPercentEncoding("!~*'()"));
}

// The common entry for typed text, tiles, recent rows and addresses returned by the managers.
// Since the input passes through _formatUrl each time, callers can hand over either a full address
// or search words.
void BrowserPage::_loadUrl(const QString &input)
{
    const QString url = _formatUrl(input);
    if (url.isEmpty())
        return;
    m_address->setText(input);
    m_inWebView = true;
    // Set before createView, which reads it as the view's first address. The view may replace it
    // later through loadStarted or urlChanged.
    m_currentUrl = url;
    m_lastScrollOffset = 0;
    // The bar may have been scrolled away on the previous page; a new load starts with it shown
    // and with the offset counted from the top.
    setTopBarVisible(true);
    if (!m_viewCreated)
        createView();
    else if (m_view)
        m_view->load(QUrl(url));
    refreshWebState();
}

void BrowserPage::createView()
{
    // Set before the attempt and kept if it fails, so creation is tried once per page. Later loads
    // then skip both branches in _loadUrl and refreshWebState shows the notice.
    m_viewCreated = true;
    BrowserView::Settings settings;
    // Desktop mode may have been switched while no view existed; the choice kept in m_desktopMode
    // takes effect here.
    settings.userAgent = m_desktopMode ? desktopUserAgent : mobileUserAgent;
    m_view = BrowserViewFactory::create(QUrl(m_currentUrl), settings, m_body);
    if (!m_view) {
        qCWarning(lcUi) << "image browser: no web view on this system; pages are not shown";
        return;
    }
    m_body->addWidget(m_view);
    connectView();
}

// Called once, right after the view is created, so each signal has a single handler. Each handler
// stores what it was told and redraws.
void BrowserPage::connectView()
{
    // The service is asked each time the view calls this, rather than once here, because
    // _initializeAdBlocker may still be running when the view is made.
    m_view->setSelectorSource([](const QUrl &url) {
        return AdBlockerService::instance().getCssRulesForUrl(url.toString());
    });
    connect(m_view, &BrowserView::loadStarted, this, [this](const QUrl &url) {
        m_loading = true;
        m_progress = 0.0;
        m_currentUrl = url.toString();
        refreshWebState();
    });
    connect(m_view, &BrowserView::progressChanged, this, [this](double progress) {
        // Clamped so the progress line never gets a value outside its range of 0 to 1000.
        m_progress = std::clamp(progress, 0.0, 1.0);
        refreshWebState();
    });
    connect(m_view, &BrowserView::titleChanged, this, [this](const QString &title) {
        m_pageTitle = title;
        refreshWebState();
    });
    connect(m_view, &BrowserView::urlChanged, this, [this](const QUrl &url) {
        m_currentUrl = url.toString();
        refreshWebState();
    });
    connect(m_view, &BrowserView::canGoBackChanged, this, [this](bool can) {
        m_canGoBack = can;
        refreshWebState();
    });
    connect(m_view, &BrowserView::canGoForwardChanged, this, [this](bool can) {
        m_canGoForward = can;
        refreshWebState();
    });
    connect(m_view, &BrowserView::scrollPositionChanged, this, &BrowserPage::onScroll);
    connect(m_view, &BrowserView::loadFinished, this,
            [this](const QUrl &url, const QString &title, bool ok) {
                m_loading = false;
                // A failed load keeps the progress it reached; the line is hidden either way, as
                // m_loading is now false.
                m_progress = ok ? 1.0 : m_progress;
                // An empty title does not wipe out one that titleChanged has already delivered.
                if (!title.isEmpty())
                    m_pageTitle = title;
                m_currentUrl = url.toString();
                const QString scheme = url.scheme();
                // Failed loads and pages with other schemes, such as about:blank, are kept out of
                // the history.
                if (ok && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
                    BrowserLists::recordVisit(m_history, m_currentUrl,
                                              title.isEmpty() ? m_currentUrl : title,
                                              Clock::nowMs());
                    _saveHistory();
                    refreshHome();
                }
                refreshWebState();
            });
    connect(m_view, &BrowserView::renderProcessEnded, this, [this](const QString &status) {
        qCWarning(lcUi) << "image browser: the page's process ended:" << status;
        // refreshWebState now covers the view with the notice; a refresh clears the flag and
        // reloads the page.
        m_pageStopped = true;
        m_loading = false;
        refreshWebState();
    });
}

// Shows the bar at the top or on any move up, and hides it after more than 10 down. From an offset
// of 100, a step to 108 changes nothing and leaves 100 stored, so slow scrolling adds up: 111 then
// hides the bar, and going back to 110 shows it.
void BrowserPage::onScroll(int y)
{
    if (y <= 0) {
        m_lastScrollOffset = 0;
        setTopBarVisible(true);
    } else if (y - m_lastScrollOffset > kScrollHideStep) {
        m_lastScrollOffset = y;
        setTopBarVisible(false);
    } else if (y < m_lastScrollOffset) {
        m_lastScrollOffset = y;
        setTopBarVisible(true);
    }
}

// Returns early when nothing changes, so the many scroll reports do not restart the slide.
void BrowserPage::setTopBarVisible(bool visible)
{
    if (visible == m_topBarVisible)
        return;
    m_topBarVisible = visible;
    m_slide->stop();
    // Starts from the present height, not from 0 or full, so turning round halfway through a slide
    // continues without a jump.
    m_slide->setStartValue(m_webTop->height());
    m_slide->setEndValue(visible ? m_webTop->sizeHint().height() : 0);
    if (visible) {
        // Back to no limit once shown, so the bar follows its own size again.
        connect(m_slide, &QPropertyAnimation::finished, m_webTop,
                [this] {
                    // Stopping a slide midway does not emit finished, so this connection can
                    // outlive a show that was cut short and fire at the end of the following hide.
                    // Without the check, that hide would end by lifting the limit and the bar
                    // would come back.
                    if (m_topBarVisible)
                        m_webTop->setMaximumHeight(QWIDGETSIZE_MAX);
                },
                Qt::SingleShotConnection);
    }
    m_slide->start();
}

// Leaves the web state but keeps the view, so the next _loadUrl reuses it instead of creating
// another. Clearing the title makes the loading text appear at the next load.
void BrowserPage::_goHome()
{
    m_inWebView = false;
    m_currentUrl.clear();
    m_pageTitle.clear();
    m_address->clear();
    refreshWebState();
}

void BrowserPage::_onWillPop()
{
    if (!m_inWebView) {
        if (AppNavigator *navigator = AppNavigator::of(this))
            navigator->pop();
        return;
    }
    // Without a web view a back press does nothing; the arrow and Home lead home.
    if (!m_view)
        return;
    // A stopped page cannot go back through its own history, so it leads home even when
    // m_canGoBack is set.
    if (m_canGoBack && !m_pageStopped)
        m_view->back();
    else
        _goHome();
}

// Needs both an address and a title, so nothing happens until the page has reported a title.
void BrowserPage::_addBookmark()
{
    if (m_currentUrl.isEmpty() || m_pageTitle.isEmpty())
        return;
    const std::string url = m_currentUrl.toStdString();
    // The type checks come before the read because get_ref throws on a value that is not a string,
    // and a loaded record may lack the field. Addresses are compared exactly, so the same one with
    // and without a final slash counts as two.
    for (const Record &r : std::as_const(m_bookmarks))
        if (r.is_object() && r.contains("url") && r["url"].is_string()
            && r["url"].get_ref<const std::string &>() == url) {
            ToastUtils::showInfo(T::pick("已存在于书签", "Already in bookmarks"));
            return;
        }
    // Put in front, so the new bookmark becomes the first tile and is sure to be among the 12
    // shown.
    m_bookmarks.prepend(BrowserLists::entry(m_currentUrl, m_pageTitle, Clock::nowMs()));
    _saveBookmarks();
    refreshHome();
    ToastUtils::showInfo(T::pick("已添加到书签", "Added to bookmarks"));
}

// Built afresh for each opening, so the mark before desktop mode and the language are those of
// that moment.
QMenu *BrowserPage::makeMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("browserMenu"));
    // The values are keys that _onMenuAction compares and are never translated; a new entry needs
    // a branch there under the same value.
    const struct
    {
        const char *value;
        QString text;
    } entries[] = {
        {"refresh", T::pick("刷新页面", "Refresh page")},
        {"share", T::pick("复制链接", "Copy link")},
        {"toggle_desktop_mode", (m_desktopMode ? QStringLiteral("✅ ") : QStringLiteral("❌ "))
                                    + T::pick("桌面模式", "Desktop mode")},
    };
    for (const auto &entry : entries) {
        QAction *action = menu->addAction(entry.text);
        const QString value = QString::fromLatin1(entry.value);
        action->setObjectName(value);
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { _onMenuAction(value); });
    }
    return menu;
}

void BrowserPage::_onMenuAction(const QString &value)
{
    if (value == QLatin1String("refresh")) {
        if (!m_view)
            return;
        // Cleared before refreshWebState below, which would otherwise go on showing the notice in
        // place of the reloading view.
        m_pageStopped = false;
        m_view->reload();
        refreshWebState();
    } else if (value == QLatin1String("share")) {
        if (m_currentUrl.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(m_currentUrl);
        ToastUtils::showInfo(T::pick("链接已复制", "Link copied"));
    } else if (value == QLatin1String("toggle_desktop_mode")) {
        // The flag changes even without a view, and createView reads it later. With a view, the
        // agent has to be set before the reload so that the new request carries it.
        m_desktopMode = !m_desktopMode;
        if (m_view) {
            // The page is loaded again as the other kind of device.
            m_view->setUserAgent(m_desktopMode ? desktopUserAgent : mobileUserAgent);
            m_view->reload();
        }
        ToastUtils::showInfo(m_desktopMode ? T::pick("已切换到桌面模式", "Switched to desktop mode")
                                           : T::pick("已切换到移动模式", "Switched to mobile mode"));
    }
}

void BrowserPage::openBookmarks()
{
    runDetached(_openBookmarkManager(), lcUi, QStringLiteral("image browser: bookmark manager:"));
}

void BrowserPage::openHistory()
{
    runDetached(_openHistoryManager(), lcUi, QStringLiteral("image browser: history manager:"));
}

// Opens the manager with the current list and waits for it to close. Edits come back through the
// callback while it is open; an address to load comes back as the result.
QCoro::Task<void> BrowserPage::_openBookmarkManager()
{
    AppNavigator *navigator = AppNavigator::of(this);
    if (!navigator)
        co_return;
    // This page can be destroyed while the coroutine is suspended or before the callback runs.
    // Both go through this pointer and check it first, as a plain this would dangle.
    QPointer<BrowserPage> self(this);
    auto pushing = navigator->pushNamedForResult(
        BookmarkManager::routeName,
        BookmarkManager::routeArguments(m_bookmarks, [self](const QList<Record> &list) {
            if (!self)
                return;
            // The manager hands over the complete list, so it replaces the old one rather than
            // being merged, and is then drawn and saved.
            self->m_bookmarks = list;
            self->refreshHome();
            self->_saveBookmarks();
        }));
    const std::optional<QVariant> result = co_await pushing;
    // Loads something only if the result is a string; closing the manager without choosing an
    // address changes nothing here.
    if (self && result && result->typeId() == QMetaType::QString)
        self->_loadUrl(result->toString());
}

// Works as _openBookmarkManager does, but on m_history and its own stored list.
QCoro::Task<void> BrowserPage::_openHistoryManager()
{
    AppNavigator *navigator = AppNavigator::of(this);
    if (!navigator)
        co_return;
    QPointer<BrowserPage> self(this);
    auto pushing = navigator->pushNamedForResult(
        HistoryManager::routeName,
        HistoryManager::routeArguments(m_history, [self](const QList<Record> &list) {
            if (!self)
                return;
            self->m_history = list;
            self->refreshHome();
            self->_saveHistory();
        }));
    const std::optional<QVariant> result = co_await pushing;
    if (self && result && result->typeId() == QMetaType::QString)
        self->_loadUrl(result->toString());
}

void BrowserPage::_loadBookmarks()
{
    m_bookmarks = BrowserLists::loadBookmarks(PreferenceStore::instance());
}

void BrowserPage::_loadHistory()
{
    m_history = BrowserLists::loadHistory(PreferenceStore::instance());
}

// Writes the whole list, not one change, so m_bookmarks must be up to date before the call.
void BrowserPage::_saveBookmarks()
{
    BrowserLists::saveBookmarks(PreferenceStore::instance(), m_bookmarks);
}

void BrowserPage::_saveHistory()
{
    BrowserLists::saveHistory(PreferenceStore::instance(), m_history);
}

// Started by the constructor and not awaited, so the page is usable before the rules are in place.
// After the wait it uses just the shared service and the static builtInRules, no members, so it
// can finish even if the page is gone by then.
QCoro::Task<void> BrowserPage::_initializeAdBlocker()
{
    AdBlockerService &service = AdBlockerService::instance();
    co_await service.initialize();
    // Added after initialize has finished, so the built-in rules go into a service that is already
    // set up.
    for (const QString &rule : builtInRules())
        service.addTestRule(rule);
}

} // namespace vanti::ui
