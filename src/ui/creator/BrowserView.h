#pragma once

#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace vanti::ui {

// The web view of the image browser as its page sees it. The engine behind it lives in
// ui/webview, which start-up installs as the factory; without it (a build or test without the
// engine) or where the engine cannot start, create() answers null and the page shows a notice.
//
// Pages shown here are hostile input: only http and https navigations are followed, new
// windows load in the same view, permissions are denied, downloads refused, certificate errors
// never overridden. Unlike the live pages' views, the browser keeps one persistent profile
// (cookies and site storage survive between opens, as a user expects of a browser).
class BrowserView : public QWidget
{
    Q_OBJECT
public:
    struct Settings
    {
        QString userAgent;
        bool inlineMediaPlayback = true;
        bool playbackWithoutUserGesture = true;
    };
    // The element-hiding selectors for a page address, asked at each main-frame navigation.
    using SelectorSource = std::function<QStringList(const QUrl &url)>;

    using QWidget::QWidget;

    virtual void load(const QUrl &url) = 0;
    virtual void back() = 0;
    virtual void forward() = 0;
    virtual void reload() = 0;
    virtual void setUserAgent(const QString &userAgent) = 0;
    virtual void setSelectorSource(SelectorSource source) = 0;

Q_SIGNALS:
    void loadStarted(const QUrl &url);
    void loadFinished(const QUrl &url, const QString &title, bool ok);
    void progressChanged(double progress); // 0.0 to 1.0
    void canGoBackChanged(bool can);
    void canGoForwardChanged(bool can);
    void scrollPositionChanged(int y);
    void titleChanged(const QString &title);
    void urlChanged(const QUrl &url);
    // The process that drew the page ended abnormally (crashed, killed).
    void renderProcessEnded(const QString &status);
};

class BrowserViewFactory
{
public:
    // Makes a view loading `url`; may answer null when the engine cannot start here.
    using Factory = std::function<BrowserView *(const QUrl &url, const BrowserView::Settings &,
                                                QWidget *parent)>;
    static void install(Factory factory);
    static bool isInstalled();
    static BrowserView *create(const QUrl &url, const BrowserView::Settings &settings,
                               QWidget *parent);
    static void reset();
};

} // namespace vanti::ui
