#pragma once

#include "ui/creator/BrowserView.h"

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace vanti::ui {

// The image browser's view on Qt WebEngine. All its views share one persistent profile
// (cookies and site storage in the "webview" folder of the documents folder, the cache in the
// app's cache folder), which no live page ever uses. Only http and https navigations are
// followed; new windows load in this view; permissions, downloads and local-file access are
// refused; certificate errors are never overridden. At each main-frame navigation the
// selectors for the new address become a style sheet installed for the next document, in an
// isolated world, one rule per selector, so a selector that does not parse drops only itself.
class WebEngineBrowserView : public BrowserView
{
    Q_OBJECT
public:
    WebEngineBrowserView(const QUrl &url, const Settings &settings, QWidget *parent = nullptr);
    ~WebEngineBrowserView() override;

    // Installs the factory of these views as the app's BrowserViewFactory (none is made where
    // the engine cannot start: see WebEnginePageView::unavailableReason).
    static void install();
    // The browser's profile, made on first use.
    static QWebEngineProfile *profile();

    void load(const QUrl &url) override;
    void back() override;
    void forward() override;
    void reload() override;
    void setUserAgent(const QString &userAgent) override;
    void setSelectorSource(SelectorSource source) override;

    // The script that hides the selectors' elements on pages of `host`, and the one that stops
    // javascript: links.
    static QString hidingScript(const QString &host, const QStringList &selectors);
    static QString linkGuardScript();
    QWebEnginePage *page() const;
    QWebEngineView *view() const { return m_view; }

private:
    class Page;
    void installHiding(const QUrl &url);
    void reportHistory();

    Page *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    QString m_userAgent;
    SelectorSource m_selectors;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
};

} // namespace vanti::ui
