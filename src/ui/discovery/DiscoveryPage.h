#pragma once

#include "core/platform/Json.h"

#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;

namespace vanti::hub {
class HubCatalog;
}

namespace vanti::ui {

class CharacterDetailPage;
class HubTileDelegate;
class HubTileModel;
class SlidingSearchBar;

// The Discovery tab: the hub's cards as a two-column grid of picture tiles, under gender tabs
// and an optional name search. The page is made once and never reloads on entering the tab:
// F5, the refresh button, the Reload button and a change of language fetch the catalogue
// again. A tile opens the character detail page; an import it closes with goes to the home
// page.
class DiscoveryPage : public QWidget
{
    Q_OBJECT
public:
    enum class Body { Grid, Loading, Error };
    using BrowserOpener = std::function<void(QWidget *from)>;

    explicit DiscoveryPage(QWidget *parent = nullptr);
    ~DiscoveryPage() override;

    // Puts the page in the home page's first tab.
    static void installTab();
    // The in-app image browser; the browser button shows only once one is installed.
    static void setBrowserOpener(BrowserOpener opener);

    hub::HubCatalog *catalog() const { return m_catalog; }
    Body body() const;
    int genderTab() const;
    QString query() const { return m_query; }
    QTabBar *tabBar() const { return m_tabs; }
    QListView *grid() const { return m_grid; }
    HubTileModel *tiles() const { return m_model; }
    SlidingSearchBar *searchBar() const { return m_searchBar; }
    QToolButton *browserButton() const { return m_browserButton; }
    QPushButton *reloadButton() const;
    QString progressText() const;
    QString countText() const;
    QString errorText() const;

    // Fetches every source again (Reload, F5, the refresh button, a change of language).
    void reload();
    void openSearch();
    void closeSearch();
    // Opens the detail page of a grid row, as a tap does; answers it.
    CharacterDetailPage *openTile(int row);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildUi();
    void retranslate();
    void rebuildGenderTabs();
    void showState();
    void applyFilter();
    void layOutTiles();
    void _handleImport(const Record &request);

    hub::HubCatalog *m_catalog = nullptr;
    QString m_query;
    QStringList m_genderLabels;
    SlidingSearchBar *m_searchBar = nullptr;
    QTabBar *m_tabs = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QToolButton *m_browserButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_gridPage = nullptr;
    QListView *m_grid = nullptr;
    HubTileModel *m_model = nullptr;
    HubTileDelegate *m_delegate = nullptr;
    QWidget *m_loadingPage = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_countLabel = nullptr;
    QPushButton *m_loadingReload = nullptr;
    QWidget *m_errorPage = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_errorReload = nullptr;
    QTimer *m_frame = nullptr; // repaints while tiles fade in
};

} // namespace vanti::ui
