#include "ui/webview/WebEnginePageView.h"

#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "ui/webview/WebViewModule.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMutex>
#include <QScopedValueRollback>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWheelEvent>
#include <optional>
#include <unistd.h>

namespace vanti::ui {

namespace {

// A navigation to the clicked link within this time of the click counts as the user's.
constexpr qint64 kUserInputWindowMs = 1000;

// The address of the link that has the focus in the page, through shadow roots and frames of
// the same origin; empty when the focus is elsewhere. Run in the app's own script world, where
// the page's scripts cannot change what the DOM answers.
// How long the held keys wait for the page to name its focused link.
constexpr int kLinkAnswerWaitMs = 2000;

const char *const kFocusedLinkScript = R"(
(function () {
  var element = document.activeElement;
  for (var depth = 0; element && depth < 32; ++depth) {
    if (element.shadowRoot && element.shadowRoot.activeElement) {
      element = element.shadowRoot.activeElement;
      continue;
    }
    var inner = null;
    try { inner = element.contentDocument; } catch (e) {}
    if (inner && inner.activeElement) {
      element = inner.activeElement;
      continue;
    }
    break;
  }
  var link = element && element.closest ? element.closest('a[href], area[href]') : null;
  return link && typeof link.href === 'string' ? link.href : '';
})()
)";

// The address of the link at a point of the view (CSS pixels), through open shadow roots and
// frames of the same origin: empty where there is none; null where the page cannot tell (a
// frame of another origin, an image map), for the link the engine last named under the mouse
// to stand. Run in the app's own script world, as above.
const char *const kLinkAtPointScript = R"(
(function (x, y) {
  var root = document, element = null;
  for (var depth = 0; depth < 32; ++depth) {
    element = root.elementFromPoint(x, y);
    while (element && element.shadowRoot) {
      var inside = element.shadowRoot.elementFromPoint(x, y);
      if (!inside || inside === element) break;
      element = inside;
    }
    if (!element) return '';
    if (element.tagName === 'IFRAME' || element.tagName === 'FRAME') {
      var inner = null;
      try { inner = element.contentDocument; } catch (e) {}
      if (!inner) return null;
      var box = element.getBoundingClientRect();
      x -= box.left + element.clientLeft;
      y -= box.top + element.clientTop;
      root = inner;
      continue;
    }
    break;
  }
  if (element.tagName === 'IMG' && element.useMap) return null;
  for (var node = element; node; ) {
    if ((node.tagName === 'A' || node.tagName === 'AREA') && node.hasAttribute('href'))
      return typeof node.href === 'string' ? node.href : '';
    node = node.parentElement || (node.getRootNode && node.getRootNode().host) || null;
  }
  return '';
})(%1, %2)
)";

// Where a press or release that may follow a link lands, in the coordinates of the widget it
// goes to: the left or middle button, or a single touch; nothing for other input.
std::optional<QPointF> clickPoint(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::MiddleButton)
            return mouse->position();
        return std::nullopt;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchEnd: {
        const auto *touch = static_cast<const QTouchEvent *>(event);
        if (touch->points().size() == 1)
            return touch->points().first().position();
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

bool isActivationKey(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

WebPageView::Navigation::Kind kindOf(QWebEnginePage::NavigationType type)
{
    using Kind = WebPageView::Navigation::Kind;
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return Kind::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped: return Kind::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted: return Kind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return Kind::BackForward;
    case QWebEnginePage::NavigationTypeReload: return Kind::Reload;
    case QWebEnginePage::NavigationTypeRedirect: return Kind::Redirect;
    case QWebEnginePage::NavigationTypeOther: break;
    }
    return Kind::Other;
}

QString statusText(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus: return QStringLiteral("normal");
    case QWebEnginePage::AbnormalTerminationStatus: return QStringLiteral("abnormal");
    case QWebEnginePage::CrashedTerminationStatus: return QStringLiteral("crashed");
    case QWebEnginePage::KilledTerminationStatus: return QStringLiteral("killed");
    }
    return QStringLiteral("unknown");
}

bool sandboxTurnedOff()
{
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    return qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
        .split(QLatin1Char(' '), Qt::SkipEmptyParts)
        .contains(QStringLiteral("--no-sandbox"));
}

void registerDocumentScheme()
{
    QWebEngineUrlScheme scheme(WebEnginePageView::documentScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

} // namespace

// The library registers its scheme as it is loaded: the engine only takes schemes made known
// before it starts.
Q_CONSTRUCTOR_FUNCTION(registerDocumentScheme)

// Serves the documents too large for a data address, from memory.
class WebEngineDocumentHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    QUrl put(const QByteArray &html)
    {
        const QString path = QStringLiteral("document-%1").arg(++m_counter);
        m_documents.clear(); // one document at a time: the one the view shows
        m_documents.insert(path, html);
        QUrl url;
        url.setScheme(QString::fromLatin1(WebEnginePageView::documentScheme));
        url.setPath(path);
        return url;
    }

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const auto it = m_documents.constFind(job->requestUrl().path());
        if (it == m_documents.constEnd()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(*it);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }

private:
    QHash<QString, QByteArray> m_documents;
    quint64 m_counter = 0;
};

// Asks the view's request filter about every request of the page.
class WebEngineRequestFilter : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void setFilter(WebPageView::RequestFilter filter)
    {
        QMutexLocker lock(&m_mutex);
        m_filter = std::move(filter);
    }

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        using Resource = WebPageView::Resource;
        const QUrl url = info.requestUrl();
        const Resource resource =
            info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ? Resource::MainFrame
            : info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame ? Resource::SubFrame
                                                                                     : Resource::Other;
        // The view's own documents load in the main frame only; nothing else reaches them.
        if (url.scheme() == QLatin1String(WebEnginePageView::documentScheme)) {
            info.block(resource != Resource::MainFrame);
            return;
        }
        WebPageView::RequestFilter filter;
        {
            QMutexLocker lock(&m_mutex);
            filter = m_filter;
        }
        if (filter && !filter(url, resource)) {
            qCDebug(lcUi).noquote() << "[WebView] request refused:" << url.toDisplayString();
            info.block(true);
        }
    }

private:
    QMutex m_mutex;
    WebPageView::RequestFilter m_filter;
};

class WebEnginePageView::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile *profile, WebEnginePageView *owner)
        : QWebEnginePage(profile, owner), m_owner(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // Frames inside the page load through the request filter.
        if (!isMainFrame)
            return true;
        Navigation navigation;
        navigation.url = url;
        navigation.kind = kindOf(type);
        if (navigation.kind == Navigation::Kind::LinkClicked)
            return m_owner->decideLink(navigation, true);
        return m_owner->decide(navigation);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceId) override
    {
        qCDebug(lcUi).noquote() << QStringLiteral("[WebView] console(%1) %2:%3: %4")
                                       .arg(int(level))
                                       .arg(sourceId)
                                       .arg(lineNumber)
                                       .arg(logExcerpt(message));
    }

private:
    WebEnginePageView *m_owner;
};

WebEnginePageView::WebEnginePageView(const Options &options, QWidget *parent)
    : WebPageView(parent)
{
    WebViewModule::prepareEngine();
    // No storage name: off the record, everything in memory and gone with the view.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_documents = new WebEngineDocumentHandler(this);
    m_profile->installUrlSchemeHandler(documentScheme, m_documents);
    m_requests = new WebEngineRequestFilter(this);
    m_profile->setUrlRequestInterceptor(m_requests);
    // Nothing is saved from a page: a download is cancelled by leaving it unaccepted.
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *request) { request->cancel(); });

    m_page = new Page(m_profile, this);
    QWebEngineSettings *settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    // A file dropped on the view would otherwise replace the page with it.
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    if (options.transparentBackground)
        m_page->setBackgroundColor(Qt::transparent);

    refuseRequestsOf(m_page);
    // A new window never opens here; the filter hears of it (to open it elsewhere).
    connect(m_page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                Navigation navigation;
                navigation.url = request.requestedUrl();
                navigation.kind = Navigation::Kind::LinkClicked;
                navigation.newWindow = true;
                decideLink(navigation, request.isUserInitiated());
            });
    connect(m_page, &QWebEnginePage::loadStarted, this, &WebPageView::loadStarted);
    connect(m_page, &QWebEnginePage::loadFinished, this, &WebPageView::loadFinished);
    connect(m_page, &QWebEnginePage::titleChanged, this, &WebPageView::titleChanged);
    // The engine names the link under the mouse; a click where the page cannot tell its link
    // takes it as the one clicked.
    connect(m_page, &QWebEnginePage::linkHovered, this,
            [this](const QString &url) { m_hoveredLink = QUrl(url); });
    connect(m_page, &QWebEnginePage::urlChanged, this, &WebPageView::urlChanged);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                // No answer comes for the keys held for the page that ended.
                dropHeldKeys();
                qCWarning(lcUi).noquote() << "[WebView] page process ended:" << statusText(status)
                                          << exitCode;
                Q_EMIT renderProcessEnded(statusText(status), exitCode);
            });

    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(m_view);
        menu.addAction(m_page->action(QWebEnginePage::Copy));
        menu.addAction(m_page->action(QWebEnginePage::SelectAll));
        menu.exec(m_view->mapToGlobal(at));
    });
    if (options.transparentBackground) {
        m_view->setAttribute(Qt::WA_TranslucentBackground);
        m_view->setStyleSheet(QStringLiteral("background: transparent"));
    }
    watchInput(m_view);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

WebEnginePageView::~WebEnginePageView()
{
    // A script answer the page gives as it goes finds nothing to do.
    m_closing = true;
    dropHeldKeys();
    m_deferred.clear();
    // The page must go before its profile.
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

void WebEnginePageView::refuseRequestsOf(QWebEnginePage *page)
{
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl &origin, QWebEnginePage::Feature feature) {
                         qCDebug(lcUi) << "[WebView] permission denied:" << int(feature);
                         page->setFeaturePermission(origin, feature,
                                                    QWebEnginePage::PermissionDeniedByUser);
                     });
    QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested, page,
                     [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::registerProtocolHandlerRequested, page,
                     [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                     [](QWebEngineFullScreenRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::selectClientCertificate, page,
                     [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
}

void WebEnginePageView::install()
{
    WebPageViewFactory::install([](const Options &options, QWidget *parent) -> WebPageView * {
        const QString reason = unavailableReason();
        if (!reason.isEmpty()) {
            qCWarning(lcUi).noquote() << "[WebView] no web view:" << reason;
            return nullptr;
        }
        return new WebEnginePageView(options, parent);
    });
}

QString WebEnginePageView::unavailableReason()
{
    if (::geteuid() == 0 && !sandboxTurnedOff())
        return QStringLiteral("running as root, where the engine's sandbox cannot start");
    return {};
}

QWebEnginePage *WebEnginePageView::page() const
{
    return m_page;
}

void WebEnginePageView::setDocument(const QString &html, const QUrl &baseUrl)
{
    const QByteArray bytes = html.toUtf8();
    if (bytes.size() <= maxInlineDocumentBytes) {
        m_page->setHtml(html, baseUrl);
        return;
    }
    m_page->load(m_documents->put(bytes));
}

void WebEnginePageView::load(const QUrl &url)
{
    m_page->load(url);
}

QUrl WebEnginePageView::url() const
{
    return m_page->url();
}

QString WebEnginePageView::title() const
{
    return m_page->title();
}

void WebEnginePageView::setNavigationFilter(NavigationFilter filter)
{
    m_navigationFilter = std::move(filter);
}

void WebEnginePageView::setRequestFilter(RequestFilter filter)
{
    m_requests->setFilter(std::move(filter));
}

void WebEnginePageView::registerBridgeObject(const QString &name, QObject *object)
{
    if (!m_channel) {
        m_channel = new QWebChannel(this);
        QFile script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (script.open(QIODevice::ReadOnly))
            addCreationScript(QStringLiteral("qwebchannel"), QString::fromUtf8(script.readAll()));
        else
            qCWarning(lcUi) << "[WebView] qwebchannel.js is missing";
        m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    }
    m_channel->registerObject(name, object);
}

void WebEnginePageView::addCreationScript(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

void WebEnginePageView::runJavaScript(const QString &script,
                                      std::function<void(const QVariant &)> callback)
{
    if (callback)
        m_page->runJavaScript(script, QWebEngineScript::MainWorld, callback);
    else
        m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

bool WebEnginePageView::decideLink(Navigation navigation, bool engineGesture)
{
    navigation.userInitiated = engineGesture && clickedLink(navigation.url);
    if (m_navigationFilter && !navigation.userInitiated && engineGesture && clickAwaitsItsLink()) {
        // Maybe the user's: it is decided once the page has named the link under the click.
        m_deferred.push_back(Deferred{navigation, engineGesture});
        return false;
    }
    return decide(navigation);
}

bool WebEnginePageView::decide(const Navigation &navigation)
{
    bool allowed = !navigation.newWindow;
    if (m_navigationFilter)
        allowed = m_navigationFilter(navigation) && !navigation.newWindow;
    if (!allowed)
        qCDebug(lcUi).noquote() << "[WebView] navigation refused:"
                                << navigation.url.toDisplayString();
    Q_EMIT navigationRequested(navigation, allowed);
    return allowed;
}

void WebEnginePageView::watchInput(QObject *object)
{
    object->installEventFilter(this);
    for (QObject *child : object->children())
        if (child->isWidgetType())
            watchInput(child);
}

bool WebEnginePageView::clickedLink(const QUrl &url) const
{
    // A script that navigates after a click elsewhere (or in a timer) is not the user's: only
    // the link the user's click landed on (or Enter was pressed on) counts, and only just
    // after.
    return m_lastClick.isValid() && m_lastClick.elapsed() <= kUserInputWindowMs &&
           !m_clickedLink.isEmpty() &&
           m_clickedLink.adjusted(QUrl::StripTrailingSlash) ==
               url.adjusted(QUrl::StripTrailingSlash);
}

bool WebEnginePageView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // The engine adds its drawing widget later; it receives the input.
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType())
            watchInput(child);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchEnd:
        noteClick(watched, event);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
        if (holdKey(watched, event))
            return true;
        break;
    case QEvent::Wheel:
        // No zoom: Ctrl with the wheel scrolls nothing and changes no size.
        if (static_cast<QWheelEvent *>(event)->modifiers() & Qt::ControlModifier)
            return true;
        break;
    default: break;
    }
    return WebPageView::eventFilter(watched, event);
}

void WebEnginePageView::noteClick(QObject *target, const QEvent *event)
{
    const std::optional<QPointF> at = clickPoint(event);
    if (!at)
        return;
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::TouchBegin;
    if (press) {
        askLinkAt(target, *at);
        return;
    }
    m_lastClick.start();
    if (m_pointQuestion == 0) {
        // No press was seen (the view came under a button already down).
        m_clickedLink = m_hoveredLink;
        return;
    }
    m_releasedPending = m_pointPending;
    m_clickedLink = m_pointPending ? QUrl() : m_pointLink;
}

void WebEnginePageView::askLinkAt(QObject *target, QPointF at)
{
    if (target->isWidgetType() && target != m_view)
        at = static_cast<const QWidget *>(target)->mapTo(m_view, at);
    const double zoom = m_page->zoomFactor() > 0 ? m_page->zoomFactor() : 1.0;
    const quint64 asked = ++m_pointQuestion;
    m_pointPending = true;
    m_releasedPending = false;
    m_pointLink.clear();
    QPointer<WebEnginePageView> self(this);
    const auto answered = [self, asked](const QUrl &link, bool fromHover) {
        if (self && !self->m_closing)
            self->linkAtPointFound(asked, link, fromHover);
    };
    const QString script = QString::fromLatin1(kLinkAtPointScript)
                               .arg(at.x() / zoom, 0, 'f', 2)
                               .arg(at.y() / zoom, 0, 'f', 2);
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [answered](const QVariant &answer) {
                              // Null: the page cannot tell, and the hovered link stands.
                              if (answer.isNull() || !answer.isValid())
                                  answered(QUrl(), true);
                              else
                                  answered(QUrl(answer.toString()), false);
                          });
    // A frame that goes away while it is asked may never answer.
    QTimer::singleShot(kLinkAnswerWaitMs, this, [answered] { answered(QUrl(), true); });
}

void WebEnginePageView::linkAtPointFound(quint64 question, const QUrl &link, bool fromHover)
{
    if (question != m_pointQuestion || !m_pointPending)
        return;
    m_pointPending = false;
    m_pointLink = fromHover ? m_hoveredLink : link;
    if (m_releasedPending) {
        m_releasedPending = false;
        m_clickedLink = m_pointLink;
    }
    std::vector<Deferred> deferred;
    deferred.swap(m_deferred);
    for (Deferred &waiting : deferred) {
        waiting.navigation.userInitiated =
            waiting.engineGesture && clickedLink(waiting.navigation.url);
        decide(waiting.navigation);
    }
}

bool WebEnginePageView::clickAwaitsItsLink() const
{
    return m_pointPending && m_releasedPending && m_lastClick.isValid() &&
           m_lastClick.elapsed() <= kUserInputWindowMs;
}

bool WebEnginePageView::holdKey(QObject *target, const QEvent *event)
{
    if (m_replayingKey || m_closing)
        return false;
    // Keys and typed text after a held Enter wait behind it, in their order.
    if (m_heldKeys.empty() && !isActivationKey(event))
        return false;
    m_heldKeys.push_back(HeldKey{target, std::unique_ptr<QEvent>(event->clone())});
    if (m_heldKeys.size() == 1)
        askFocusedLink();
    return true;
}

void WebEnginePageView::askFocusedLink()
{
    const quint64 asked = ++m_linkQuestion;
    QPointer<WebEnginePageView> self(this);
    const auto answered = [self, asked](const QUrl &link) {
        if (!self || self->m_closing || self->m_linkQuestion != asked)
            return;
        ++self->m_linkQuestion; // the later of the two ways in finds nothing to do
        self->focusedLinkFound(link);
    };
    m_page->runJavaScript(QString::fromLatin1(kFocusedLinkScript),
                          QWebEngineScript::ApplicationWorld,
                          [answered](const QVariant &answer) { answered(QUrl(answer.toString())); });
    // A frame that goes away while it is asked may never answer: the held keys then go on to
    // the page as they are, not swallowed.
    QTimer::singleShot(kLinkAnswerWaitMs, this, [answered] { answered(QUrl()); });
}

void WebEnginePageView::focusedLinkFound(const QUrl &link)
{
    if (m_heldKeys.empty())
        return;
    // The Enter is the user's act on that link, as a click on it is.
    m_lastClick.start();
    m_clickedLink = link;
    // The keys go on to the page, up to the next Enter, which asks again.
    do {
        HeldKey held = std::move(m_heldKeys.front());
        m_heldKeys.pop_front();
        if (held.target) {
            const QScopedValueRollback<bool> replaying(m_replayingKey, true);
            QCoreApplication::sendEvent(held.target, held.event.get());
        }
    } while (!m_heldKeys.empty() && !isActivationKey(m_heldKeys.front().event.get()));
    if (!m_heldKeys.empty())
        askFocusedLink();
}

void WebEnginePageView::dropHeldKeys()
{
    m_heldKeys.clear();
}

} // namespace vanti::ui
