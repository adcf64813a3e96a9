/*
 * Shows the hub's cards as a filterable grid of two columns and opens a detail page for the chosen
 * one. reload starts a detached fetch in the catalog, whose changed signal leads to showState;
 * that picks the loading, error or grid body and, once loading is over, calls applyFilter. The
 * gender tab and the search text feed the same applyFilter, which refills the model from the
 * catalog's cards. An import request from a detail page comes back through _handleImport and is
 * passed on to the home page.
 */
#include "ui/discovery/DiscoveryPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/roles/hub/HubCatalog.h"
#include "core/shell/LocaleService.h"
#include "ui/common/AfterPaint.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/SlidingSearchBar.h"
#include "ui/discovery/CharacterDetailPage.h"
#include "ui/discovery/HubPictures.h"
#include "ui/discovery/HubTileDelegate.h"
#include "ui/discovery/HubTileModel.h"
#include "ui/shell/MyHomePage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// One opener shared by all pages of this kind, empty until setBrowserOpener is called. As a local
// static it is created on first use, independent of the start-up order of other globals.
DiscoveryPage::BrowserOpener &browserOpener()
{
    static DiscoveryPage::BrowserOpener opener;
    return opener;
}

// Two columns stay readable in a wide window.
constexpr int kGridMaxWidth = 760;

QToolButton *makeRowButton(QWidget *parent, const QString &icon, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(ShellTheme::icon(icon));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Made without a text, which retranslate sets so that it follows the language.
QPushButton *makeReloadButton(QWidget *parent, const QString &name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(ShellTheme::icon(QStringLiteral("refresh")));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *makeCentredLabel(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

DiscoveryPage::DiscoveryPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("discoveryPage"));
    m_catalog = new hub::HubCatalog(this);
    // Has to come before the next two calls, which write to the tabs, labels and buttons made
    // there. The catalog is created even earlier because filtering and showState read from it.
    buildUi();
    rebuildGenderTabs();
    retranslate();
    connect(m_catalog, &hub::HubCatalog::changed, this, &DiscoveryPage::showState);
    // The built-in source follows the language, so a change of language fetches again.
    connect(&LocaleService::instance(), &LocaleService::localeChanged, this, [this] { reload(); });
    // Repaints the whole visible grid whichever picture changed, without looking up the tile it
    // belongs to.
    connect(&HubPictures::instance(), &HubPictures::pictureChanged, this,
            [this] { m_grid->viewport()->update(); });
    // The first fetch starts once the page is on the screen: the first window of the app
    // shows this page, and waits for nothing the fetch needs.
    runAfterNextPaint(this, [this] { reload(); });
    showState();
}

DiscoveryPage::~DiscoveryPage() = default;

void DiscoveryPage::installTab()
{
    MyHomePage::setTabFactory(MyHomePage::Discovery, [] { return new DiscoveryPage; });
}

// Call this before a page is built: buildUi decides once whether the browser button is visible, so
// an existing page does not show it afterwards.
void DiscoveryPage::setBrowserOpener(BrowserOpener opener)
{
    browserOpener() = std::move(opener);
}

void DiscoveryPage::buildUi()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);

    m_searchBar = new SlidingSearchBar(this);
    // Filters on each edit of the field. The text is kept in m_query, which is what applyFilter
    // and closeSearch work with.
    connect(m_searchBar->field(), &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        applyFilter();
    });
    connect(m_searchBar, &SlidingSearchBar::closeRequested, this, &DiscoveryPage::closeSearch);
    column->addWidget(m_searchBar);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 0);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("genderTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(false);
    connect(m_tabs, &QTabBar::currentChanged, this, [this] { applyFilter(); });
    row->addWidget(m_tabs, 1);
    m_searchButton = makeRowButton(this, QStringLiteral("search"), QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, this, &DiscoveryPage::openSearch);
    row->addWidget(m_searchButton);
    m_refreshButton = makeRowButton(this, QStringLiteral("refresh"), QStringLiteral("refreshButton"));
    connect(m_refreshButton, &QToolButton::clicked, this, &DiscoveryPage::reload);
    row->addWidget(m_refreshButton);
    m_browserButton = makeRowButton(this, QStringLiteral("image"), QStringLiteral("browserButton"));
    m_browserButton->setVisible(bool(browserOpener()));
    connect(m_browserButton, &QToolButton::clicked, this, [this] {
        // Tested again at the click, because the opener can be replaced by an empty one after the
        // button was shown.
        if (browserOpener())
            browserOpener()(this);
    });
    row->addWidget(m_browserButton);
    column->addLayout(row);

    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    m_gridPage = new QWidget(m_body);
    auto *gridRow = new QHBoxLayout(m_gridPage);
    gridRow->setContentsMargins(8, 0, 0, 0);
    QVBoxLayout *gridColumn = addReadableColumn(gridRow, m_gridPage, kGridMaxWidth);
    m_grid = new QListView(m_gridPage);
    m_grid->setObjectName(QStringLiteral("hubGrid"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(true);
    // Icon mode would otherwise let the user drag the tiles around.
    m_grid->setMovement(QListView::Static);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setUniformItemSizes(true);
    m_grid->setSpacing(0);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_grid->verticalScrollBar()->setSingleStep(24);
    // Always there, so that the columns never jump when the list grows past one screen.
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->setMouseTracking(true);
    m_grid->viewport()->setAutoFillBackground(false);
    m_grid->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    m_grid->setCursor(Qt::PointingHandCursor);
    m_model = new HubTileModel(this);
    m_delegate = new HubTileDelegate(this);
    m_grid->setModel(m_model);
    m_grid->setItemDelegate(m_delegate);
    // The viewport is watched for resizes and the view itself for keys. Installed after the
    // delegate exists, since a resize leads to layOutTiles, which uses it.
    m_grid->viewport()->installEventFilter(this);
    m_grid->installEventFilter(this);
    connect(m_grid, &QListView::clicked, this, [this](const QModelIndex &index) { openTile(index.row()); });
    gridColumn->addWidget(m_grid);
    m_body->addWidget(m_gridPage);

    // Limits animation repaints to about 60 a second. However many animating signals arrive within
    // 16 ms, a running timer is left alone and one repaint follows; the repainting stops once the
    // delegate no longer signals.
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    m_frame->setInterval(16);
    connect(m_frame, &QTimer::timeout, this, [this] { m_grid->viewport()->update(); });
    connect(m_delegate, &HubTileDelegate::animating, this, [this] {
        if (!m_frame->isActive())
            m_frame->start();
    });

    m_loadingPage = new QWidget(m_body);
    auto *loading = new QVBoxLayout(m_loadingPage);
    loading->addStretch(1);
    loading->addWidget(new BusySpinner(m_loadingPage), 0, Qt::AlignHCenter);
    m_progressLabel = makeCentredLabel(m_loadingPage, QStringLiteral("progressText"));
    loading->addWidget(m_progressLabel);
    m_countLabel = makeCentredLabel(m_loadingPage, QStringLiteral("countText"));
    loading->addWidget(m_countLabel);
    // Loading can be restarted from here as well. Both reload buttons carry the same object name,
    // and reloadButton() returns the one that fits the current state.
    m_loadingReload = makeReloadButton(m_loadingPage, QStringLiteral("reloadButton"));
    connect(m_loadingReload, &QPushButton::clicked, this, &DiscoveryPage::reload);
    loading->addWidget(m_loadingReload, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_body->addWidget(m_loadingPage);

    m_errorPage = new QWidget(m_body);
    auto *error = new QVBoxLayout(m_errorPage);
    error->addStretch(1);
    m_errorLabel = makeCentredLabel(m_errorPage, QStringLiteral("errorText"));
    error->addWidget(m_errorLabel);
    m_errorReload = makeReloadButton(m_errorPage, QStringLiteral("reloadButton"));
    connect(m_errorReload, &QPushButton::clicked, this, &DiscoveryPage::reload);
    error->addWidget(m_errorReload, 0, Qt::AlignHCenter);
    error->addStretch(1);
    m_body->addWidget(m_errorPage);

    addSearchAndReloadKeys(this, [this] { openSearch(); }, [this] { reload(); });
}

// Sets the texts that depend on the language. The tabs are handled by rebuildGenderTabs, and the
// progress and count labels by showState, since their texts contain numbers.
void DiscoveryPage::retranslate()
{
    m_searchButton->setToolTip(T::pick("搜索角色", "Search roles") + QStringLiteral(" (Ctrl+F)"));
    m_refreshButton->setToolTip(T::pick("重新加载", "Reload data") + QStringLiteral(" (F5)"));
    m_browserButton->setToolTip(T::pick("图片浏览器", "Image browser"));
    m_searchBar->field()->setPlaceholderText(T::pick("搜索角色...", "Search role..."));
    m_loadingReload->setText(T::pick("重新加载", "Reload data"));
    m_errorReload->setText(T::pick("重新加载", "Reload data"));
    showState();
}

// Does nothing when the labels are unchanged, so a language event that brings the same texts
// leaves the user's tab selected. The tab positions matter: applyFilter passes the index to the
// catalog's filter.
void DiscoveryPage::rebuildGenderTabs()
{
    const QStringList labels{T::pick("全部", "All"), T::pick("男性角色", "Male"),
                             T::pick("女性角色", "Female"), T::pick("其他", "Other")};
    if (labels == m_genderLabels)
        return;
    m_genderLabels = labels;
    // New labels come with a new selection: back to "All".
    const QSignalBlocker blocker(m_tabs);
    // Signals are blocked from here on, as removing and adding tabs would otherwise emit
    // currentChanged and filter repeatedly. That is why the filter is applied by hand at the end.
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const QString &label : labels)
        m_tabs->addTab(label);
    m_tabs->setCurrentIndex(0);
    applyFilter();
}

// Updates the texts alone; fetching again is tied to the locale service's own signal in the
// constructor.
void DiscoveryPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        rebuildGenderTabs();
        retranslate();
    }
}

bool DiscoveryPage::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is observed and not consumed, so the view still handles it itself.
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize)
        layOutTiles();
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        // Enter opens the tile that has the keyboard focus, as a click does.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_grid->currentIndex().isValid()) {
            openTile(m_grid->currentIndex().row());
            // Consumes the key so that the view does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DiscoveryPage::layOutTiles()
{
    // Two columns of tiles 3 wide to 4 high, 16 pixels between and around them (half a gap in
    // each cell, and the column's own margin).
    // (A cell of exactly half the width would leave one column: the view wants a pixel more.)
    const int width = m_grid->viewport()->width();
    // With a viewport 700 wide and a gap of 16, a cell is (700 - 2) / 2 = 349 wide, its tile 333
    // wide and 333 / 0.75 = 444 high, which makes the cell 349 by 460. The minimum of 80 keeps the
    // sizes usable while the viewport is still tiny or empty.
    const int cellWidth = std::max(80, (width - 2) / 2);
    const int tileWidth = cellWidth - HubTileDelegate::kGap;
    const QSize cell(cellWidth, qRound(tileWidth / 0.75) + HubTileDelegate::kGap);
    // The cell depends on the width alone, so a change of height ends here without a new layout.
    // Delegate and view must agree on the size, hence both are compared and both are set.
    if (cell == m_delegate->cellSize() && m_grid->gridSize() == cell)
        return;
    m_delegate->setCellSize(cell);
    m_grid->setGridSize(cell);
    m_grid->doItemsLayout();
}

// Loading is tested first, so during a new fetch the loading page is shown even if the catalog
// still holds an error text.
DiscoveryPage::Body DiscoveryPage::body() const
{
    if (m_catalog->isLoading())
        return Body::Loading;
    if (!m_catalog->errorText().isEmpty())
        return Body::Error;
    return Body::Grid;
}

// QTabBar gives -1 while it has no tabs; applyFilter raises that to 0.
int DiscoveryPage::genderTab() const
{
    return m_tabs->currentIndex();
}

QPushButton *DiscoveryPage::reloadButton() const
{
    return body() == Body::Error ? m_errorReload : m_loadingReload;
}

QString DiscoveryPage::progressText() const
{
    return m_progressLabel->text();
}

QString DiscoveryPage::countText() const
{
    // isHidden() reads the label's own flag. isVisible() would also be false whenever another body
    // covers the loading page.
    return m_countLabel->isHidden() ? QString() : m_countLabel->text();
}

QString DiscoveryPage::errorText() const
{
    return m_errorLabel->text();
}

// Brings all labels and the visible body in line with the catalog, whatever changed, so it can be
// called at any time after buildUi.
void DiscoveryPage::showState()
{
    // The index counts from 0 and the text from 1: index 0 of 3 sources reads "1/3".
    const int k = m_catalog->currentIndex() + 1;
    const int n = m_catalog->sourceCount();
    m_progressLabel->setText(T::pick("正在加载数据 (%1/%2)", "Loading data (%1/%2)").arg(k).arg(n));
    const qsizetype count = m_catalog->cards().size();
    m_countLabel->setText(count > 0 ? T::pick("已加载 %1 个角色", "Loaded %1 roles").arg(count) : QString());
    m_countLabel->setHidden(count == 0);
    m_errorLabel->setText(m_catalog->errorText());
    switch (body()) {
    case Body::Loading:
        m_body->setCurrentWidget(m_loadingPage);
        break;
    case Body::Error:
        m_body->setCurrentWidget(m_errorPage);
        break;
    case Body::Grid:
        m_body->setCurrentWidget(m_gridPage);
        break;
    }
    // The grid is not on view while loading, so the model is filled once the fetch has ended.
    // After an error this also runs, with whatever cards the catalog holds.
    if (!m_catalog->isLoading())
        applyFilter();
}

// Replaces the model's content from three inputs: the catalog's cards, the tab index and the
// query. The full card list goes in together with the filter's result.
void DiscoveryPage::applyFilter()
{
    if (!m_model)
        return;
    m_model->setCards(m_catalog->cards(),
                      hub::HubCatalog::filter(m_catalog->cards(), std::max(0, genderTab()), m_query));
    // The rows may be different ones now, so the old scroll position would point at unrelated
    // tiles.
    m_grid->scrollToTop();
}

// Returns before the fetch is done; progress and outcome arrive through the catalog's changed
// signal. There is no check for a fetch already under way, so a press during loading reaches
// fetchAll too.
void DiscoveryPage::reload()
{
    HubPictures::instance().forgetFailures();
    runDetached(m_catalog->fetchAll(), lcRoles, QStringLiteral("Loading the hub failed:"));
}

void DiscoveryPage::openSearch()
{
    m_searchButton->hide();
    m_searchBar->slideOpen();
}

void DiscoveryPage::closeSearch()
{
    m_searchBar->slideShut();
    m_searchButton->show();
    // If shutting the bar has already emptied the field, its textChanged handler has reset the
    // query and filtered, and this part is skipped.
    if (!m_query.isEmpty()) {
        m_query.clear();
        applyFilter();
    }
}

// The row counts within the filtered model, not the catalog's full list. A row outside it returns
// null and opens nothing.
CharacterDetailPage *DiscoveryPage::openTile(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    // Created without a parent, so that with no navigator show() makes it a window of its own,
    // which the page's closing code recognises by isWindow().
    auto *page = new CharacterDetailPage(m_model->card(row).toCharacterMap());
    QPointer<DiscoveryPage> self(this);
    connect(page, &CharacterDetailPage::importRequested, this, [self](const Record &request) {
        if (self)
            self->_handleImport(request);
    });
    if (AppNavigator *navigator = AppNavigator::instance())
        navigator->push(page);
    else
        page->show();
    return page;
}

// Looks for the home page that contains this one, climbing parent by parent, so that the request
// reaches the right instance. MyHomePage::pageKey() serves as a fallback outside such a page; if
// that is null as well, the request is dropped.
void DiscoveryPage::_handleImport(const Record &request)
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *home = qobject_cast<MyHomePage *>(w)) {
            home->handleImport(request);
            return;
        }
    }
    if (MyHomePage *home = MyHomePage::pageKey())
        home->handleImport(request);
}

} // namespace vanti::ui
