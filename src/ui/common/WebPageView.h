#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace vanti::ui {

// A web page in a widget, as the pages of the app see it. The engine behind it lives in its
// own library (ui/webview), which start-up installs as the factory; without it, or where the
// engine cannot start on this system, create() answers null and the page shows a notice.
//
// Every page loaded here is hostile input: each view has a private, off-the-record profile
// (nothing on disk, nothing shared with another view), no access to local files, no
// permissions, no downloads, and the navigation and request filters decide what it may load.
class WebPageView : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // The page is drawn over what lies behind the view (its own background is clear).
        bool transparentBackground = false;
    };

    // A navigation of the page (its main frame, or a new window it asks for).
    struct Navigation
    {
        enum class Kind
        {
            LinkClicked,
            Typed,
            FormSubmitted,
            BackForward,
            Reload,
            Redirect,
            Other,
        };
        QUrl url;
        Kind kind = Kind::Other;
        bool newWindow = false;
        // The user just clicked a link to this address (a script's navigation never counts).
        bool userInitiated = false;
    };
    // Answers whether the navigation may go on in the view. Without a filter every main-frame
    // navigation and no new window is allowed. A link followed right after a click or tap whose
    // link the page has not named yet is refused in the view at once and put to the filter
    // when it has (as the user's when it is the link under the click): the filter's answer then
    // no longer holds the view.
    using NavigationFilter = std::function<bool(const Navigation &navigation)>;

    // What a request of the page is for.
    enum class Resource
    {
        MainFrame,
        SubFrame,
        Other, // scripts, styles, pictures, fonts, media, fetch and XHR, sockets, workers
    };
    // Answers whether a request may be made. Called on the engine's own thread, so it must
    // only read what it owns. Without a filter every request is made.
    using RequestFilter = std::function<bool(const QUrl &url, Resource resource)>;

    using QWidget::QWidget;

    // Shows a document given as text, whatever its size; relative addresses resolve against
    // `baseUrl`.
    virtual void setDocument(const QString &html, const QUrl &baseUrl) = 0;
    // Loads an address.
    virtual void load(const QUrl &url) = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;

    virtual void setNavigationFilter(NavigationFilter filter) = 0;
    virtual void setRequestFilter(RequestFilter filter) = 0;

    // The bridge transport: `object`'s invokable methods, signals and properties are reached
    // from the page's scripts through a channel (new QWebChannel(qt.webChannelTransport, ...)
    // with the qwebchannel.js that the view adds to every document), under `name`. Register
    // before the document loads.
    virtual void registerBridgeObject(const QString &name, QObject *object) = 0;
    // A script run in every document as it is created, before the page's own scripts.
    virtual void addCreationScript(const QString &name, const QString &source) = 0;
    // Runs a script in the page; the callback (when given) receives its result.
    virtual void runJavaScript(const QString &script,
                               std::function<void(const QVariant &)> callback = {}) = 0;

Q_SIGNALS:
    void loadStarted();
    void loadFinished(bool ok);
    // The process that ran the page ended; `status` names how ("normal", "abnormal",
    // "crashed", "killed").
    void renderProcessEnded(const QString &status, int exitCode);
    // A navigation was asked for and the filter decided on it.
    void navigationRequested(const vanti::ui::WebPageView::Navigation &navigation, bool allowed);
    void titleChanged(const QString &title);
    void urlChanged(const QUrl &url);
};

// Where web page views come from. Start-up installs the engine's factory; tests install fakes.
class WebPageViewFactory
{
public:
    // Makes a view; may answer null when the engine cannot start here.
    using Factory = std::function<WebPageView *(const WebPageView::Options &, QWidget *parent)>;

    static void install(Factory factory);
    static bool isInstalled();
    // A new view, or null without a factory or when the engine cannot start.
    static WebPageView *create(const WebPageView::Options &options, QWidget *parent);
    static void reset();

    // Where the first create() would hold the window a while (the engine is not read in yet),
    // a preparer does that work without holding it: `ready` tells whether anything is left to
    // do, `prepare` does it.
    struct Preparer
    {
        std::function<bool()> ready;
        std::function<QCoro::Task<void>()> prepare;
    };
    static void installPreparer(Preparer preparer);
    // Whether create() is quick: no preparer, or it has nothing left to do.
    static bool isReady();
    // Readies create(); at once when it is.
    static QCoro::Task<void> prepare();
};

} // namespace vanti::ui
