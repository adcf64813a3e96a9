#pragma once

#include "ui/common/WebPageView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <deque>
#include <memory>
#include <vector>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace vanti::ui {

class WebEngineDocumentHandler;
class WebEngineRequestFilter;

// The WebPageView of Qt WebEngine. Each view has its own off-the-record profile (cookies,
// cache and storage in memory, gone with the view), JavaScript on, everything else that
// reaches outside the page off: local file access, plug-ins, full screen, clipboard access,
// window opening, permissions, downloads.
class WebEnginePageView : public WebPageView
{
    Q_OBJECT
public:
    // Documents above this size go through the view's own scheme instead of a data address,
    // which the engine caps at 2 MB once encoded.
    static constexpr qsizetype maxInlineDocumentBytes = 1024 * 1024;
    // The scheme that serves those documents from memory.
    static constexpr const char *documentScheme = "vanti-page";

    explicit WebEnginePageView(const Options &options, QWidget *parent = nullptr);
    ~WebEnginePageView() override;

    // Installs the factory of these views as the app's WebPageViewFactory.
    static void install();
    // Why no view can be made on this system; empty when one can. The engine's sandbox
    // cannot run as root: Chromium then ends the whole process, so such a run gets none
    // unless the sandbox was turned off by the user (QTWEBENGINE_DISABLE_SANDBOX, or
    // --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS).
    static QString unavailableReason();
    // Denies what a page can ask of the user: permissions (camera, microphone, location,
    // notifications, screen capture), file-system access, protocol handlers, full screen and
    // client certificates.
    static void refuseRequestsOf(QWebEnginePage *page);

    void setDocument(const QString &html, const QUrl &baseUrl) override;
    void load(const QUrl &url) override;
    QUrl url() const override;
    QString title() const override;
    void setNavigationFilter(NavigationFilter filter) override;
    void setRequestFilter(RequestFilter filter) override;
    void registerBridgeObject(const QString &name, QObject *object) override;
    void addCreationScript(const QString &name, const QString &source) override;
    void runJavaScript(const QString &script,
                       std::function<void(const QVariant &)> callback = {}) override;

    // The engine's objects (tests).
    QWebEnginePage *page() const;
    QWebEngineView *view() const { return m_view; }
    // The link under the mouse, as the engine last reported it (tests).
    QUrl hoveredLink() const { return m_hoveredLink; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Page;
    bool decide(const Navigation &navigation);
    // A navigation to a link: whether it goes on in the view. One that may be the user's click
    // on a link the page has not named yet waits for that (see askLinkAt).
    bool decideLink(Navigation navigation, bool engineGesture);
    void watchInput(QObject *object);
    // Whether `url` is the link the user's last click landed on, or pressed Enter on, just
    // now.
    bool clickedLink(const QUrl &url) const;
    // A press (of the mouse, or a touch) asks the page which link lies under it, so that the
    // click or tap acts on that link with no hover before it (a tap has none). The answer comes
    // while the button is down as a rule; a click's navigation that comes before it is refused
    // in the view and decided when it comes.
    void noteClick(QObject *target, const QEvent *event);
    void askLinkAt(QObject *target, QPointF at);
    void linkAtPointFound(quint64 question, const QUrl &link, bool fromHover);
    bool clickAwaitsItsLink() const;
    // Enter on a focused link opens it as a click does. Which link has the focus is asked of
    // the page before the key reaches it, so the key (and every key after it) waits for the
    // answer; a script of the page cannot move the focus in between.
    bool holdKey(QObject *target, const QEvent *event);
    void askFocusedLink();
    void focusedLinkFound(const QUrl &link);
    void dropHeldKeys();

    QWebEngineProfile *m_profile = nullptr;
    Page *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    QWebChannel *m_channel = nullptr;
    WebEngineDocumentHandler *m_documents = nullptr;
    WebEngineRequestFilter *m_requests = nullptr;
    NavigationFilter m_navigationFilter;
    QElapsedTimer m_lastClick;
    QUrl m_hoveredLink; // the link under the mouse, as the engine reports it
    QUrl m_clickedLink; // the one under the last click, or focused at the last Enter
    // The page's answer on the link under the last press.
    quint64 m_pointQuestion = 0;    // counts the questions asked; only the last one's answer counts
    bool m_pointPending = false;    // asked, not answered yet
    bool m_releasedPending = false; // the press was released before its answer came
    QUrl m_pointLink;
    struct Deferred
    {
        Navigation navigation;
        bool engineGesture = true;
    };
    std::vector<Deferred> m_deferred; // navigations waiting for the answer
    struct HeldKey
    {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event; // a key or typed text
    };
    std::deque<HeldKey> m_heldKeys; // the first is the Enter whose link is asked for
    bool m_replayingKey = false;
    quint64 m_linkQuestion = 0; // counts the questions asked; one answered is passed
    bool m_closing = false;
};

} // namespace vanti::ui
