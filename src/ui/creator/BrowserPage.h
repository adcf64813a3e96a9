#pragma once

#include "core/platform/Json.h"
#include "ui/creator/BrowserView.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class PageTitleBar;

// The in-app image browser: a home view (address and search field, the first 12 bookmarks, the
// five latest visits) and a web-view state (top bar with navigation, bookmarking and a menu, a
// progress line, the page). It owns the "browser_bookmarks" and "browser_history" lists, which
// its two manager pages edit. Without a web view on this system the web-view state shows a
// notice instead of the page.
class BrowserPage : public QWidget
{
    Q_OBJECT
public:
    static const QString routeName;
    static const QString mobileUserAgent;
    static const QString desktopUserAgent;
    // The four element-hiding rules every start of the page adds.
    static QStringList builtInRules();

    explicit BrowserPage(QWidget *parent = nullptr);
    ~BrowserPage() override;

    // Registers the route and the discovery page's opener.
    static void install();

    // The address to load for a text typed in the field, or "" (nothing to load).
    static QString _formatUrl(const QString &input);

    void _loadUrl(const QString &input);
    void _goHome();
    // A back press (Alt+Left, the mouse's back button) in the web-view state.
    void _onWillPop();
    void _addBookmark();
    void _onMenuAction(const QString &value);
    QCoro::Task<void> _openBookmarkManager();
    QCoro::Task<void> _openHistoryManager();

    // State, as the page shows it.
    bool inWebView() const { return m_inWebView; }
    QString currentUrl() const { return m_currentUrl; }
    QString pageTitle() const { return m_pageTitle; }
    bool isLoading() const { return m_loading; }
    double progress() const { return m_progress; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }
    bool desktopMode() const { return m_desktopMode; }
    bool topBarVisible() const { return m_topBarVisible; }
    const QList<Record> &bookmarks() const { return m_bookmarks; }
    const QList<Record> &history() const { return m_history; }
    BrowserView *browserView() const { return m_view; }

    // Widgets (tests).
    QLineEdit *addressField() const { return m_address; }
    QAction *visitAction() const { return m_visit; }
    PageTitleBar *homeBar() const { return m_homeBar; }
    PageTitleBar *webBar() const { return m_webBar; }
    QLabel *urlLine() const { return m_urlLine; }
    QProgressBar *progressLine() const { return m_progressLine; }
    QLabel *notice() const { return m_notice; }
    QWidget *bookmarkSection() const { return m_bookmarkSection; }
    QWidget *historySection() const { return m_historySection; }
    QList<QToolButton *> bookmarkTiles() const { return m_tiles; }
    QList<QPushButton *> recentRows() const { return m_recentRows; }
    QToolButton *homeButton() const { return m_homeButton; }
    QToolButton *backButton() const { return m_backButton; }
    QToolButton *forwardButton() const { return m_forwardButton; }
    QToolButton *reloadButton() const { return m_reloadButton; }
    QToolButton *addBookmarkButton() const { return m_addBookmarkButton; }
    QToolButton *menuButton() const { return m_menuButton; }
    // The top bar's menu as it would open now.
    QMenu *makeMenu();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openBookmarks();
    void openHistory();
    void buildHome(QWidget *home);
    void buildWebState(QWidget *web);
    void retranslate();
    void refreshHome();
    void refreshWebState();
    void layOutTiles();
    static int tileColumnsFor(int width);
    void createView();
    void connectView();
    void setTopBarVisible(bool visible);
    void onScroll(int y);
    void _loadBookmarks();
    void _loadHistory();
    void _saveBookmarks();
    void _saveHistory();
    QCoro::Task<void> _initializeAdBlocker();

    QList<Record> m_bookmarks;
    QList<Record> m_history;
    bool m_inWebView = false;
    QString m_currentUrl;
    QString m_pageTitle;
    bool m_loading = false;
    double m_progress = 0.0;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_desktopMode = false;
    bool m_topBarVisible = true;
    bool m_viewCreated = false; // a creation was tried
    bool m_pageStopped = false;
    int m_lastScrollOffset = 0;
    QPointer<BrowserView> m_view;

    QStackedWidget *m_states = nullptr;
    PageTitleBar *m_homeBar = nullptr;
    QToolButton *m_bookmarksAction = nullptr;
    QToolButton *m_historyAction = nullptr;
    QLineEdit *m_address = nullptr;
    QAction *m_visit = nullptr;
    QWidget *m_bookmarkSection = nullptr;
    QLabel *m_bookmarkHeading = nullptr;
    QPushButton *m_manage = nullptr;
    QWidget *m_tileHost = nullptr;
    QList<QToolButton *> m_tiles;
    int m_tileColumns = 0;
    QWidget *m_historySection = nullptr;
    QLabel *m_historyHeading = nullptr;
    QPushButton *m_viewAll = nullptr;
    QVBoxLayout *m_recentColumn = nullptr;
    QList<QPushButton *> m_recentRows;

    QWidget *m_webTop = nullptr;
    PageTitleBar *m_webBar = nullptr;
    QLabel *m_urlLine = nullptr;
    QToolButton *m_homeButton = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_forwardButton = nullptr;
    QToolButton *m_reloadButton = nullptr;
    QToolButton *m_addBookmarkButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QProgressBar *m_progressLine = nullptr;
    QStackedWidget *m_body = nullptr;
    QLabel *m_notice = nullptr;
    QPropertyAnimation *m_slide = nullptr;
};

} // namespace vanti::ui
