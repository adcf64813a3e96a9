/*
 * Shows web pages for the image browser, passing both addresses asked for by the app and
 * navigations started by the page through the same http/https check. A main-frame navigation that
 * passes first puts the hiding script for its host into the page's script collection, then goes
 * ahead, and the engine's signals come back out as the view's own. The profile, and with it the
 * user agent, is shared by the views, so a view writes its own agent there before it loads or
 * reloads. The page is set up and its link guard inserted before the first address is loaded, and
 * the page is deleted before the application deletes the profile.
 */
#include "ui/webview/WebEngineBrowserView.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Json.h"
#include "core/platform/Log.h"
#include "ui/webview/WebEnginePageView.h"
#include "ui/webview/WebViewModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <utility>

namespace vanti::ui {

namespace {

// The name is how installHiding finds its earlier script again. The link guard has a different
// name, so replacing the hiding script leaves it in place.
const QString kHidingScriptName = QStringLiteral("vanti-element-hiding");

bool browsable(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

// Puts the view's rules into the engine's navigation decision, which can only be reached by
// overriding a virtual method of the page.
class WebEngineBrowserView::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, WebEngineBrowserView *owner)
        : QWebEnginePage(profile, owner), m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // Checked before the frame kind, so a subframe is held to the same schemes as the main
        // frame.
        if (!browsable(url)) {
            qCDebug(lcUi).noquote() << "[Browser] navigation refused:" << url.scheme();
            return false;
        }
        // Done before the navigation is accepted: the script runs at document creation, so it has
        // to be in the collection before the new document exists. Subframes are skipped because
        // the script belongs to the host of the main frame.
        if (isMainFrame)
            m_owner->installHiding(url);
        return true;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
        // Sites' console output is theirs, not the app's log.
    }

private:
    // Not owned. The owner is the page's parent and deletes it in its destructor, so the pointer
    // holds for the page's whole life.
    WebEngineBrowserView *m_owner;
};

QWebEngineProfile *WebEngineBrowserView::profile()
{
    // The QPointer turns null when the application deletes the profile, so no dangling address is
    // ever returned.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        WebViewModule::prepareEngine();
        // Lives as long as the application; every page is gone before it.
        profile = new QWebEngineProfile(QStringLiteral("image-browser"), qApp);
        profile->setPersistentStoragePath(AppPaths::documentsSubdir(QStringLiteral("webview")));
        profile->setCachePath(QDir(AppPaths::temporaryDir()).filePath(QStringLiteral("webview")));
        profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        profile->setSpellCheckEnabled(false);
        // Connected once, along with the profile's creation, so a download is cancelled once
        // however many views share the profile.
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                         [](QWebEngineDownloadRequest *request) {
                             qCInfo(lcUi).noquote() << "[Browser] download refused:"
                                                    << request->url().toDisplayString();
                             request->cancel();
                         });
    }
    return profile;
}

WebEngineBrowserView::WebEngineBrowserView(const QUrl &url, const Settings &settings,
                                           QWidget *parent)
    : BrowserView(parent), m_userAgent(settings.userAgent)
{
    QWebEngineProfile *shared = profile();
    m_page = new Page(shared, this);
    QWebEngineSettings *s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // window.open reaches newWindowRequested, which loads the address here.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    // The two flags have opposite senses: playbackWithoutUserGesture true sets this attribute to
    // false.
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture,
                    !settings.playbackWithoutUserGesture);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // Inline playback is how the engine plays media anyway (there is no separate player).
    shared->setHttpUserAgent(m_userAgent);

    WebEnginePageView::refuseRequestsOf(m_page);
    connect(m_page, &QWebEnginePage::certificateError, this,
            [](const QWebEngineCertificateError &error) {
                qCWarning(lcUi).noquote() << "[Browser] certificate error, page refused:"
                                          << error.url().host() << error.description();
            });
    connect(m_page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                // The request is never given a page to open in, so no second window appears. An
                // address that is not http or https, such as the about:blank of an empty pop-up,
                // leaves the current page as it is.
                if (browsable(request.requestedUrl()))
                    load(request.requestedUrl());
            });
    connect(m_page, &QWebEnginePage::loadStarted, this,
            [this] { Q_EMIT loadStarted(m_page->requestedUrl()); });
    // The engine counts from 0 to 100 and the signal carries a fraction: 45 becomes 0.45.
    connect(m_page, &QWebEnginePage::loadProgress, this,
            [this](int percent) { Q_EMIT progressChanged(percent / 100.0); });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Reported first, so a listener to loadFinished already finds the back and forward states
        // up to date.
        reportHistory();
        Q_EMIT loadFinished(m_page->url(), m_page->title(), ok);
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, &BrowserView::titleChanged);
    // The address can also change without a load, as when a script calls history.pushState, so the
    // history is checked here as well as after loading.
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        reportHistory();
        Q_EMIT urlChanged(url);
    });
    connect(m_page, &QWebEnginePage::scrollPositionChanged, this,
            [this](const QPointF &position) { Q_EMIT scrollPositionChanged(int(position.y())); });
    // A normal exit is not reported. Of the others, a status that is neither a crash nor a kill
    // goes out as "abnormal".
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                const QString text = status == QWebEnginePage::CrashedTerminationStatus
                                         ? QStringLiteral("crashed")
                                     : status == QWebEnginePage::KilledTerminationStatus
                                         ? QStringLiteral("killed")
                                         : QStringLiteral("abnormal");
                qCWarning(lcUi).noquote() << "[Browser] page process ended:" << text << exitCode;
                Q_EMIT renderProcessEnded(text);
            });

    QWebEngineScript guard;
    guard.setName(QStringLiteral("vanti-link-guard"));
    guard.setSourceCode(linkGuardScript());
    guard.setInjectionPoint(QWebEngineScript::DocumentCreation);
    guard.setWorldId(QWebEngineScript::ApplicationWorld);
    // Frames get the guard too, since a click inside a frame is not dispatched to the document
    // around it.
    guard.setRunsOnSubFrames(true);
    m_page->scripts().insert(guard);

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    if (url.isValid())
        load(url);
}

WebEngineBrowserView::~WebEngineBrowserView()
{
    // The page must go before its profile.
    m_view->setPage(nullptr);
    // As a child the page would otherwise live until the base class destructor, after this class's
    // own members are gone.
    delete m_page;
    m_page = nullptr;
}

void WebEngineBrowserView::install()
{
    BrowserViewFactory::install(
        [](const QUrl &url, const Settings &settings, QWidget *parent) -> BrowserView * {
            // Asked at each creation, not at installation. The caller gets a null view each time
            // the engine is unavailable, but the warning is logged only once per run.
            const QString reason = WebEnginePageView::unavailableReason();
            if (!reason.isEmpty()) {
                static bool told = false;
                if (!std::exchange(told, true))
                    qCWarning(lcUi).noquote() << "[Browser] no web view:" << reason;
                return nullptr;
            }
            return new WebEngineBrowserView(url, settings, parent);
        });
}

QWebEnginePage *WebEngineBrowserView::page() const
{
    return m_page;
}

void WebEngineBrowserView::load(const QUrl &url)
{
    if (!browsable(url)) {
        qCDebug(lcUi).noquote() << "[Browser] load refused:" << url.scheme();
        return;
    }
    // One browser page at a time: the profile carries the agent of the page shown.
    profile()->setHttpUserAgent(m_userAgent);
    m_page->load(url);
}

void WebEngineBrowserView::back()
{
    m_page->triggerAction(QWebEnginePage::Back);
}

void WebEngineBrowserView::forward()
{
    m_page->triggerAction(QWebEnginePage::Forward);
}

void WebEngineBrowserView::reload()
{
    // Another view may have written its own agent to the shared profile since this page was
    // loaded.
    profile()->setHttpUserAgent(m_userAgent);
    m_page->triggerAction(QWebEnginePage::Reload);
}

void WebEngineBrowserView::setUserAgent(const QString &userAgent)
{
    // Kept as well as applied, because load and reload write it to the profile again. The page
    // already shown is not reloaded.
    m_userAgent = userAgent;
    profile()->setHttpUserAgent(userAgent);
}

void WebEngineBrowserView::setSelectorSource(SelectorSource source)
{
    // Asked again at each main-frame navigation, so a new source takes effect from the next one.
    // An empty source counts as having no selectors.
    m_selectors = std::move(source);
}

// Host and selectors go in as JSON, which is also valid JavaScript, so quotes in a selector stay
// inside its string. Both are filled in by one arg call, so a "%1" within a selector is not
// replaced in turn. With host "Example.com" and selector ".ad", the script compares against
// "example.com" and adds ".ad { display: none !important; }". At document creation there may be no
// element to hold the style yet; the observer then retries on each change to the tree until one
// exists.
QString WebEngineBrowserView::hidingScript(const QString &host, const QStringList &selectors)
{
    Record list = Record::array();
    for (const QString &selector : selectors)
        list.push_back(selector.toStdString());
    // Each selector is a rule of its own: insertRule refuses one that does not parse (or that
    // would make more than one rule) and only that one is lost. The script serves its own host
    // only, whatever document it is run in.
    return QStringLiteral(
               "(function () {\n"
               "  if (location.hostname.toLowerCase() !== %1) return;\n"
               "  var selectors = %2;\n"
               "  function install() {\n"
               "    var root = document.head || document.documentElement;\n"
               "    if (!root) return false;\n"
               "    var style = document.createElement('style');\n"
               "    root.appendChild(style);\n"
               "    for (var i = 0; i < selectors.length; i++) {\n"
               "      if (!selectors[i]) continue;\n"
               "      try { style.sheet.insertRule(selectors[i] + ' { display: none !important; }',\n"
               "                                   style.sheet.cssRules.length); } catch (e) {}\n"
               "    }\n"
               "    return true;\n"
               "  }\n"
               "  if (!install()) {\n"
               "    new MutationObserver(function (m, observer) {\n"
               "      if (install()) observer.disconnect();\n"
               "    }).observe(document, { childList: true, subtree: true });\n"
               "  }\n"
               "})();\n")
        .arg(json::dumpQ(Record(host.toLower().toStdString())), json::dumpQ(list));
}

// The listener runs in the capture phase on the document, ahead of handlers on the elements below.
// It climbs from the clicked element to the nearest link, so a span inside a link counts. The raw
// attribute is tested, ignoring case and leading blanks: "  JavaScript:void(0)" is stopped.
QString WebEngineBrowserView::linkGuardScript()
{
    // A javascript: link is not followed: its activation (a click, or Enter, which the page
    // receives as a click) is cancelled before the page sees it.
    return QStringLiteral(
        "document.addEventListener('click', function (e) {\n"
        "  var t = e.target;\n"
        "  var a = t && t.closest ? t.closest('a[href], area[href]') : null;\n"
        "  if (a && /^\\s*javascript:/i.test(a.getAttribute('href') || '')) {\n"
        "    e.preventDefault();\n"
        "    e.stopImmediatePropagation();\n"
        "  }\n"
        "}, true);\n");
}

void WebEngineBrowserView::installHiding(const QUrl &url)
{
    // One script at most: every document runs the collection's scripts, and one per visited
    // host would pile up for the page's life. A host with selectors replaces the script; one
    // without leaves it, as the script checks its host and does nothing elsewhere (a removal
    // also reaches the page kept for going back, which the engine then reuses without the
    // script inserted after it).
    const QString host = url.host(QUrl::FullyEncoded);
    // The host is taken in its encoded form because location.hostname also gives international
    // names in punycode; otherwise the script's comparison would fail for them.
    const QStringList selectors = m_selectors ? m_selectors(url) : QStringList{};
    if (selectors.isEmpty() || host.isEmpty())
        return;
    QWebEngineScriptCollection &scripts = m_page->scripts();
    // find returns a list of its own, so removing scripts does not disturb the loop.
    for (const QWebEngineScript &old : scripts.find(kHidingScriptName))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(kHidingScriptName);
    script.setSourceCode(hidingScript(host, selectors));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // This world shares the DOM with the page but not its JavaScript objects, so the site's
    // scripts cannot replace the functions used here.
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

// Both states are read before either signal goes out, and each member is updated before its
// listeners run. The members start false, so a first page with no history emits nothing.
void WebEngineBrowserView::reportHistory()
{
    const bool back = m_page->history()->canGoBack();
    const bool forward = m_page->history()->canGoForward();
    if (back != m_canGoBack)
        Q_EMIT canGoBackChanged(m_canGoBack = back);
    if (forward != m_canGoForward)
        Q_EMIT canGoForwardChanged(m_canGoForward = forward);
}

} // namespace vanti::ui
